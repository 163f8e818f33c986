"""Junk clean-up (junk_start, every group, no minimum age) against fd on the
shared corpus, which holds leftovers of every group and names that only
look like them.

fd gets the same rules as one regular expression on the file name:
letter case kept (-s), hidden and ignored files too (-u), regular files
only, links not followed (-t f), absolute paths as ours (-a).
"""

import os

from run import Command, read_final

APT = ["fd-find"]

GROUPS = ["macos", "windows", "temp", "dump"]

# The groups' names and one-star patterns, and core dumps, as one expression.
JUNK_REGEX = (r"^(\.DS_Store|\._.*|Thumbs\.db|desktop\.ini|~\$.*"
              r"|.*\.(tmp|temp|swp|swo|crdownload|part|dmp)|.*~|__core_dump__|core(\.[0-9]+)?)$")


def data(ctx):
    return ctx.corpus()


def ours_paths(out):
    last = read_final(out)
    if last.get("event") != "junk-done":
        raise RuntimeError("no junk-done event in %s" % out)
    return {item["path"] for item in last["payload"]["report"]["items"]}


def lines(out):
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        return {line.rstrip("\n") for line in f if line.strip()}


def commands(ctx, root):
    ours = ctx.ours("junk_start", {"dir": root, "groups": GROUPS, "minAgeDays": 0, "skipHidden": False})
    ours.result = ours_paths
    fd = "fdfind" if not os.path.exists("/usr/bin/fd") else "fd"
    return {
        "ours": ours,
        "fd": Command([fd, "-u", "-s", "-t", "f", "-a", JUNK_REGEX, root], "fd.txt", lines),
    }


def same(ours, peer):
    return ours == peer
