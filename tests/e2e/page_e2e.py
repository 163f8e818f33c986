#!/usr/bin/env python3
"""The page in the real program, driven like a user through WebKitWebDriver.

Runs inside `xvfb-run -a dbus-run-session --` (see CMakeLists.txt). One
program start serves every check: the version line, a folder picked
through the in-page file browser on a real tree whose names hold markup, a
duplicate scan of that tree, its copies moved to the freedesktop trash of
the sandbox, and a screenshot of every view at the smallest window size and at the
default one (saved under --artifacts for a person to look at), each with
its layout measured: nothing may stick out of the window.
"""

import os
import random
import sys

from e2e_lib import SIZES, check, layout_faults, page_suite, program, resize, settles, text, wait_for

VIEWS = ("home", "search", "dup", "rename", "disk", "classify", "junk", "similar", "empty", "diff", "hash",
         "tree", "hygiene")
MiB = 1024 * 1024
# A file name and folder names that would become elements if they reached
# markup unescaped ("/" cannot stand in a name, so the folder's tag stays open).
IMG_NAME = "<img src=x onerror=alert(1)>"
BOLD_NAME = "<b>x"
# A folder whose path has no place to break a line: it must not widen the view.
DUPS_NAME = "dups" + "_deep" * 24


def make_tree(root):
    """trees/ with the markup-named folders and dups/ holding two groups of
    equal files and one file of a group's size with other content."""
    rnd = random.Random(7)
    same_a, same_b, other = rnd.randbytes(3 * MiB // 2), rnd.randbytes(2 * MiB), rnd.randbytes(3 * MiB // 2)
    trees = os.path.join(root, "trees")
    dups = os.path.join(trees, DUPS_NAME)
    files = {
        "a.bin": same_a, "sub/a copy.bin": same_a, IMG_NAME + ".txt": same_a,
        "b.dat": same_b, "照片 📷/b.dat": same_b,
        "c.bin": other,
    }
    for rel, data in files.items():
        path = os.path.join(dups, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for name in (IMG_NAME, BOLD_NAME, "照片 📷"):
        os.makedirs(os.path.join(trees, name))
    return trees, dups


def row_named(driver, name):
    """The file browser's row whose shown name is `name`, as an element reference."""
    return driver.run(
        "return [...document.querySelectorAll('#fp-list .fp-row')]"
        "  .find((r) => (r.querySelector('.fp-name') || {}).textContent === arguments[0]) || null;", name)


def listed_names(driver):
    return driver.run("return [...document.querySelectorAll('#fp-list .fp-name')].map((e) => e.textContent)")


def pick_folder(driver, shots, box, trees, dups):
    driver.click(".home-card[data-goto='dup']")
    driver.click("#dp-pick-dir")
    wait_for("the folder browser opens in the home folder", lambda: driver.run(
        "return [document.getElementById('fp-modal').classList.contains('hidden'),"
        " document.getElementById('fp-title').textContent, document.getElementById('fp-path').value]"),
        [False, "选择目录", box.root])
    wait_for("and lists its folders", lambda: "trees" in listed_names(driver), True)
    # On a heavily loaded machine the two clicks can come too far apart to
    # make a double click, and then only name the folder; a user would click
    # again, and so does this, up to three times.
    listed = lambda: [driver.run("return document.getElementById('fp-path').value"), BOLD_NAME in listed_names(driver)]
    for _ in range(3):
        driver.double_click_ref(row_named(driver, "trees"))
        if settles(listed, [trees, True], 5.0):
            break
    wait_for("a double click opens a folder", listed, [trees, True])
    check("names holding markup are listed as text", sorted(listed_names(driver)),
          sorted(["..（上一级）", BOLD_NAME, IMG_NAME, DUPS_NAME, "照片 📷"]))
    check("and make no elements", driver.run(
        "return document.querySelectorAll('#fp-list img, #fp-list b, #fp-list [onerror]').length"), 0)
    for width, height in SIZES:
        resize(driver, width, height)
        shots.take("file-browser")
        check("the file browser fits at %d x %d" % (width, height), layout_faults(driver), [])
    driver.click_ref(row_named(driver, DUPS_NAME))
    check("a single click names the folder without opening it",
          [driver.run("return document.getElementById('fp-path').value"), DUPS_NAME in listed_names(driver)],
          [dups, True])
    driver.click("#fp-confirm")
    check("choosing it closes the browser and shows the folder in the view", driver.run(
        "return [document.getElementById('fp-modal').classList.contains('hidden'),"
        " document.getElementById('dp-dir').textContent]"), [True, dups])


def groups_on_page(driver):
    """Per card: its head and per row (path, ticked, marked to keep)."""
    return driver.run(
        "return [...document.querySelectorAll('#dp-groups .dup-group')].map((g) => ["
        "  [...g.querySelectorAll('.dup-head span')].slice(0, 2).map((s) => s.textContent),"
        "  [...g.querySelectorAll('.dup-file')].map((r) => ["
        "    r.querySelector('.p').textContent, r.querySelector('input').checked, !!r.querySelector('.keep')])]);")


def scan(driver, dups):
    driver.click("#dp-start")
    wait_for("the scan ends with its summary", lambda: text(driver, "dp-summary"), "发现 2 组重复，可释放约 5.00 MB",
             timeout=30)
    groups = groups_on_page(driver)
    found = sorted((head, sorted(row[0] for row in rows)) for head, rows in groups)
    check("the groups of equal files", found, [
        (["1.50 MB", "× 3 份相同内容"], sorted(os.path.join(dups, p) for p in ("a.bin", "sub/a copy.bin",
                                                                              IMG_NAME + ".txt"))),
        (["2.00 MB", "× 2 份相同内容"], sorted(os.path.join(dups, p) for p in ("b.dat", "照片 📷/b.dat")))])
    check("each card keeps its first file and ticks the others",
          [[(ticked, keep) for _, ticked, keep in rows] for _, rows in groups],
          [[(False, True)] + [(True, False)] * (len(rows) - 1) for _, rows in groups])
    check("a file name holding markup shows as text", driver.run(
        "return [document.querySelectorAll('#dp-groups img, #dp-groups [onerror]').length,"
        " [...document.querySelectorAll('#dp-groups .p')].some((p) => p.textContent.endsWith('/' + arguments[0]))]",
        IMG_NAME + ".txt"), [0, True])
    return groups


def box_of(driver, path):
    return driver.run("return [...document.querySelectorAll('#dp-groups .dup-file')]"
                      "  .find((r) => r.querySelector('.p').textContent === arguments[0]).querySelector('input')",
                      path)


def trash(driver, box, groups):
    driver.click("#nav .nav-item[data-view='dup']")
    # In the three-file card the kept first file is ticked and the last one
    # kept instead; the two-file card stays as drawn.
    three = [rows for _, rows in groups if len(rows) == 3][0]
    two = [rows for _, rows in groups if len(rows) == 2][0]
    driver.click_ref(box_of(driver, three[0][0]))
    driver.click_ref(box_of(driver, three[2][0]))
    chosen = [three[0][0], three[1][0], two[1][0]]
    kept = [three[2][0], two[0][0]]
    after = {row[0]: (row[1], row[2]) for _, rows in groups_on_page(driver) for row in rows}
    check("ticking moves the keep mark to the files left clear",
          [after[p] for p in chosen + kept], [(True, False)] * 3 + [(False, True)] * 2)
    check("the hint counts what is ticked", text(driver, "dp-action-hint"),
          "已选 3 个，将释放约 5.00 MB（移入废纸篓可恢复）")

    check("no message box so far", driver.prompt_text(), None)
    driver.click("#dp-trash")
    wait_for("the page asks before moving to the trash", driver.prompt_text, "将 3 个文件移入废纸篓？（可在废纸篓恢复）")
    driver.accept_prompt()
    wait_for("and tells what it moved", driver.prompt_text, "已移入废纸篓 3 个", timeout=20)
    driver.accept_prompt()
    # One file of each content is left, so the rescan finds nothing.
    wait_for("then scans again", lambda: text(driver, "dp-summary"), "发现 0 组重复，可释放约 0 B", timeout=30)
    check("with no cards and no action panel", driver.run(
        "return [document.querySelectorAll('#dp-groups .dup-group').length,"
        " document.getElementById('dp-action').classList.contains('hidden')]"), [0, True])

    check("the chosen files are gone, the kept ones stay", [os.path.exists(p) for p in chosen + kept],
          [False] * 3 + [True] * 2)
    origins = box.trashed()
    check("the sandbox's trash records where each came from", sorted(origins.values()), sorted(chosen))
    check("and holds their bytes", sorted(os.path.getsize(box.trash_file(name)) for name in origins),
        sorted([3 * MiB // 2, 3 * MiB // 2, 2 * MiB]))


def page_phase(args):
    with program(args, "page") as run:
        driver, shots, box = run.driver, run.shots, run.box
        trees, dups = make_tree(box.root)
        check("the page's language, whatever the user's", driver.run("return navigator.language"), "zh-CN")
        pick_folder(driver, shots, box, trees, dups)
        groups = scan(driver, dups)

        for width, height in SIZES:
            resize(driver, width, height)
            for n, view in enumerate(VIEWS):
                driver.click("#nav .nav-item[data-view='%s'] .ico" % view)
                check("%s at %d x %d: shown alone, nothing sticks out" % (view, width, height), [driver.run(
                    "return [...document.querySelectorAll('main > .view')].filter((v) =>"
                    "  getComputedStyle(v).display !== 'none').map((v) => v.id)"), layout_faults(driver)],
                    [["view-" + view], []])
                shots.take("%02d-%s" % (n, view))

        trash(driver, box, groups)
        shots.take("dup-after-trash")
        check("no other message box came up", driver.prompt_text(), None)


if __name__ == "__main__":
    sys.exit(page_suite(page_phase))
