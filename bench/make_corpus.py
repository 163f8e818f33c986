#!/usr/bin/env python3
"""Writes the benchmark's corpus: a reproducible tree of files for the
duplicate finder and the other folder tools to chew on.

    bench/make_corpus.py OUT [--seed N] [--files N] [--min-mb N]

The same seed and counts give the same tree, byte for byte. What is in it:
nested folders (some hidden, some with non-ASCII names), many small files
with a long-tailed size mix and a few big ones, exact copies in groups of
two to five, files that only share their size, files that share their
first 8 KiB and differ later, empty files, symbolic links to files,
to folders, to nothing and back up the tree (a loop), and leftovers for
the junk clean-up (.DS_Store, Thumbs.db, ~$ lock files, *.tmp, *~, core
dumps, ... and names that only look like them), some with old times. Names are valid
UTF-8 and hold no newline, so every tool's output can be compared.
"""

import argparse
import math
import os
import random
import shutil
import sys

HEAD = 8192
POOL_BYTES = 64 << 20


class Corpus:
    def __init__(self, out, seed):
        self.out = out
        self.rng = random.Random(seed)
        # One pool of random bytes; each file is a slice of it behind a
        # header of its own, so contents differ from the first byte on.
        self.pool = memoryview(self.rng.randbytes(POOL_BYTES))
        self.dirs = []  # relative paths
        self.originals = []  # (relative path, size) of files with fresh content
        self.files = 0
        self.bytes = 0

    def content(self, size, ident):
        header = b"#%012d#" % ident
        if size <= len(header):
            return header[:size]
        body = size - len(header)
        chunks = [header]
        while body > 0:
            at = self.rng.randrange(0, POOL_BYTES - min(body, POOL_BYTES))
            n = min(body, POOL_BYTES - at)
            chunks.append(self.pool[at:at + n])
            body -= n
        return b"".join(chunks)

    def write(self, rel, data):
        with open(os.path.join(self.out, rel), "wb") as f:
            f.write(data)
        self.files += 1
        self.bytes += len(data)

    def make_dirs(self, count):
        words = ["src", "docs", "photos", "music", "backup", "old", "work", "tmp", "data",
                 "照片", "文档", "下载", "新建文件夹", "my files", "2019", "2020", "2021",
                 "archive", "project", "notes", "assets", "build", "lib", "test"]
        hidden = [".git", ".cache", ".config", ".thumbnails", ".local"]
        self.dirs.append("")
        for i in range(count):
            parent = self.rng.choice(self.dirs)
            if parent.count("/") >= 7:
                parent = ""
            if self.rng.random() < 0.03:
                name = self.rng.choice(hidden)
            else:
                name = "%s-%d" % (self.rng.choice(words), i)
            rel = os.path.join(parent, name) if parent else name
            if rel in self.dirs:
                continue
            os.makedirs(os.path.join(self.out, rel), exist_ok=True)
            self.dirs.append(rel)

    def small_size(self):
        # Long-tailed: most files are a few KiB, some reach a few MiB.
        return min(int(self.rng.lognormvariate(math.log(2500), 1.5)), 8 << 20)

    def file_name(self, i):
        ext = self.rng.choice([".txt", ".jpg", ".png", ".c", ".h", ".json", ".md", ".pdf", ".log", ""])
        stem = self.rng.choice(["file", "img", "report", "数据", "copy of", "IMG_", "a", "README"])
        hidden = "." if self.rng.random() < 0.01 else ""
        return "%s%s %d%s" % (hidden, stem, i, ext)

    def place(self, i):
        return os.path.join(self.rng.choice(self.dirs), self.file_name(i))

    def make_files(self, count):
        i = 0
        while i < count:
            roll = self.rng.random()
            if roll < 0.12 and self.originals:
                # Exact copies, two to five of one original in all.
                src, _ = self.rng.choice(self.originals)
                with open(os.path.join(self.out, src), "rb") as f:
                    data = f.read()
                for _ in range(self.rng.randint(1, 4)):
                    self.write(self.place(i), data)
                    i += 1
                continue
            if roll < 0.13:
                # Equal in the first 8 KiB, different later.
                big = [o for o in self.originals[-2000:] if o[1] > 2 * HEAD]
                if big:
                    src, size = self.rng.choice(big)
                    with open(os.path.join(self.out, src), "rb") as f:
                        data = bytearray(f.read())
                    at = self.rng.randrange(HEAD, size)
                    data[at] ^= 0x5A
                    self.write(self.place(i), bytes(data))
                    i += 1
                    continue
            if roll < 0.16 and self.originals:
                # Same size as another file, other content.
                _, size = self.rng.choice(self.originals)
                self.write(self.place(i), self.content(size, i))
                i += 1
                continue
            if roll < 0.165:
                self.write(self.place(i), b"")
                i += 1
                continue
            rel = self.place(i)
            size = self.small_size()
            self.write(rel, self.content(size, i))
            self.originals.append((rel, size))
            i += 1
        return i

    def make_big_files(self, min_bytes, start):
        # Media-sized files until the corpus is big enough; a third of them
        # have one copy.
        i = start
        while self.bytes < min_bytes:
            size = self.rng.randint(4 << 20, 48 << 20)
            data = self.content(size, i)
            self.write(self.place(i), data)
            i += 1
            if self.rng.random() < 0.33:
                self.write(self.place(i), data)
                i += 1
        return i

    def make_links(self, count):
        made = 0
        for j in range(count):
            d = self.rng.choice(self.dirs)
            link = os.path.join(self.out, d, "link %d" % j)
            kind = self.rng.random()
            if kind < 0.6 and self.originals:
                target = os.path.join(self.out, self.rng.choice(self.originals)[0])
            elif kind < 0.85:
                target = os.path.join(self.out, self.rng.choice(self.dirs))
            else:
                target = os.path.join(self.out, "nowhere %d" % j)
            if not os.path.lexists(link):
                os.symlink(target, link)
                made += 1
        # A loop: a folder deep down links back to the root.
        deepest = max(self.dirs, key=lambda p: p.count("/"))
        os.symlink(self.out, os.path.join(self.out, deepest, "loop to root"))
        return made + 1

    def make_junk(self, count, seed):
        # A random stream of its own, so the rest of the tree stays the same
        # whether or not this step runs.
        rng = random.Random("junk-%d" % seed)
        made = 0
        patterns = ["cache %d.tmp", "upload %d.temp", ".notes %d.swp", ".notes %d.swo", "draft %d.txt~",
                    "video %d.crdownload", "iso %d.part", "app %d.dmp", "~$report %d.docx", "._IMG %d.jpg",
                    "core.%d", ".DS_Store", "Thumbs.db", "desktop.ini", "__core_dump__", "core",
                    # Not junk: letter case and near misses.
                    "THUMBS %d.DB", "A %d.TMP", "core.%dx", "core %d.txt", "x%d.tmp.bak"]
        old = 1577836800  # 2020-01-01: older than any minimum age
        for j in range(count):
            pattern = rng.choice(patterns)
            name = pattern % (1000 + j) if "%d" in pattern else pattern
            rel = os.path.join(rng.choice(self.dirs), name)
            path = os.path.join(self.out, rel)
            if os.path.lexists(path):
                continue
            self.write(rel, b"j" * rng.randrange(0, 5000))
            if rng.random() < 0.5:
                os.utime(path, (old, old + j))
            made += 1
        return made


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--files", type=int, default=110000)
    ap.add_argument("--min-mb", type=int, default=1200, help="grow with big files up to this size")
    args = ap.parse_args()

    out = os.path.abspath(args.out)
    if os.path.lexists(out):
        shutil.rmtree(out)
    os.makedirs(out)
    c = Corpus(out, args.seed)
    c.make_dirs(max(10, args.files // 40))
    n = c.make_files(args.files)
    c.make_big_files(args.min_mb << 20, n)
    links = c.make_links(max(5, args.files // 500))
    junk = c.make_junk(max(20, args.files // 100), args.seed)
    print("corpus: %s: %d files, %.1f MiB, %d folders, %d links, %d junk (seed %d)"
          % (out, c.files, c.bytes / (1 << 20), len(c.dirs), links, junk, args.seed))


if __name__ == "__main__":
    sys.exit(main())
