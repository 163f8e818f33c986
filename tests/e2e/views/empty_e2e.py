#!/usr/bin/env python3
"""The empty folders view in the real program: a scan of a small tree lists
its empty folders deepest first, the ticked ones go to the freedesktop trash
children before parents, and the rescan that follows finds nothing left."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import check, page_suite, program, settles, text, wait_for  # noqa: E402

ROWS = "return Array.from(document.querySelectorAll('#em-table tbody .path-cell'), (c) => c.textContent)"


def trash_empty_folders(args):
    with program(args, "empty") as run:
        driver = run.driver
        root = os.path.join(run.box.root, "tree")
        for folder in ("a/b", "c", "d"):
            os.makedirs(os.path.join(root, folder))
        with open(os.path.join(root, "c", "keep.txt"), "w") as f:
            f.write("kept\n")
        run.open_view("empty")
        run.pick_folder("#em-pick-dir", root, "em-dir")
        driver.click("#em-start")
        wait_for("the scan finds three", lambda: text(driver, "em-summary"), "发现 3 个空目录", timeout=30)
        check("deepest first, then by path", driver.run(ROWS),
              [os.path.join(root, "a", "b"), os.path.join(root, "a"), os.path.join(root, "d")])
        run.shots.take("empty-found")

        driver.click("#em-trash")
        check("the page asks first", settles(driver.prompt_text, "将 3 个空目录移入废纸篓？（可恢复）", timeout=10), True)
        driver.accept_prompt()
        wait_for("all three are moved", lambda: text(driver, "em-action-hint"), "已移入废纸篓 3 个", timeout=30)
        wait_for("the rescan finds nothing left", lambda: text(driver, "em-summary"), "没有发现空目录", timeout=30)
        check("only the folder with a file stays", sorted(os.listdir(root)), ["c"])
        trash = os.path.join(run.box.env["XDG_DATA_HOME"], "Trash", "files")
        check("the folders are in the trash", sorted(os.listdir(trash)) if os.path.isdir(trash) else [],
              ["a", "b", "d"])
        check("the child went on its own, before its parent", os.listdir(os.path.join(trash, "a")), [])


if __name__ == "__main__":
    sys.exit(page_suite(trash_empty_folders))
