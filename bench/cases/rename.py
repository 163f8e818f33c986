"""Batch rename against the `rename` tool (Debian package rename, Perl
expressions): a preview of 100,000 paths with a pattern rule, and the
application of 10,000 renames in one folder.

    bench/run.py rename                 # the preview
    bench/run.py rename --files 10000   # any count; the apply case takes --apply
    BENCH_RENAME=apply bench/run.py rename

The preview sends the rule set the page sends (every key, the pattern
'^IMG_(\\d+)' and 'photo_${1}'); the peer is `rename -n` (no changes) on
the same paths. The application sends the plan the page sends back (all
five keys of each ok item); the peer is `rename` with the same pattern.
Each application run renames the folder's files one way or back, so every
run does the same work from whichever state the last one left; both sides
go through the same shell line.
"""

import json
import os

from run import Command

APT = ["rename"]

SEED_NAME = "corpus-rename"


def mode():
    return os.environ.get("BENCH_RENAME", "preview")


def count(ctx):
    default = 100000 if mode() == "preview" else 10000
    # --files keeps the shared corpus's default unless asked for here.
    return ctx.args.files if ctx.args.files != 110000 else default


def data(ctx):
    n = count(ctx)
    root = ctx.cache("%s-%s-%d" % (SEED_NAME, mode(), n))
    names = ["IMG_%05d.jpg" % i for i in range(n)]
    if mode() == "preview":
        # A picked folder tree: 100 folders of photos.
        per = max(1, n // 100)
        paths = [os.path.join(root, "d%03d" % (i // per), name) for i, name in enumerate(names)]
    else:
        paths = [os.path.join(root, "files", name) for name in names]
    marker = os.path.join(root, "ready")
    if not os.path.exists(marker):
        ctx.announce("the rename corpus", root, n, 0)
        for p in paths:
            os.makedirs(os.path.dirname(p), exist_ok=True)
            open(p, "wb").close()
        rules = {"find": "", "replace": "", "regex": "^IMG_(\\d+)", "regexReplace": "photo_${1}", "prefix": "",
                 "suffix": "", "seqStart": None, "seqStep": 1, "seqPad": 3, "seqSuffix": False, "case": "",
                 "extFind": "", "extTo": ""}
        with open(os.path.join(root, "preview.json"), "w", encoding="utf-8") as f:
            json.dump({"paths": paths, "rules": rules}, f, ensure_ascii=False)
        with open(os.path.join(root, "paths.txt"), "w", encoding="utf-8") as f:
            f.write("".join(p + "\n" for p in paths))
        if mode() == "apply":
            def plan(src, dst):
                return [{"from": os.path.join(os.path.dirname(p), src(os.path.basename(p))),
                         "to": os.path.join(os.path.dirname(p), dst(os.path.basename(p))),
                         "newName": dst(os.path.basename(p)), "ok": True, "reason": ""} for p in paths]
            there = lambda name: name.replace("IMG_", "photo_", 1)
            back = lambda name: name
            for file_name, items in (("forth.json", plan(back, there)), ("back.json", plan(there, back))):
                with open(os.path.join(root, file_name), "w", encoding="utf-8") as f:
                    json.dump({"items": items}, f, ensure_ascii=False)
            with open(os.path.join(root, "names.txt"), "w", encoding="utf-8") as f:
                f.write("".join(name + "\n" for name in names))
            with open(os.path.join(root, "renamed.txt"), "w", encoding="utf-8") as f:
                f.write("".join(there(name) + "\n" for name in names))
        open(marker, "w").close()
    return root


def ours_plan(out):
    with open(out, encoding="utf-8") as f:
        answer = json.loads(f.readline())["answer"]
    return {(os.path.basename(i["from"]), i["newName"]) for i in answer if i["ok"]}


def peer_plan(out):
    # rename -n: "rename(OLD, NEW)" for each name it would change.
    pairs = set()
    with open(out, encoding="utf-8") as f:
        for line in f:
            if line.startswith("rename("):
                old, new = line[len("rename("):].rstrip(")\n").split(", ")
                pairs.add((os.path.basename(old), os.path.basename(new)))
    return pairs


def ours_done(out):
    # One line per direction's answer; the summary of the one run.
    with open(out, encoding="utf-8") as f:
        return json.loads(f.readline())["answer"]["summary"]["done"]


def peer_done(out):
    with open(out, encoding="utf-8") as f:
        return sum(1 for line in f if " renamed as " in line)


def commands(ctx, root):
    if mode() == "preview":
        ours = ctx.ours("rename_preview", {})
        ours.argv[-1] = "@" + os.path.join(root, "preview.json")
        ours.result = ours_plan
        return {
            "ours": ours,
            # -n: say what would change, change nothing; -d: the expression
            # sees the file name only, as our rules do.
            "rename": Command(["sh", "-c", "exec rename -n -d 's/^IMG_(\\d+)/photo_$1/' < \"$0\"",
                               os.path.join(root, "paths.txt")], "rename.txt", peer_plan),
        }
    files = os.path.join(root, "files")
    # Whichever way the folder stands, one run turns it over.
    first = os.path.join(files, "IMG_00000.jpg")
    ours_line = ('if [ -e "$1" ]; then exec "$0" rename_apply @"$2"/forth.json; '
                 'else exec "$0" rename_apply @"$2"/back.json; fi')
    peer_line = ('cd "$2"/files && if [ -e "$1" ]; then exec rename -v "s/^IMG_/photo_/" < "$2"/names.txt; '
                 'else exec rename -v "s/^photo_/IMG_/" < "$2"/renamed.txt; fi')
    return {
        "ours": Command(["sh", "-c", ours_line, ctx.invoke, first, root], "ours.jsonl", ours_done),
        "rename": Command(["sh", "-c", peer_line, "sh", first, root], "rename.txt", peer_done),
    }


def same(ours, peer):
    return ours == peer
