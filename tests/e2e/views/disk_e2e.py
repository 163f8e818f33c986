#!/usr/bin/env python3
"""The disk usage view in the real program: a scan of a small tree draws its
report and treemap, a click on a folder's tile scans that folder, and going
back returns to the first one. Nothing sticks out of the window at either
size while a report is shown.

The tree: "media" holds most of the bytes (sparse files, which take no disk
space) and is the first and largest tile, "notes.txt" a small file beside it.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import SIZES, check, layout_faults, page_suite, program, resize, text, wait_for  # noqa: E402

MiB = 1 << 20


def make_tree(root):
    folder = os.path.join(root, "disk-root")
    media = os.path.join(folder, "media")
    os.makedirs(os.path.join(media, "clips"))
    for name, size in (("a.mkv", 300 * MiB), ("b.mkv", 100 * MiB), ("clips/c.mp4", 40 * MiB)):
        with open(os.path.join(media, name), "wb") as f:
            f.truncate(size)
    with open(os.path.join(folder, "notes.txt"), "wb") as f:
        f.write(b"x" * 2048)
    return folder, media


# The rows as the user reads them: the name (with its icon) and the size.
# The rows in sight are drawn at once, those just below them a frame later.
ROWS = """
return Array.from(document.querySelectorAll('#dk-children .dk-row')).map(
  (r) => r.querySelector('.name').textContent + ' ' + r.querySelector('.sz').textContent);
"""


def click_canvas_at(driver, x, y):
    """A real click at (x, y) CSS pixels from the canvas's drawing origin
    (inside its border); WebDriver's offsets count from the centre."""
    box = driver.run("const c = document.getElementById('dk-treemap');"
                     "return [c.offsetWidth, c.offsetHeight, c.clientLeft, c.clientTop];")
    ref = driver.element("#dk-treemap")
    dx = int(round(x + box[2] - box[0] / 2))
    dy = int(round(y + box[3] - box[1] / 2))
    press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    driver.s("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "duration": 0, "origin": ref, "x": dx, "y": dy}] + press}]})
    driver.s("DELETE", "/actions")


def drill_and_back(args):
    with program(args, "disk") as run:
        driver = run.driver
        folder, media = make_tree(run.box.root)
        run.open_view("disk")
        run.pick_folder("#dk-pick-dir", folder, "dk-dir")
        driver.click("#dk-start")
        wait_for("the scan of the tree reports its total", lambda: text(driver, "dk-total"),
                 "共 440.00 MB · 4 个文件", timeout=30)
        wait_for("the children, largest first", lambda: driver.run(ROWS), ["📁 media 440.00 MB", "📄 notes.txt 2.0 KB"])
        check("the treemap is shown", driver.run(
            "return !document.getElementById('dk-treemap').classList.contains('hidden')"), True)
        for width, height in SIZES:
            resize(driver, width, height)
            check("a report at %d x %d: nothing sticks out" % (width, height), layout_faults(driver), [])
            run.shots.take("disk-report")

        # The folder holds nearly everything: its tile starts at the padding.
        click_canvas_at(driver, 30, 30)
        wait_for("a click on the folder's tile scans it", lambda: text(driver, "dk-total"),
                 "共 440.00 MB · 3 个文件", timeout=30)
        check("the view names the folder", text(driver, "dk-dir"), media)
        wait_for("and its children", lambda: driver.run(ROWS),
                 ["📄 a.mkv 300.00 MB", "📄 b.mkv 100.00 MB", "📁 clips 40.00 MB"])
        check("back is offered", driver.run(
            "return !document.getElementById('dk-back').classList.contains('hidden')"), True)
        run.shots.take("disk-drilled")

        driver.click("#dk-back")
        wait_for("back scans the first folder again", lambda: text(driver, "dk-total"),
                 "共 440.00 MB · 4 个文件", timeout=30)
        check("the view names it", text(driver, "dk-dir"), folder)
        check("and back is gone", driver.run(
            "return document.getElementById('dk-back').classList.contains('hidden')"), True)


if __name__ == "__main__":
    sys.exit(page_suite(drill_and_back))
