#!/usr/bin/env python3
"""Every naming tool on real drives, as a user plugs them in: exFAT through
exfat-fuse, FAT32 through fusefat and NTFS through ntfs-3g, each an image
on a loop device mounted inside this test's own temporary folder, driven
through ordalis-invoke as the page drives the commands. A free name is
taken; a name planted before the step is never replaced; nothing is left
beside the names (no temporary, no reserved name). Needs root for the loop
devices and the mounts; unmounts and detaches what it made."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

INVOKE = os.environ["ORDALIS_INVOKE"]
TAKEN = "目标已存在"

# name, how the image is made, how it is mounted (DEV and MNT filled in),
# and whether a folder that holds something can be renamed there (None:
# as the driver keeps a folder's content through a plain rename). fusefat
# on libfuse 2 (Debian 12) gives a renamed folder a new, empty listing (mv
# loses what it held), so such a rename is refused there with the system's
# text and nothing moves; on libfuse 3 (Debian 13) it keeps it.
DRIVES = (
    ("exFAT", ["mkfs.exfat", "{img}"], ["mount.exfat-fuse", "{dev}", "{mnt}"], True),
    ("FAT32", ["mkfs.vfat", "-F", "32", "{img}"], ["fusefat", "-o", "rw+", "{dev}", "{mnt}"], None),
    ("NTFS", ["mkfs.ntfs", "-F", "-Q", "{img}"], ["ntfs-3g", "{dev}", "{mnt}"], True),
)
NOT_SUPPORTED = "重命名失败: " + os.strerror(95) + " (os error 95)"


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60, check=True).stdout


def rename_keeps_content(mnt):
    """Whether a folder renamed there by a plain rename still lists its file."""
    os.makedirs(os.path.join(mnt, "probe", "x"))
    os.rename(os.path.join(mnt, "probe"), os.path.join(mnt, "probed"))
    kept = os.listdir(os.path.join(mnt, "probed")) == ["x"]
    shutil.rmtree(os.path.join(mnt, "probed"))
    return kept


def invoke(cmd, args):
    out = subprocess.run([INVOKE, cmd, json.dumps(args)], capture_output=True, text=True, timeout=120)
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    if "answer" not in lines[0]:
        raise AssertionError(f"{cmd}: {lines[0]}")
    return lines


def answer(cmd, args):
    return invoke(cmd, args)[0]["answer"]


def final_payload(cmd, args):
    return invoke(cmd, args)[-1]["payload"]


def outcomes(results):
    return [(r["ok"], r["reason"]) for r in results]


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def tree(top):
    """Every entry below `top`, as relative paths, folders ending in "/"."""
    names = []
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        for d in dirs:
            names.append(os.path.normpath(os.path.join(rel, d)) + "/")
        for f in files:
            names.append(os.path.normpath(os.path.join(rel, f)))
    return sorted(names)


class Drive:
    """An image of `size` on a loop device, mounted at `mnt`; undone by close()."""

    def __init__(self, base, name, make, mount):
        self.mnt = os.path.join(base, name + "-mnt")
        self.img = os.path.join(base, name + ".img")
        self.dev = None
        os.mkdir(self.mnt)
        with open(self.img, "wb") as f:
            f.truncate(64 << 20)
        fill = {"img": self.img, "mnt": self.mnt}
        run(*[a.format(**fill) for a in make])
        self.dev = run("losetup", "--find", "--show", self.img).strip()
        fill["dev"] = self.dev
        run(*[a.format(**fill) for a in mount])
        for _ in range(100):
            if os.path.ismount(self.mnt):
                break
            time.sleep(0.05)
        if not os.path.ismount(self.mnt):
            self.close()
            raise AssertionError(f"{name} did not mount")

    def close(self):
        for _ in range(50):
            if not os.path.ismount(self.mnt):
                break
            if subprocess.run(["umount", self.mnt], capture_output=True).returncode != 0:
                time.sleep(0.1)
        if self.dev:
            # A driver still closing the device lets it go when it ends.
            subprocess.run(["losetup", "--detach", self.dev], capture_output=True)
            self.dev = None


class DrivesTest(unittest.TestCase):
    def setUp(self):
        base = os.environ.get("ORDALIS_TEST_TMP")
        if base:
            os.makedirs(base, exist_ok=True)
        self.tmp = tempfile.mkdtemp(dir=base)
        self.drives = []

    def tearDown(self):
        for drive in self.drives:
            drive.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_every_naming_tool_on_every_drive(self):
        for name, make, mount, folders_renamed in DRIVES:
            with self.subTest(drive=name):
                local = os.path.join(self.tmp, name + "-local")
                drive = Drive(self.tmp, name, make, mount)
                self.drives.append(drive)
                if folders_renamed is None:
                    folders_renamed = rename_keeps_content(drive.mnt)
                self.check_drive(os.path.join(drive.mnt, "w"), local, folders_renamed)

    def check_drive(self, w, local, folders_renamed):
        p = lambda rel: os.path.join(w, rel)  # noqa: E731
        write(p("a.txt"), "a")
        write(p("dir/inner.txt"), "inner")
        write(p("dir3/inner.txt"), "inner3")
        os.makedirs(p("bare"))
        write(p("c.txt"), "c")
        write(p("taken.txt"), "theirs")
        os.makedirs(p("empty"))
        os.makedirs(p("out"))
        write(p("m2.txt"), "m2")
        write(p("m3.txt"), "m3")
        write(os.path.join(local, "src.txt"), "src")
        write(os.path.join(local, "m1.txt"), "m1")

        # Batch rename, a file and folders; planted names stay.
        items = [
            {"from": p("a.txt"), "to": p("b.txt"), "newName": "b.txt", "ok": True, "reason": ""},
            {"from": p("dir"), "to": p("dir2"), "newName": "dir2", "ok": True, "reason": ""},
            {"from": p("bare"), "to": p("bare2"), "newName": "bare2", "ok": True, "reason": ""},
            {"from": p("c.txt"), "to": p("taken.txt"), "newName": "taken.txt", "ok": True, "reason": ""},
            {"from": p("dir3"), "to": p("empty"), "newName": "empty", "ok": True, "reason": ""},
        ]
        results = answer("rename_apply", {"items": items})["results"]
        folder = (True, "") if folders_renamed else (False, NOT_SUPPORTED)
        self.assertEqual(outcomes(results), [(True, ""), folder, (True, ""), (False, TAKEN), (False, TAKEN)])

        # A copy onto the drive, and moves onto it and within it.
        copy = [
            {"from": os.path.join(local, "src.txt"), "to": p("out/copied.txt"), "ok": True, "reason": ""},
            {"from": os.path.join(local, "src.txt"), "to": p("taken.txt"), "ok": True, "reason": ""},
        ]
        done = final_payload("transfer_start", {"items": copy, "isMove": False})
        self.assertEqual(outcomes(done["results"]), [(True, ""), (False, TAKEN)])
        move = [
            {"from": os.path.join(local, "m1.txt"), "to": p("out/m1.txt"), "ok": True, "reason": ""},
            {"from": p("m2.txt"), "to": p("out/m2.txt"), "ok": True, "reason": ""},
            {"from": p("m3.txt"), "to": p("taken.txt"), "ok": True, "reason": ""},
        ]
        done = final_payload("transfer_start", {"items": move, "isMove": True})
        self.assertEqual(outcomes(done["results"]), [(True, ""), (True, ""), (False, TAKEN)])

        # Organize by month (folder names every driver takes), with a name
        # planted in a month folder.
        for rel in ("org/jan.txt", "org/feb.txt", "org/2024-01/feb.txt"):
            write(p(rel), rel)
        os.utime(p("org/jan.txt"), (1705312800, 1705312800))  # 2024-01-15 UTC
        os.utime(p("org/feb.txt"), (1705312800, 1705312800))
        plan = answer("classify_preview", {"dir": p("org"), "mode": "byMonth", "maps": [], "other": False,
                                           "skipHidden": True})
        self.assertEqual([(i["from"], i["ok"]) for i in plan], [(p("org/feb.txt"), False), (p("org/jan.txt"), True)])
        applied = answer("classify_apply", {"items": [i for i in plan if i["ok"]]})
        self.assertEqual(outcomes(applied["results"]), [(True, "")])
        # The same item again finds its target taken.
        taken = [{"from": p("org/feb.txt"), "to": p("org/2024-01/feb.txt"), "folder": "2024-01", "ok": True,
                  "reason": ""}]
        self.assertEqual(outcomes(answer("classify_apply", {"items": taken})["results"]), [(False, TAKEN)])

        # The filename fix, one of them onto a planted name.
        for rel in ("fix/a  b.txt", "fix/c  d.txt", "fix/c d.txt"):
            write(p(rel), rel)
        issues = final_payload("hygiene_start", {"dir": p("fix"), "skipHidden": True})["issues"]
        fixed = answer("hygiene_fix", {"issues": issues})["results"]
        self.assertEqual(sorted((r["from"], r["ok"], r["reason"]) for r in fixed),
                         [(p("fix/a  b.txt"), True, ""), (p("fix/c  d.txt"), False, TAKEN)])

        # New and replaced text files, and one saved beside a folder whose
        # first name is planted.
        os.makedirs(p("text"))
        self.assertEqual(answer("write_text_file", {"path": p("text/new.txt"), "content": "new"}), {"ok": True})
        write(p("text/old.txt"), "a much longer old content")
        self.assertEqual(answer("write_text_file", {"path": p("text/old.txt"), "content": "newer"}), {"ok": True})
        os.makedirs(p("text/folder"))
        write(p("text/folder-tree.md"), "theirs")
        saved = answer("save_text_next_to_dir", {"dir": p("text/folder"), "content": "tree", "ext": "md"})
        self.assertEqual(saved, {"path": p("text/folder-tree-2.md")})

        contents = {
            "b.txt": "a", "c.txt": "c", "taken.txt": "theirs", "dir3/inner.txt": "inner3", "m3.txt": "m3",
            ("dir2/inner.txt" if folders_renamed else "dir/inner.txt"): "inner",
            "out/copied.txt": "src", "out/m1.txt": "m1", "out/m2.txt": "m2",
            "org/feb.txt": "org/feb.txt", "org/2024-01/feb.txt": "org/2024-01/feb.txt",
            "org/2024-01/jan.txt": "org/jan.txt",
            "fix/a b.txt": "fix/a  b.txt", "fix/c  d.txt": "fix/c  d.txt", "fix/c d.txt": "fix/c d.txt",
            "text/new.txt": "new", "text/old.txt": "newer", "text/folder-tree.md": "theirs",
            "text/folder-tree-2.md": "tree",
        }
        for rel, content in contents.items():
            self.assertEqual(read(p(rel)), content, rel)
        folders = ["dir2/" if folders_renamed else "dir/", "dir3/", "bare2/", "empty/", "fix/", "org/", "org/2024-01/",
                   "out/", "text/", "text/folder/"]
        self.assertEqual(tree(w), sorted(list(contents) + folders))
        self.assertEqual(sorted(os.listdir(local)), ["src.txt"])


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: loop devices and mounts need root")
        sys.exit(77)
    unittest.main()
