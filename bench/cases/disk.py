"""Disk usage (disk_start) against ncdu, gdu and du on the shared corpus.

All of them measure the corpus folder with hidden entries included, links
not followed and one file system only, the way each is commonly run: ncdu
exporting to nowhere, gdu without its screen, du summing. Two more
commands check our result rather than race it: the total bytes of every
regular file from `du --apparent-size -b -a -l` (the files' own lines
summed, so folders and links do not count) and the count and bytes of
`find -type f`. Links are not counted by any of these (ours skips them),
and a file with several hard links counts once per path (du's -l; ours and
find count paths). The corpus holds no hard links.
"""

import os
import stat

from run import Command, read_final

APT = ["ncdu", "gdu", "coreutils", "findutils"]


def data(ctx):
    return ctx.corpus()


def ours_totals(out):
    last = read_final(out)
    if last.get("event") != "disk-done":
        raise RuntimeError("no disk-done event in %s" % out)
    report = last["payload"]["report"]
    return {"bytes": report["totalSize"], "files": report["totalFiles"]}


def du_file_bytes(out):
    total = 0
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            size, path = line.rstrip("\n").split("\t", 1)
            if stat.S_ISREG(os.lstat(path).st_mode):
                total += int(size)
    return {"bytes": total}


def find_totals(out):
    total = files = 0
    with open(out) as f:
        for line in f:
            total += int(line)
            files += 1
    return {"bytes": total, "files": files}


def commands(ctx, root):
    ours = ctx.ours("disk_start", {"dir": root, "skipHidden": False})
    ours.result = ours_totals
    return {
        "ours": ours,
        # -o export to a file (none here), -x one file system.
        "ncdu": Command(["ncdu", "-o", "/dev/null", "-x", root]),
        # -n no screen, -x one file system.
        "gdu": Command(["gdu", "-n", "-x", root]),
        # -s the total only, -x one file system.
        "du": Command(["du", "-s", "-x", root]),
        "du-b": Command(["du", "--apparent-size", "-b", "-a", "-l", "-x", root], "du-b.txt", du_file_bytes),
        "find": Command(["find", root, "-xdev", "-type", "f", "-printf", "%s\\n"], "find.txt", find_totals),
    }


def same(ours, peer):
    return all(ours[k] == v for k, v in peer.items())
