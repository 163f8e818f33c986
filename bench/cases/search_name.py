"""Search by name (search_start without a content pattern) against fd on
the shared corpus.

The pattern is a plain substring that fd reads as the same literal: fd
matches the file name, ignores letter case for a lower-case pattern, and
with -u includes hidden and ignored files as our search does (hidden
entries included). -t f keeps regular files only: our search leaves out
folders and links, and the corpus has no other kind of entry. The
pattern matches fewer files than our limit of 5000 hits, so both list
the same set.
"""

import json

from run import Command

APT = ["fd-find"]

PATTERN = "readme 1"


def data(ctx):
    return ctx.corpus()


def ours_paths(out):
    last = None
    with open(out, encoding="utf-8") as f:
        for line in f:
            last = json.loads(line)
    if not last or last.get("event") != "search-done":
        raise RuntimeError("no search-done event in %s" % out)
    if last["payload"]["truncated"]:
        raise RuntimeError("the search stopped at its limit: pick a rarer pattern")
    return {h["path"] for h in last["payload"]["hits"]}


def lines(out):
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        return {line.rstrip("\n") for line in f if line.strip()}


def commands(ctx, root):
    ours = ctx.ours("search_start", {"dir": root, "namePattern": PATTERN, "nameIsRegex": False,
                                     "contentPattern": "", "contentIsRegex": False, "skipHidden": False})
    ours.result = ours_paths
    return {
        "ours": ours,
        # -u hidden and ignored files too, -i letter case ignored, -F the
        # pattern as a literal, -t f regular files, -a absolute paths.
        "fd": Command(["fdfind", "-u", "-i", "-F", "-t", "f", "-a", PATTERN, root], "fd.txt", lines),
    }


def same(ours, peer):
    return ours == peer
