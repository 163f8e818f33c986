#!/usr/bin/env python3
"""The search view's road in the real program: search a folder by content,
move the hits into another folder after the page's question, and see them
there; the search then runs again and finds nothing left where they were.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import SIZES, check, layout_faults, page_suite, program, resize, text, wait_for  # noqa: E402

FILES = {
    "notes.txt": "first line\n  the needle & <b>more</b>  \n",
    "deep/other.md": "NEEDLE again",
    "deep/skip.txt": "nothing to find",
}

ROWS_PROBE = """
return Array.from(document.querySelectorAll('#se-table tbody tr')).map((tr) => [
  tr.querySelector('.path-cell .dim').textContent, tr.cells[3].textContent]).sort();
"""


def write_tree(root):
    for rel, content in FILES.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)


def move_phase(args):
    with program(args, "search") as run:
        driver = run.driver
        source = os.path.join(run.box.root, "source")
        target = os.path.join(run.box.root, "target")
        write_tree(source)
        os.makedirs(target)
        run.open_view("search")
        run.pick_folder("#se-pick-dir", source, "se-dir")
        driver.run("document.getElementById('se-content').value = 'needle'")
        driver.click("#se-start")
        wait_for("the search finds the two files", lambda: text(driver, "se-count"), "2 项", timeout=30)
        check("each row shows its path and its line, markup as text", driver.run(ROWS_PROBE), [
            [os.path.join(source, "deep/other.md"), ":1 NEEDLE again"],
            [os.path.join(source, "notes.txt"), ":2 the needle & <b>more</b>"],
        ])
        for width, height in SIZES:
            resize(driver, width, height)
            check("the hits at %d x %d: nothing sticks out" % (width, height), layout_faults(driver), [])
            run.shots.take("search-hits")

        run.pick_folder("#se-pick-target", target, "se-target")
        check("no message box so far", driver.prompt_text(), None)
        driver.click("#se-move")
        wait_for("the page asks before moving", driver.prompt_text, "移动 2 个文件到 %s？" % target)
        driver.accept_prompt()
        wait_for("and reports the move", lambda: text(driver, "se-action-hint"), "移动完成 2/2", timeout=30)
        wait_for("then searches again and finds nothing left", lambda: text(driver, "se-count"), "0 项",
                 timeout=30)
        check("the hits are in the target folder, with their content",
              {name: open(os.path.join(target, name), encoding="utf-8").read() for name in os.listdir(target)},
              {"notes.txt": FILES["notes.txt"], "other.md": FILES["deep/other.md"]})
        check("and gone from where they were; the other file stays",
              [os.path.exists(os.path.join(source, rel)) for rel in FILES], [False, False, True])
        check("no other message box came up", driver.prompt_text(), None)


if __name__ == "__main__":
    sys.exit(page_suite(move_phase))
