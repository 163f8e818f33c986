"""Organize: classify_preview of a folder of 20,000 loose files, by type and
by month. No command-line tool plans the same, so there is no peer; the
figure stands against its own limit (well under two seconds). The folder is
made once, reproducibly, in the scratch folder: names over the built-in
categories, a mapped extension, unmatched files and hidden ones, each file
with a last-write time of its own. classify_apply times the moves."""

import json
import os
import random

from run import Command, read_final

APT = []
FILES = 20000
EXTENSIONS = ("jpg", "PNG", "pdf", "docx", "mp3", "mp4", "ts", "zip", "tar.gz", "deb", "rs", "py", "psd", "")


def make_folder(ctx):
    root = ctx.path("loose")
    os.makedirs(root)
    rnd = random.Random(20240601)
    for i in range(FILES):
        ext = EXTENSIONS[i % len(EXTENSIONS)]
        name = ("." if i % 97 == 0 else "") + "file-%05d" % i + ("." + ext if ext else "")
        path = os.path.join(root, name)
        with open(path, "wb") as f:
            f.write(b"x" * (i % 7))
        t = rnd.randrange(0, 1800000000)
        os.utime(path, (t, t))
    os.makedirs(os.path.join(root, "sub"))
    return root


def data(ctx):
    return make_folder(ctx)


def preview_args(root, mode):
    return {"dir": root, "mode": mode, "maps": ["psd=设计稿"], "other": True, "skipHidden": False}


def plan_size(out):
    return len(read_final(out)["answer"])


def commands(ctx, root):
    table = {}
    for name, mode in (("ours", "byExt"), ("byMonth", "byMonth")):
        table[name] = ctx.ours("classify_preview", preview_args(root, mode), name + ".jsonl")
        table[name].result = plan_size
    return table


def same(ours, peer):
    return ours == peer == FILES
