"""The tree export (tree_render) against Debian's tree on the shared corpus:
the drawing against `tree -a`, the JSON form against `tree -a -J`, every
entry below the folder, hidden ones too, at most 20 levels (the corpus is
not deeper). tree lists links as entries of their own ("name -> target");
ours leaves links out, so the check compares the entries that are not
links: their number must be the same."""

import json

from run import Command

APT = ["tree"]

DEPTH = 20


def data(ctx):
    return ctx.corpus()


def ours_text(out):
    with open(out, encoding="utf-8") as f:
        return json.loads(f.readline())["answer"]["text"]


def ours_drawing(out):
    # One line per entry after the root's.
    return ours_text(out).count("\n")


def ours_json(out):
    def count(node):
        return 1 + sum(count(c) for c in node.get("children", []))
    return count(json.loads(ours_text(out))) - 1


def tree_drawing(out):
    # The root's line, the entries, a blank line and the report.
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    entries = lines[1:lines.index("")]
    return sum(1 for line in entries if " -> " not in line)


def tree_json(out):
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        doc = json.load(f)

    def count(node):
        if node.get("type") == "link":
            return 0
        return 1 + sum(count(c) for c in node.get("contents", []))
    return count(doc[0]) - 1


def commands(ctx, root):
    args = {"dir": root, "maxDepth": DEPTH, "ignore": [], "dirsOnly": False, "skipHidden": False}
    ours = ctx.ours("tree_render", dict(args, format="tree"), "ours.jsonl")
    ours.result = ours_drawing
    ours_j = ctx.ours("tree_render", dict(args, format="json"), "ours-json.jsonl")
    ours_j.result = ours_json
    return {
        "ours": ours,
        "tree": Command(["tree", "-a", "-L", str(DEPTH), root], "tree.txt", tree_drawing),
        "ours-json": ours_j,
        "tree-json": Command(["tree", "-a", "-J", "-L", str(DEPTH), root], "tree.json", tree_json,
                             ours="ours-json"),
    }


def same(ours, peer):
    return ours == peer
