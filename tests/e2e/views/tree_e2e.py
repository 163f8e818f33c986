#!/usr/bin/env python3
"""The tree export view in the real program: the drawing of a small folder
(a hidden folder left out, an ignored name left out at every level), whose
long line scrolls inside the output at either window size, copied to the
system clipboard, and saved beside the folder twice, the second time under
a new name."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import SIZES, Helper, check, layout_faults, page_suite, program, resize, text, wait_for  # noqa: E402

LONG = "long-" + "x" * 160 + ".txt"
FILES = ["a.txt", LONG, "README.md", "src/main.c", "src/node_modules/x.js", "node_modules/y.js", ".git/HEAD"]
DRAWING = "\n".join([
    "proj/",
    "├── docs/",
    "├── src/",
    "│   └── main.c",
    "├── a.txt",
    "├── " + LONG,
    "└── README.md",
])


def make_tree(root):
    folder = os.path.join(root, "proj")
    os.makedirs(os.path.join(folder, "docs"))
    for name in FILES:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write("x")
    return folder


def generate_copy_save(args):
    helper = Helper(args.helper)
    with program(args, "tree") as run:
        driver = run.driver
        folder = make_tree(run.box.root)
        run.open_view("tree")
        run.pick_folder("#tr-pick-dir", folder, "tr-dir")
        driver.run("document.getElementById('tr-ignore').value = arguments[0]", " node_modules ，")
        driver.click("#tr-gen")
        wait_for("the drawing comes with its line count", lambda: text(driver, "tr-meta"), "7 行", timeout=30)
        check("the drawing as the page shows it", text(driver, "tr-out"), DRAWING)
        for width, height in SIZES:
            resize(driver, width, height)
            check("at %d x %d nothing sticks out" % (width, height), layout_faults(driver), [])
            run.shots.take("tree-drawing")

        driver.click("#tr-copy")
        wait_for("copying reports success", lambda: text(driver, "tr-meta"), "已复制到剪贴板")
        check("the clipboard holds the drawing", helper.run("clipboard"), DRAWING)

        for saved in ("proj-tree.txt", "proj-tree-2.txt"):
            driver.click("#tr-save")
            path = os.path.join(run.box.root, saved)
            wait_for("the save names " + saved, lambda: text(driver, "tr-meta"), "已保存：" + path, timeout=30)
            with open(path, encoding="utf-8") as f:
                check(saved + " holds the drawing", f.read(), DRAWING)


if __name__ == "__main__":
    sys.exit(page_suite(generate_copy_save))
