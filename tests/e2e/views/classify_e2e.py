#!/usr/bin/env python3
"""The organize view in the real program: a folder of loose files is
previewed by type, applied after the confirmation and undone, and the folder
on disk is checked after each step: the preview changes nothing, the apply
moves the movable files into their category folders and leaves the rest,
the undo puts every moved file back and leaves the emptied folders."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import SIZES, check, layout_faults, page_suite, program, resize, text, wait_for  # noqa: E402

FILES = ("PHOTO.JPG", "a.tar.gz", "clip.ts", "main.rs", "readme", "taken.png")


def tree(folder):
    """Every entry below `folder` as a sorted list of relative paths, folders
    ending in "/"."""
    out = []
    for top, dirs, files in os.walk(folder):
        rel = os.path.relpath(top, folder)
        out += [os.path.normpath(os.path.join(rel, d)) + "/" for d in dirs]
        out += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(out)


def confirm(driver, question):
    wait_for("the page asks: " + question, driver.prompt_text, question, timeout=20)
    driver.accept_prompt()


def preview_apply_undo(args):
    with program(args, "classify") as run:
        driver = run.driver
        folder = os.path.join(run.box.root, "loose")
        os.makedirs(os.path.join(folder, "图片"))
        os.makedirs(os.path.join(folder, "sub"))
        for name in FILES:
            with open(os.path.join(folder, name), "w") as f:
                f.write(name)
        with open(os.path.join(folder, "图片", "taken.png"), "w") as f:
            f.write("already there")
        with open(os.path.join(folder, "sub", "inner.png"), "w") as f:
            f.write("inside a sub-folder")
        before = tree(folder)

        run.open_view("classify")
        run.pick_folder("#cl-pick-dir", folder, "cl-dir")
        driver.click("#cl-preview")
        wait_for("the plan comes", lambda: text(driver, "cl-plan-ok"), "4 / 6 项可移动", timeout=30)
        check("one row per loose file, sorted, with its verdict", driver.run(
            "return Array.from(document.querySelectorAll('#cl-plan-table tbody tr'),"
            " (tr) => Array.from(tr.cells, (td) => td.textContent))"), [
            ["✓", "PHOTO.JPG", "📁 图片", ""],
            ["✓", "a.tar.gz", "📁 压缩包", ""],
            ["✓", "clip.ts", "📁 视频", ""],
            ["✓", "main.rs", "📁 代码", ""],
            ["–", "readme", "原位不动", "未匹配分类，保持原位"],
            ["–", "taken.png", "原位不动", "目标已存在同名文件"],
        ])
        check("the preview changes nothing", tree(folder), before)
        for width, height in SIZES:
            resize(driver, width, height)
            check("the plan at %d x %d: nothing sticks out" % (width, height), layout_faults(driver), [])
            run.shots.take("classify-plan")

        check("the button counts the movable files", text(driver, "cl-apply"), "执行归类（4 项）")
        driver.click("#cl-apply")
        confirm(driver, "将 4 个文件移入分类子目录？（可撤销）")
        wait_for("the moves are done", lambda: text(driver, "cl-result"), "完成 4/4", timeout=30)
        check("the files are in their category folders", tree(folder), sorted([
            "readme", "sub/", "sub/inner.png", "taken.png", "图片/", "图片/PHOTO.JPG", "图片/taken.png",
            "压缩包/", "压缩包/a.tar.gz", "视频/", "视频/clip.ts", "代码/", "代码/main.rs"]))
        check("the plan is gone, the undo offered", driver.run(
            "return [document.getElementById('cl-plan').offsetParent === null,"
            " document.getElementById('cl-undo').offsetParent !== null]"), [True, True])
        run.shots.take("classify-applied")

        driver.click("#cl-undo")
        confirm(driver, "撤销上次归类（4 个文件移回原位）？")
        wait_for("the undo is done", lambda: text(driver, "cl-result"), "已撤销 4/4", timeout=30)
        check("every file is back; the emptied folders stay", tree(folder),
              sorted(before + ["压缩包/", "视频/", "代码/"]))
        for name in FILES:
            with open(os.path.join(folder, name)) as f:
                check(name + " keeps its content", f.read(), name)
        check("nothing left to undo", driver.run(
            "return document.getElementById('cl-undo').offsetParent === null"), True)
        check("no other message box came up", driver.prompt_text(), None)


if __name__ == "__main__":
    sys.exit(page_suite(preview_apply_undo))
