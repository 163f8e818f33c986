#!/usr/bin/env python3
"""The junk clean-up in the real program: a scan of a small tree with
leftovers of every group (and a fresh temporary file that the default
minimum age of 7 days keeps), the files listed largest first, all of them
moved to the sandbox's freedesktop trash, and the rescan that finds nothing.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import SIZES, check, layout_faults, page_suite, program, resize, text, wait_for  # noqa: E402

OLD = 1577836800  # 2020-01-01

# (relative path, size, old): what the scan lists, largest first.
JUNK = [
    ("photos/Thumbs.db", 3000, False),
    ("docs/~$report.docx", 2000, True),
    ("cache.tmp", 1500, True),
    ("photos/.DS_Store", 1000, False),
    ("core", 500, True),
]
# Not junk, or too young.
KEPT = [("notes.txt", 100, True), ("THUMBS.DB", 100, True), ("young.tmp", 100, False)]


def make_tree(root):
    folder = os.path.join(root, "scan me")
    for rel, size, old in JUNK + KEPT:
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"j" * size)
        if old:
            os.utime(path, (OLD, OLD))
    return folder


ROWS_PROBE = """
return [...document.querySelectorAll('#jk-table tbody tr')].map((r) =>
  [r.querySelector('input').checked, r.cells[1].textContent, r.cells[2].textContent, r.cells[3].textContent]);
"""


def junk_phase(args):
    with program(args, "junk") as run:
        driver = run.driver
        folder = make_tree(run.box.root)
        run.open_view("junk")
        run.pick_folder("#jk-pick-dir", folder, "jk-dir")
        driver.click("#jk-start")
        wait_for("the scan finds the leftovers, the young file left for its age",
                 lambda: text(driver, "jk-summary"), "发现 5 个垃圾文件，共 7.8 KB（年龄跳过 1）", timeout=30)
        groups = {"photos/Thumbs.db": "windows", "docs/~$report.docx": "windows", "cache.tmp": "temp",
                  "photos/.DS_Store": "macos", "core": "dump"}
        sizes = {3000: "2.9 KB", 2000: "2.0 KB", 1500: "1.5 KB", 1000: "1000 B", 500: "500 B"}
        check("one ticked row per file, largest first", driver.run(ROWS_PROBE),
              [[True, groups[rel], os.path.join(folder, rel), sizes[size]] for rel, size, _ in JUNK])
        for width, height in SIZES:
            resize(driver, width, height)
            check("the found files at %d x %d: long paths stay inside" % (width, height), layout_faults(driver), [])
            run.shots.take("junk-found")

        driver.click("#jk-trash")
        wait_for("the page asks before moving to the trash", driver.prompt_text, "将 5 个垃圾文件移入废纸篓？（可恢复）")
        driver.accept_prompt()
        wait_for("and says what it moved", lambda: text(driver, "jk-action-hint"), "已移入废纸篓 5 个", timeout=20)
        wait_for("the rescan finds nothing", lambda: text(driver, "jk-summary"), "很干净，没有发现垃圾文件", timeout=30)
        check("and hides the table", driver.run("return document.getElementById('jk-panel').classList.contains('hidden')"),
              True)
        check("no message box came up", driver.prompt_text(), None)

        check("the junk is gone, the rest stays",
              [os.path.exists(os.path.join(folder, rel)) for rel, _, _ in JUNK + KEPT],
              [False] * len(JUNK) + [True] * len(KEPT))
        trashed = run.box.trashed()
        check("the sandbox's trash holds each file with where it came from", sorted(trashed.values()),
              sorted(os.path.join(folder, rel) for rel, _, _ in JUNK))
        check("and its bytes", sorted(os.path.getsize(run.box.trash_file(name)) for name in trashed),
              sorted(size for _, size, _ in JUNK))


if __name__ == "__main__":
    sys.exit(page_suite(junk_phase))
