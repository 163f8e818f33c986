"""Search by content (search_start with a substring) against ripgrep.

On the flat shape the shared corpus holds random bytes, which no text
search would be timed on, so this case writes corpus-search-SEED in the
cache folder: 100,000 files in nested folders (some hidden, some with
Chinese names), most of them UTF-8 text in English or Chinese, and some
that are not: GBK, windows-1252, UTF-16LE with a byte-order mark, and
binary files. One word (the needle) is written into a few percent of the
files, in varying letter case, in every kind. A manifest beside the corpus
(corpus-search-SEED.meta) says which kind each file is. The deep shapes
hold text files of the same kinds among their other files, with a manifest
of their own, and are searched as they are.

rg -uu -i -F -l: hidden and ignored files too, letter case ignored, the
needle as a literal, one line per file with a match; a file is read up to
its first zero byte, as ours reads it (ours then drops it). Both read the
whole tree, so the UTF-8 text files must give the same set; on the others
the two differ by design: ripgrep finds the word in the UTF-16 files (it
decodes them by their mark) and ahead of a zero byte; we skip both (a
zero byte makes a file no text). In GBK and windows-1252 files the ASCII
needle stays ASCII, so both find it there.
"""

import json
import os
import random
import shutil

from make_corpus import NEEDLE, text_content
from run import Command

APT = ["ripgrep"]

FILES = 100000

DIRS = ["src", "docs", "notes", "logs", "backup", "old", "work", "tmp", "data", "文档", "笔记", "新建文件夹",
        "my files", "2021", "2022", "archive", "project", "assets", "build", "lib", "test"]
HIDDEN = [".git", ".cache", ".config", ".local"]
# (kind, share of the files)
KINDS = [("utf8", 0.62), ("utf8-zh", 0.23), ("gbk", 0.05), ("cp1252", 0.03), ("utf16", 0.02), ("binary", 0.05)]


def _manifest(root):
    return os.path.join(root + ".meta", "manifest.json")


def make_corpus(root, seed):
    rng = random.Random(seed)
    tmp = root + ".part"
    if os.path.lexists(tmp):
        shutil.rmtree(tmp)
    os.makedirs(tmp)
    dirs = [""]
    for i in range(FILES // 40):
        parent = rng.choice(dirs)
        if parent.count("/") >= 6:
            parent = ""
        name = rng.choice(HIDDEN) if rng.random() < 0.03 else "%s-%d" % (rng.choice(DIRS), i)
        rel = os.path.join(parent, name) if parent else name
        if rel not in dirs:
            os.makedirs(os.path.join(tmp, rel), exist_ok=True)
            dirs.append(rel)
    kinds, weights = zip(*KINDS)
    manifest = {}
    exts = {"utf8": [".txt", ".md", ".log", ".c", ".py"], "utf8-zh": [".txt", ".md"], "gbk": [".txt"],
            "cp1252": [".txt", ".csv"], "utf16": [".txt"], "binary": [".bin", ".dat", ""]}
    for i in range(FILES):
        kind = rng.choices(kinds, weights)[0]
        rel = os.path.join(rng.choice(dirs), "%s %d%s" % (rng.choice(["notes", "log", "报告", "readme", "data"]), i,
                                                       rng.choice(exts[kind])))
        with open(os.path.join(tmp, rel), "wb") as f:
            f.write(text_content(rng, kind, rng.random() < 0.03))
        manifest[rel] = kind
    os.makedirs(root + ".meta", exist_ok=True)
    with open(_manifest(root), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False)
    os.rename(tmp, root)


def data(ctx):
    # The deep shapes hold text files of these kinds with their manifest.
    if ctx.shape != "flat":
        return ctx.corpus()
    root = ctx.cache("corpus-search-%d" % ctx.args.seed)
    if not os.path.isdir(root):
        ctx.announce("the text corpus", root, FILES, FILES * (8 << 10))
        make_corpus(root, ctx.args.seed)
    return root


def _kinds(root):
    with open(_manifest(root), encoding="utf-8") as f:
        return {os.path.join(root, rel): kind for rel, kind in json.load(f).items()}


def ours_files(out):
    last = None
    with open(out, encoding="utf-8") as f:
        for line in f:
            last = json.loads(line)
    if not last or last.get("event") != "search-done" or last["payload"]["truncated"]:
        raise RuntimeError("no complete search-done event in %s" % out)
    return {h["path"] for h in last["payload"]["hits"]}


def lines(out):
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        return {line.rstrip("\n") for line in f if line.strip()}


def commands(ctx, root):
    kinds = _kinds(root)
    by_kind = lambda files: {k: {f for f in files if kinds.get(f) == k} for k, _ in KINDS}
    ours = ctx.ours("search_start", {"dir": root, "namePattern": "", "nameIsRegex": False,
                                     "contentPattern": NEEDLE, "contentIsRegex": False, "skipHidden": False})
    ours.result = lambda out: by_kind(ours_files(out))
    return {
        "ours": ours,
        "rg": Command(["rg", "-uu", "-i", "-F", "-l", NEEDLE, root], "rg.txt", lambda out: by_kind(lines(out))),
        # -E none: no decoding by the byte-order mark, so the UTF-16 files
        # are searched as bytes, as ours reads them.
        "rg-E-none": Command(["rg", "-uu", "-i", "-F", "-l", "-E", "none", NEEDLE, root], "rg-none.txt",
                             lambda out: by_kind(lines(out))),
    }


def same(ours, peer):
    # The UTF-8 text files; the docstring says how the others differ.
    for kind, _ in KINDS:
        print("  %-8s files found: ours %d, peer %d, in both %d"
              % (kind, len(ours[kind]), len(peer[kind]), len(ours[kind] & peer[kind])))
    return all(ours[kind] == peer[kind] for kind in ("utf8", "utf8-zh"))
