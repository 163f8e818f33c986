#!/usr/bin/env python3
"""The duplicate view in the real program while its scan runs: a progress
line that holds a 200-character file name leaves the bar its width, ends in
an ellipsis, and nothing sticks out of the window at either size.

The scan stays busy for as long as the checks take: two sparse files of one
size (no disk space, but far more bytes to hash than the checks need time)
keep its full hashing going until it is cancelled. The 62 other files have
sizes of their own, so the walk reports its 64th file, which has a long name
like every file here, and nothing is reported after it.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import SIZES, check, layout_faults, page_suite, program, resize, text, wait_for  # noqa: E402

NAME_LENGTH = 200
FILES = 64
BUSY_SIZE = 64 << 30
MiB = 1 << 20


def make_tree(root):
    folder = os.path.join(root, "long")
    os.makedirs(folder)
    for i in range(FILES):
        name = "%02d-" % i + "x" * (NAME_LENGTH - 3 - len(".bin")) + ".bin"
        with open(os.path.join(folder, name), "wb") as f:
            f.truncate(BUSY_SIZE if i < 2 else 2 * MiB + i)
    return folder


# The progress block as the user sees it.
PROGRESS_PROBE = """
const block = document.getElementById('dp-progress').getBoundingClientRect();
const bar = document.getElementById('dp-bar').getBoundingClientRect();
const line = document.getElementById('dp-progress-text');
const cs = getComputedStyle(line);
return {
  busy: document.getElementById('dp-start').disabled,
  barKeepsHalf: bar.width >= block.width / 2 - 1,
  lineCut: line.scrollWidth > line.clientWidth && cs.textOverflow === 'ellipsis' && cs.whiteSpace === 'nowrap',
  lineInside: line.getBoundingClientRect().right <= block.right + 0.5,
};
"""


def long_name_phase(args):
    with program(args, "dup") as run:
        driver = run.driver
        folder = make_tree(run.box.root)
        run.open_view("dup")
        run.pick_folder("#dp-pick-dir", folder, "dp-dir")
        driver.click("#dp-start")
        wait_for("the scan reports the walk's 64th file, a long name", lambda: (
            lambda t: t.startswith("遍历文件 64 · ") and len(t) > NAME_LENGTH)(text(driver, "dp-progress-text")),
            True, timeout=30)
        for width, height in SIZES:
            resize(driver, width, height)
            check("scanning at %d x %d: the bar keeps its width, the line ends in an ellipsis" % (width, height),
                  driver.run(PROGRESS_PROBE),
                  {"busy": True, "barKeepsHalf": True, "lineCut": True, "lineInside": True})
            check("scanning at %d x %d: nothing sticks out" % (width, height), layout_faults(driver), [])
            run.shots.take("dup-scanning-long-name")
        check("the scan was still running", driver.run("return document.getElementById('dp-start').disabled"), True)
        driver.click("#dp-cancel")
        wait_for("cancelling ends it", lambda: text(driver, "dp-summary"), "已取消", timeout=60)


if __name__ == "__main__":
    sys.exit(page_suite(long_name_phase))
