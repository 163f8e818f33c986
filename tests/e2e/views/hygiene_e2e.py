#!/usr/bin/env python3
"""The filename check view in the real program: a file named "a  b .txt" is
found with its suggestion, the fix renames it to "a b.txt", and the rescan
that follows finds nothing left."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import check, page_suite, program, settles, text, wait_for  # noqa: E402

ROWS = ("return Array.from(document.querySelectorAll('#hy-table tbody tr'),"
        " (r) => Array.from(r.children, (td) => td.textContent))")


def fix_a_name(args):
    with program(args, "hygiene") as run:
        driver = run.driver
        root = os.path.join(run.box.root, "names")
        os.makedirs(root)
        with open(os.path.join(root, "a  b .txt"), "w") as f:
            f.write("content\n")
        run.open_view("hygiene")
        run.pick_folder("#hy-pick-dir", root, "hy-dir")
        driver.click("#hy-start")
        wait_for("the scan finds one", lambda: text(driver, "hy-fixable"), "发现 1 处隐患（可自动修复 1 处）", timeout=30)
        check("the finding and its suggestion", driver.run(ROWS),
              [["a  b .txt", "含连续空格；文件名末尾（扩展名前）有空格，Windows 下会被吞掉", "→ a b.txt"]])
        run.shots.take("hygiene-found")

        driver.click("#hy-fix")
        check("the page asks first",
              settles(driver.prompt_text, "自动修复 1 处文件名？（重命名操作，可用原规则撤销思路检查）", timeout=10), True)
        driver.accept_prompt()
        wait_for("the rescan finds nothing left", lambda: text(driver, "hy-fixable"), "发现 0 处隐患（可自动修复 0 处）",
                 timeout=30)
        check("the fix is reported", text(driver, "hy-summary"), "已修复 1/1")
        check("the file has its new name and its content", (os.listdir(root), open(os.path.join(root, "a b.txt")).read()),
              (["a b.txt"], "content\n"))
        check("the fix button is off", driver.run("return document.getElementById('hy-fix').disabled"), True)


if __name__ == "__main__":
    sys.exit(page_suite(fix_a_name))
