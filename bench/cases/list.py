"""The recursive file listing (list_files_recursive) against fd and find on
the shared corpus: every regular file below the folder, hidden ones too,
links not followed. find -printf and du -ab give the sizes as we do (du
sums folders too, so its output is not compared)."""

import json
import os

from run import Command

APT = ["fd-find", "findutils", "coreutils"]


def data(ctx):
    return ctx.corpus()


def ours_paths(out):
    with open(out, encoding="utf-8") as f:
        answer = json.loads(f.readline())["answer"]
    return {f["path"] for f in answer["files"]}


def lines(out):
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        return {line.rstrip("\n") for line in f if line.strip()}


def commands(ctx, root):
    ours = ctx.ours("list_files_recursive", {"dir": root, "skipHidden": False})
    ours.result = ours_paths
    fd = "fdfind" if not os.path.exists("/usr/bin/fd") else "fd"
    return {
        "ours": ours,
        # -u hidden and ignored files too, -t f regular files only, -a
        # absolute paths as ours.
        "fd": Command([fd, "-u", "-t", "f", "-a", ".", root], "fd.txt", lines),
        "find": Command(["find", root, "-type", "f", "-printf", "%s %p\\n"], "find.txt",
                        lambda out: {l.split(" ", 1)[1] for l in lines(out)}),
        "du-ab": Command(["du", "-ab", root], "du.txt"),
    }


def same(ours, peer):
    return ours == peer
