#!/usr/bin/env python3
"""The similar images view in the real program: a folder holding a picture,
a near-copy of it (a few pixels changed, saved under another name in a
folder below) and an unrelated picture is scanned; the one card shows the
pair with the copy ticked, and moving it to the trash leaves the picture
kept and the copy in the sandbox's freedesktop trash, after which the scan
runs again and finds no group.

The pictures are 24-bit bitmaps written here (64 x 64, over the finder's
10,240-byte minimum), so the suite needs no image library.
"""

import os
import struct
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import check, page_suite, program, text, wait_for  # noqa: E402

SIDE = 64


def bitmap(pixel):
    """A SIDE x SIDE 24-bit bitmap, bottom row first; pixel(x, y) -> (r, g, b)."""
    stride = SIDE * 3
    rows = []
    for y in reversed(range(SIDE)):
        rows.append(b"".join(bytes((b, g, r)) for r, g, b in (pixel(x, y) for x in range(SIDE))))
    data = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIDE, SIDE, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    assert stride % 4 == 0
    return header + info + data


def blocks(seed):
    """Blocks of 8 x 8 pixels in colours from a small generator."""
    def pixel(x, y):
        v = ((x // 8) * 73856093 ^ (y // 8) * 19349663 ^ seed * 83492791) & 0xFFFFFFFF
        v = (v ^ (v >> 13)) * 0x5BD1E995 & 0xFFFFFFFF
        return (v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF)
    return pixel


def make_tree(root):
    folder = os.path.join(root, "pictures")
    os.makedirs(os.path.join(folder, "copies"))
    original = blocks(1)
    # The copy differs in a few pixels of one block: the same picture to the eye.
    copy = lambda x, y: (255, 255, 255) if x < 3 and y < 3 else original(x, y)  # noqa: E731
    files = {
        "holiday.bmp": bitmap(original),
        "copies/holiday (2).bmp": bitmap(copy),
        "other.bmp": bitmap(blocks(2)),
    }
    for rel, data in files.items():
        with open(os.path.join(folder, rel), "wb") as f:
            f.write(data)
    return folder


CARDS_PROBE = """
return [...document.querySelectorAll('#sm-groups .dup-group')].map((g) =>
  [...g.querySelectorAll('.dup-file')].map((r) => ({
    path: r.dataset.path,
    ticked: r.querySelector('input').checked,
    kept: r.querySelector('.keep') !== null,
  })));
"""


def trashed_origins(box):
    info_dir = os.path.join(box.env["XDG_DATA_HOME"], "Trash", "info")
    origins = []
    for entry in sorted(os.listdir(info_dir)) if os.path.isdir(info_dir) else []:
        with open(os.path.join(info_dir, entry), encoding="utf-8") as f:
            origins += [urllib.parse.unquote(line[5:]) for line in f.read().splitlines() if line.startswith("Path=")]
    return origins


def trash_the_copy(args):
    with program(args, "similar") as run:
        driver = run.driver
        folder = make_tree(run.box.root)
        run.open_view("similar")
        run.pick_folder("#sm-pick-dir", folder, "sm-dir")
        driver.click("#sm-start")
        wait_for("the scan finds the pair", lambda: text(driver, "sm-status"),
                 "扫描 3 张图（解析失败 0），相似组 1 个", timeout=60)
        cards = driver.run(CARDS_PROBE)
        pair = {os.path.join(folder, "holiday.bmp"), os.path.join(folder, "copies", "holiday (2).bmp")}
        check("one card: the picture and its copy", [{r["path"] for r in card} for card in cards], [pair])
        check("the first kept, the second ticked", [(r["ticked"], r["kept"]) for r in cards[0]],
              [(False, True), (True, False)])
        kept, copy = cards[0][0]["path"], cards[0][1]["path"]
        check("the action line counts the tick", text(driver, "sm-action-hint"), "已选 1 张冗余图片")
        run.shots.take("similar-found")

        driver.click("#sm-trash")
        wait_for("the page asks first", driver.prompt_text, "将 1 张图片移入废纸篓？（可恢复）")
        driver.accept_prompt()
        wait_for("and tells how many it moved", driver.prompt_text, "已移入废纸篓 1 个", timeout=20)
        driver.accept_prompt()
        wait_for("then scans again and finds no group", lambda: text(driver, "sm-status"),
                 "扫描 2 张图（解析失败 0），相似组 0 个", timeout=60)
        check("with no cards and no action panel", driver.run(
            "return [document.querySelectorAll('#sm-groups .dup-group').length,"
            " document.getElementById('sm-action').classList.contains('hidden')]"), [0, True])
        check("the copy is gone, the kept picture stays", [os.path.exists(copy), os.path.exists(kept)],
              [False, True])
        check("the sandbox's trash holds the copy", trashed_origins(run.box), [copy])
        check("no other message box came up", driver.prompt_text(), None)


if __name__ == "__main__":
    sys.exit(page_suite(trash_the_copy))
