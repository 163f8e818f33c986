#!/usr/bin/env python3
"""The checksums view in the real program: three files are hashed, their
list is saved beside them through the in-page file browser, and verifying
that list finds all three intact ("清单校验：3/3 通过")."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e_lib import check, page_suite, program, text, wait_for  # noqa: E402

FILES = {"a.txt": b"alpha\n", "b c.bin": bytes(range(256)) * 4096, "empty": b""}


def browse(run, folder, names):
    """Opens `folder` in the file browser that is showing, until it lists
    the files `names`."""
    driver = run.driver
    wait_for("the file browser opens", lambda: driver.run(
        "return !document.getElementById('fp-modal').classList.contains('hidden')"
        " && document.getElementById('fp-path').value !== ''"), True)
    driver.run("const f = document.getElementById('fp-path'); f.value = arguments[0];"
               "f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));", folder)
    wait_for("the browser lists " + folder, lambda: driver.run(
        "const shown = Array.from(document.querySelectorAll('#fp-list .fp-row[data-kind=\"file\"] .fp-name'),"
        " (n) => n.textContent); return arguments[0].every((n) => shown.includes(n))", names), True)


def pick_files(run, button, folder, names):
    run.driver.click(button)
    browse(run, folder, names)
    run.driver.run("""
      for (const row of document.querySelectorAll('#fp-list .fp-row[data-kind="file"]')) {
        if (arguments[0].includes(row.querySelector('.fp-name').textContent)) row.click();
      }""", names)
    run.driver.click("#fp-confirm")


def hash_save_verify(args):
    with program(args, "hash") as run:
        driver = run.driver
        folder = os.path.join(run.box.root, "files")
        os.makedirs(folder)
        for name, content in FILES.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        run.open_view("hash")
        pick_files(run, "#hs-pick-files", folder, sorted(FILES))
        wait_for("three files are chosen", lambda: text(driver, "hs-count"), "已选 3 个文件")
        driver.click("#hs-start")
        wait_for("the digests come", lambda: text(driver, "hs-count"), "3 个文件 · SHA-256", timeout=30)
        check("no row failed", driver.run(
            "return Array.from(document.querySelectorAll('#hs-table tbody tr td:first-child'), (td) => td.textContent)"),
            ["—", "—", "—"])

        driver.click("#hs-save-list")
        wait_for("the save dialog proposes its name", lambda: driver.run(
            "return document.getElementById('fp-filename').value"), "SHA256SUMS.txt")
        browse(run, folder, sorted(FILES))
        driver.click("#fp-confirm")
        saved = os.path.join(folder, "SHA256SUMS.txt")
        wait_for("the list is saved beside the files", lambda: text(driver, "hs-hint"), "已保存：" + saved)
        with open(saved, encoding="utf-8") as f:
            lines = f.read().split("\n")
        check("one line per file and a final line feed", [line.split("  ", 1)[1] for line in lines[:-1]] + lines[-1:],
              sorted(FILES) + [""])

        pick_files(run, "#hs-verify-list", folder, ["SHA256SUMS.txt"])
        wait_for("the list verifies", lambda: text(driver, "hs-count"), "清单校验：3/3 通过", timeout=30)
        check("every row matches", driver.run(
            "return Array.from(document.querySelectorAll('#hs-table tbody tr td:first-child'), (td) => td.textContent)"),
            ["✓ 匹配"] * 3)
        run.shots.take("hash-verified")


if __name__ == "__main__":
    sys.exit(page_suite(hash_save_verify))
