"""Organize: classify_apply of the plan of a folder of 20,000 loose files
(classify's folder, planned by type once, untimed). Each run is one call
that moves every movable file into its category folder and then back, as
the page's undo does, so every round finds the folder as it was: half a
run's time is one application. No peer does the same."""

import json
import subprocess

from cases import classify
from run import Command, read_final

APT = []


def data(ctx):
    root = classify.make_folder(ctx)
    plan = subprocess.run([ctx.invoke, "classify_preview", json.dumps(classify.preview_args(root, "byExt"))],
                          capture_output=True, check=True, text=True).stdout
    items = [i for i in json.loads(plan.strip().splitlines()[-1])["answer"] if i["ok"]]
    back = [{"from": i["to"], "to": i["from"], "folder": "", "ok": True, "reason": ""} for i in items]
    args = ctx.path("apply-args.json")
    with open(args, "w", encoding="utf-8") as f:
        json.dump({"items": items + back}, f, ensure_ascii=False)
    return args


def moved(out):
    s = read_final(out)["answer"]["summary"]
    if s["done"] != s["total"]:
        raise RuntimeError("only %d of %d moves went through" % (s["done"], s["total"]))
    return s["done"]


def commands(ctx, args):
    return {"ours": Command([ctx.invoke, "classify_apply", "@" + args], "ours.jsonl", moved)}
