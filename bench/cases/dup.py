"""Duplicate finder against jdupes, rmlint and fdupes on the shared corpus.

The peers are told what our scan does: links are not followed, hidden
files are included, empty files count (our minimum size 0), and one file
system only where the tool can say so. Paths of one file (hard links)
are one file, as jdupes and fdupes have it by default; the corpus holds
no hard links, so rmlint's own rule for them does not matter here.
"""

import collections
import json
import os

from run import Command

APT = ["jdupes", "rmlint", "fdupes"]


def data(ctx):
    return ctx.corpus()


def ours_groups(out):
    with open(out, encoding="utf-8") as f:
        last = None
        for line in f:
            last = json.loads(line)
    if not last or last.get("event") != "dup-done":
        raise RuntimeError("no dup-done event in %s" % out)
    return [[f["path"] for f in g["files"]] for g in last["payload"]["groups"]]


def blank_line_groups(out):
    # jdupes and fdupes: one path a line, a blank line after each group.
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    return [block.split("\n") for block in text.strip("\n").split("\n\n") if block]


def rmlint_groups(out):
    with open(out, encoding="utf-8") as f:
        records = json.load(f)
    groups = collections.defaultdict(list)
    for r in records:
        # Hard-link records of rmlint 2.9 carry no checksum: they go by
        # their size and the inode's group.
        if r.get("type") == "duplicate_file":
            key = (r.get("checksum") or "inode-%s-%s" % (r.get("disk_id"), r.get("inode")), r.get("size"))
            groups[key].append(r["path"])
    return list(groups.values())


def normalise(groups, root):
    return {frozenset(os.path.relpath(p, root) for p in g) for g in groups if len(g) >= 2}


def commands(ctx, root):
    rmlint_out = ctx.path("rmlint.json")
    norm = lambda read: (lambda out: normalise(read(out), root))
    ours = ctx.ours("dup_start", {"dir": root, "minSizeMb": 0, "skipHidden": False})
    ours.result = norm(ours_groups)
    return {
        "ours": ours,
        # -r recurse, -z empty files are duplicates, -1 one file system, -q
        # no progress. Links are not followed unless -s; hard links count
        # once unless -H.
        "jdupes": Command(["jdupes", "-r", "-z", "-1", "-q", root], "jdupes.txt", norm(blank_line_groups)),
        # -T df duplicates only, --size 0 empty files too, -r hidden too,
        # -F links ignored, -x one file system.
        "rmlint": Command(["rmlint", "-T", "df", "--size", "0", "-r", "-F", "-x", "-o", "json:" + rmlint_out, root],
                          "rmlint.out", lambda _: normalise(rmlint_groups(rmlint_out), root)),
        # -r recurse, -q no progress; empty files are in by default, links
        # are not followed unless -s, hard links count once unless -H.
        "fdupes": Command(["fdupes", "-r", "-q", root], "fdupes.txt", norm(blank_line_groups)),
    }


def same(ours, peer):
    return ours == peer
