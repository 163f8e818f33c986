#!/usr/bin/env python3
"""The folder comparison view in the real program: two folders picked
through the in-page file browser are compared by content, then by size
alone, and the summary and the three tables show what differs; long
relative paths stay inside the window at every size."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import SIZES, check, layout_faults, page_suite, program, resize, text, wait_for  # noqa: E402

# A path far longer than a table's column, on each side and in the changed list.
DEEP = "/".join(["一个很长的文件夹名字-%d" % i for i in range(8)])
LEFT = {"same.txt": b"same", "edited.txt": b"abcd", "grown.txt": b"1", "old/a.bin": b"x" * 3000,
        DEEP + "/left.txt": b"l", DEEP + "/both.txt": b"a"}
RIGHT = {"same.txt": b"same", "edited.txt": b"wxyz", "grown.txt": b"12", "new.txt": b"",
         DEEP + "/right.txt": b"r", DEEP + "/both.txt": b"bb"}


def make(root, files):
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


ROWS = """
return Array.from(document.querySelectorAll('#' + arguments[0] + ' tbody tr'),
                  (tr) => Array.from(tr.cells, (td) => td.textContent));
"""


def compare_twice(args):
    with program(args, "diff") as run:
        driver = run.driver
        left, right = os.path.join(run.box.root, "left"), os.path.join(run.box.root, "right")
        make(left, LEFT)
        make(right, RIGHT)
        run.open_view("diff")
        run.pick_folder("#df-pick-left", left, "df-left")
        run.pick_folder("#df-pick-right", right, "df-right")

        driver.click("#df-start")
        wait_for("by content: the summary", lambda: text(driver, "df-summary"),
                 "仅左侧 3 · 仅右侧 2 · 内容不同 3 · 完全一致 1（共比对 4 个文件）", timeout=30)
        check("only on the left: the file, then its folder at 0 B", driver.run(ROWS, "df-only-left"),
              [["📄 ", "old/a.bin", "2.9 KB"], ["📄 ", DEEP + "/left.txt", "1 B"], ["📁 ", "old", "0 B"]])
        check("only on the right", driver.run(ROWS, "df-only-right"),
              [["📄 ", DEEP + "/right.txt", "1 B"], ["📄 ", "new.txt", "0 B"]])
        check("changed, with the left sizes", driver.run(ROWS, "df-changed"),
              [["edited.txt", "4 B"], ["grown.txt", "1 B"], [DEEP + "/both.txt", "1 B"]])
        check("the status line is empty again", text(driver, "df-status"), "")
        for width, height in SIZES:
            resize(driver, width, height)
            check("long paths at %d x %d: nothing sticks out" % (width, height), layout_faults(driver), [])
            run.shots.take("diff-by-content")

        driver.click("#df-content")
        driver.click("#df-start")
        wait_for("by size: equal sizes count as identical", lambda: text(driver, "df-summary"),
                 "仅左侧 3 · 仅右侧 2 · 内容不同 2 · 完全一致 2（共比对 4 个文件）", timeout=30)
        check("changed by size only", driver.run(ROWS, "df-changed"), [["grown.txt", "1 B"], [DEEP + "/both.txt", "1 B"]])


if __name__ == "__main__":
    sys.exit(page_suite(compare_twice))
