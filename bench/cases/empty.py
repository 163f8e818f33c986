"""Empty-folder finder (empty_start) against `find -type d -empty` and
`fd -u -t e -t d` on the shared corpus with empty folders added.

The shared corpus has no empty folder, so the data is a mirror of it (its
files hard-linked, its links kept as links) in the cache folder,
made once, with 2,000 empty folders, 500 chains of three empty folders one
inside the other, and 200 folders that hold only a link. Hidden entries are
looked at by all three (ours with skipHidden false, fd with -u).

Where the rules differ: the peers list a folder only when it has no entry
at all, while ours also lists a folder holding only empty folders (the
upper two folders of each chain) or only links. So the peers' folders are
compared with those of ours that hold no entry at all: they must be the
same set.
"""

import os
import random
import shutil
import subprocess

from run import Command, read_final

APT = ["findutils", "fd-find"]
FD = shutil.which("fdfind") or "fd"


def data(ctx):
    corpus = ctx.corpus()
    root = ctx.cache("empty-" + ctx.tag())
    if os.path.isdir(root):
        return root
    ctx.announce("a hard-linked mirror with empty folders", root, 2700, 0)
    making = root + ".making"
    shutil.rmtree(making, ignore_errors=True)
    subprocess.run(["cp", "-al", corpus, making], check=True)
    folders = sorted(d for d, _, _ in os.walk(making))
    rng = random.Random(ctx.args.seed)
    for i in range(2000):
        os.makedirs(os.path.join(rng.choice(folders), "empty-%d" % i))
    for i in range(500):
        os.makedirs(os.path.join(rng.choice(folders), "chain-%d" % i, "b", "c"))
    for i in range(200):
        only_link = os.path.join(rng.choice(folders), "only-link-%d" % i)
        os.makedirs(only_link)
        os.symlink("..", os.path.join(only_link, "up"))
    os.rename(making, root)
    return root


def ours_dirs(out):
    last = read_final(out)
    if last.get("event") != "empty-done":
        raise RuntimeError("no empty-done event in %s" % out)
    dirs = last["payload"]["dirs"]
    # The folders of ours that hold no entry at all, as the peers see them.
    return {"listed": len(dirs), "bare": {d for d in dirs if not os.listdir(d)}}


def line_dirs(out):
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        return {"bare": {line.rstrip("\n").rstrip("/") for line in f if line.strip()}}


def commands(ctx, root):
    ours = ctx.ours("empty_start", {"dir": root, "skipHidden": False})
    ours.result = ours_dirs
    return {
        "ours": ours,
        "find": Command(["find", root, "-type", "d", "-empty"], "find.txt", line_dirs),
        # -u: hidden and ignored entries too; -t e -t d: empty folders.
        "fd": Command([FD, "-u", "-t", "e", "-t", "d", ".", root], "fd.txt", line_dirs),
    }


def same(ours, peer):
    return ours["bare"] == peer["bare"]
