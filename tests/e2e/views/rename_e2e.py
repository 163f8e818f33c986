#!/usr/bin/env python3
"""The batch rename view in the real program: files whose names hold the
characters of markup (& < > " ') are listed from a folder, previewed with a
pattern that replaces the three a new name may not hold, a prefix and a
number, renamed, and renamed back by the undo, with the folder on disk
checked after each step.
"""

import re

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import check, page_suite, program, text, wait_for  # noqa: E402

NAMES = ["a&b.txt", "<i>x.md", "say \"hi\".txt", "it's.jpg", "plain"]

TABLE_PROBE = """
return [...document.querySelectorAll('#rn-plan-table tbody tr')].map((tr) =>
  [...tr.cells].map((td) => td.textContent));
"""


def on_disk(folder):
    return sorted(os.listdir(folder))


def rename_phase(args):
    with program(args, "rename") as run:
        driver = run.driver
        folder = os.path.join(run.box.root, "names")
        os.makedirs(folder)
        for name in NAMES:
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(name)
        run.open_view("rename")

        driver.click("#rn-pick-dir")
        wait_for("the file browser opens", lambda: driver.run(
            "return !document.getElementById('fp-modal').classList.contains('hidden')"
            " && document.getElementById('fp-path').value !== ''"), True)
        driver.run("document.getElementById('fp-path').value = arguments[0]", folder)
        driver.click("#fp-confirm")
        wait_for("the folder's files are chosen", lambda: text(driver, "rn-count"), "已选 5 个文件")
        check("each chip shows a name as text", driver.run(
            "return [...document.querySelectorAll('#rn-list .chip')].map((c) => c.textContent).sort()"),
            sorted(NAMES))

        driver.run("document.getElementById('rn-regex').value = '[<>\"]';"
                   "document.getElementById('rn-regex-replace').value = '_';"
                   "document.getElementById('rn-prefix').value = \"&'\";"
                   "document.getElementById('rn-seq').value = '1';"
                   "document.getElementById('rn-seq-pos').value = 'back';")
        driver.click("#rn-preview")
        wait_for("the preview can apply every item", lambda: text(driver, "rn-plan-ok"), "5 / 5 项可执行")
        # The listing's order is by name as the page shows it; so are the numbers.
        listed = driver.run("return [...document.querySelectorAll('#rn-plan-table tbody tr')]"
                            ".map((tr) => tr.cells[1].textContent)")
        check("the plan lists every file", sorted(listed), sorted(NAMES))
        check("the plan shows old and new names as text", driver.run(TABLE_PROBE),
              [["✓", old, new, ""] for old, new in zip(listed, plan_names(listed))])
        check("no name became markup", driver.run("return document.querySelectorAll('#rn-plan-table i').length"), 0)
        check("nothing renamed by the preview", on_disk(folder), sorted(NAMES))
        run.shots.take("rename-preview")

        driver.click("#rn-apply")
        wait_for("the page asks first", driver.prompt_text, "确定重命名 5 个文件？（可通过「撤销上次执行」恢复）")
        driver.accept_prompt()
        wait_for("every rename is done", lambda: text(driver, "rn-result"), "完成 5/5", timeout=20)
        check("the folder holds the new names", on_disk(folder), sorted(plan_names(listed)))
        check("the contents went with them", sorted(
            open(os.path.join(folder, new), encoding="utf-8").read() for new in plan_names(listed)), sorted(NAMES))
        check("the chips follow", driver.run(
            "return [...document.querySelectorAll('#rn-list .chip')].map((c) => c.textContent).sort()"),
            sorted(plan_names(listed)))
        run.shots.take("rename-applied")

        driver.click("#rn-undo")
        wait_for("the undo asks first", driver.prompt_text, "撤销上次执行（5 个文件，恢复原名）？")
        driver.accept_prompt()
        wait_for("every name comes back", lambda: text(driver, "rn-result"), "已撤销 5/5", timeout=20)
        check("the folder holds the old names again", on_disk(folder), sorted(NAMES))
        check("with their own contents", [open(os.path.join(folder, n), encoding="utf-8").read() for n in NAMES],
              NAMES)
        check("and the undo is spent", driver.run(
            "return document.getElementById('rn-undo').classList.contains('hidden')"), True)
        check("no other message box came up", driver.prompt_text(), None)


def plan_names(listed):
    """The new names in the order the plan lists the old ones: the prefix,
    the stem with < > " replaced, the number, the extension."""
    out = []
    for i, old in enumerate(listed, 1):
        dot = old.rfind(".")
        stem, ext = (old, "") if dot <= 0 else (old[:dot], old[dot:])
        out.append("&'%s%03d%s" % (re.sub('[<>"]', "_", stem), i, ext))
    return out


if __name__ == "__main__":
    sys.exit(page_suite(rename_phase))
