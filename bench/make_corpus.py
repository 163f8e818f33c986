"""Writes the benchmark's corpus: a reproducible tree of files for the
duplicate finder and the other folder tools to chew on.

    bench/make_corpus.py OUT [--shape flat|deep|deep-small|dense|sprawl] [--seed N] [--files N] [--min-mb N]

The same shape, seed and counts give the same tree, byte for byte.

flat: nested folders (some hidden, some with non-ASCII names), many small
files with a long-tailed size mix and a few big ones, exact copies in groups of
two to five, files that only share their size, files that share their
first 8 KiB and differ later, empty files, symbolic links to files,
to folders, to nothing and back up the tree (a loop), and leftovers for
the junk clean-up (.DS_Store, Thumbs.db, ~$ lock files, *.tmp, *~, core
dumps, ... and names that only look like them), some with old times.
About 40 files a folder, at most 8 deep: it hides what each folder costs.

deep: shaped like a real home folder. About 14 files a folder on average
but very unevenly: many folders hold a handful of files or only folders,
a few hold thousands; folders up to 12 deep, some in wide clusters (a
package cache, a repository's object store); log-normal sizes with a tail
to 200 MB and a few large files; copies as in flat; a third of the files
are text in five encodings (UTF-8 English and Chinese, GBK, windows-1252,
UTF-16LE with its mark) with a needle word in a few percent, listed in a
manifest beside the corpus (OUT.meta/manifest.json) as the content search
case wants; links and junk as in flat.

deep-small: the deep shape with small files only (no large tail): the
scale case, whose growth from 150,000 to 1,000,000 files is measured.

dense: folder-dense, shaped like a developer's home folder: about 3.4
files a folder. Project checkouts whose npm-style package trees nest
packages ten and more levels deep with two or three files per folder,
each with a 256-way git object store holding a few objects per folder; a
pnpm-style content store whose files are hard-linked into the projects'
package folders; build outputs of one or two files per folder, deep;
photos in day folders, documents and source files. Text files (sources,
documents, package files) in the deep shape's encodings with the needle
in a few percent, and their manifest (OUT.meta/manifest.json); copies of
whole packages across projects; links and junk as in flat. 314,000 files
in about 86,000 folders by default.

sprawl: folder-dense in the other way, a developer's disk of caches and
build trees: most folders (about 63 %) hold two files or none, a few hold
a thousand and more sub-folders, and folders nest past 30 levels. A
local Maven repository (group paths of bare folders, a handful of files
per version), a Go module cache (one folder per owner under each host,
packages of one to twenty files), and checkouts, each with its object
store and one of: a Java build whose generated classes nest deepest, a
Rust target folder (a fingerprint folder of a folder per unit built, a
deps folder of thousands of files), a monorepo's hoisted node_modules of
hundreds of packages, or a virtual environment of packages with their
__pycache__ folders. Text files with the needle and their manifest as in
dense; links and junk as in flat. 320,000 files in about 85,000 folders
by default (the widest holds about 1,350 sub-folders, the deepest 32
levels down).

Names are valid UTF-8 and hold no newline, so every tool's output can be
compared.
"""

import argparse
import json
import math
import os
import random
import shutil
import sys

HEAD = 8192
POOL_BYTES = 64 << 20


# Text for the content search: lines of English or Chinese words, one
# needle word in some files, encoded as the kind says.
NEEDLE = "timeout"
ENGLISH = ("the of and to in is that for it as was with be by on not he this are or his from at which but have an "
           "they you were her she there been one all we their has would when if so no will more can out up about who "
           "into than them some could these two may first then do any like my now over such our man me even most "
           "made after also did many before must through back years where much your way well down should because "
           "each just those people how too little state good very make world still own see men work long get here "
           "between both life being under never day same another know while last might us great old year off come "
           "since against go came right used take three server client request response error value config file "
           "line buffer queue thread socket cache index table column record field parser token stream").split()
CHINESE = ("我们 你们 他们 这个 那个 时间 问题 工作 文件 目录 数据 系统 程序 用户 服务 网络 配置 错误 结果 方法 "
           "内容 名称 大小 开始 结束 处理 完成 失败 成功 设置 选择 搜索 移动 复制 删除 保存 打开 关闭 窗口 页面 "
           "中文 测试 今天 明天 昨天 学习 研究 发展 经济 社会 文化 历史 科学 技术 教育 环境 健康 生活 城市 国家").split()
LATIN = "café naïve résumé déjà façade garçon crème brûlée señor año über straße".split()
def text_line(rng, kind):
    n = rng.randint(3, 14)
    if kind in ("utf8-zh", "gbk", "utf16"):
        words = [rng.choice(CHINESE) if rng.random() < 0.8 else rng.choice(ENGLISH) for _ in range(n)]
        return "".join(w if '\u4e00' <= w[0] <= '\u9fff' else " %s " % w for w in words).strip()
    words = [rng.choice(ENGLISH) for _ in range(n)]
    if kind == "cp1252":
        words[rng.randrange(n)] = rng.choice(LATIN)
    if rng.random() < 0.2:
        words[0] = words[0].capitalize()
    return " ".join(words)


def text_body(rng, kind, with_needle):
    lines = max(1, int(rng.lognormvariate(math.log(40), 1.2)))
    lines = min(lines, 20000)
    out = [text_line(rng, kind) for _ in range(lines)]
    if with_needle:
        at = rng.randrange(lines)
        word = rng.choice([NEEDLE, NEEDLE.upper(), NEEDLE.capitalize()])
        out[at] = "%s %s %s" % (out[at][:20], word, out[at][20:])
    return "\n".join(out) + ("\n" if rng.random() < 0.8 else "")


def text_content(rng, kind, with_needle):
    if kind == "binary":
        size = max(16, int(rng.lognormvariate(math.log(3000), 1.2)))
        data = bytearray(rng.randbytes(size))
        data[rng.randrange(size)] = 0
        if with_needle:
            at = rng.randrange(size)
            data[at:at] = NEEDLE.encode()
        return bytes(data)
    text = text_body(rng, kind, with_needle)
    if kind == "gbk":
        return text.encode("gbk")
    if kind == "cp1252":
        return text.encode("cp1252")
    if kind == "utf16":
        return text.encode("utf-16")  # little-endian with its mark
    return text.encode("utf-8")



class Corpus:
    def __init__(self, out, seed, final=None):
        self.out = out
        # Where the tree will live once written: links point there.
        self.final = final or out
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
            span = POOL_BYTES - min(body, POOL_BYTES)
            at = self.rng.randrange(0, span) if span else 0
            n = min(body, POOL_BYTES - at)
            chunks.append(self.pool[at:at + n])
            body -= n
        return b"".join(chunks)

    def write(self, rel, data, kind=None):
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

    # Where the roll of each new file falls: an exact copy below COPY, a
    # copy changed after its head below NEAR, same size other content
    # below SAME_SIZE, empty below EMPTY, text below EMPTY + TEXT_SHARE,
    # else fresh bytes.
    COPY, NEAR, SAME_SIZE, EMPTY = 0.12, 0.13, 0.16, 0.165
    TEXT_SHARE = 0.0

    def kind_of(self, rel):
        return None

    def make_text(self, i):
        raise NotImplementedError

    def make_files(self, count):
        i = 0
        while i < count:
            roll = self.rng.random()
            if roll < self.COPY and self.originals:
                # Exact copies, two to five of one original in all.
                src, _ = self.rng.choice(self.originals)
                with open(os.path.join(self.out, src), "rb") as f:
                    data = f.read()
                for _ in range(self.rng.randint(1, 4)):
                    self.write(self.place(i), data, self.kind_of(src))
                    i += 1
                continue
            if roll < self.NEAR:
                # Equal in the first 8 KiB, different later.
                big = [o for o in self.originals[-2000:] if o[1] > 2 * HEAD and not self.kind_of(o[0])]
                if big:
                    src, size = self.rng.choice(big)
                    with open(os.path.join(self.out, src), "rb") as f:
                        data = bytearray(f.read())
                    at = self.rng.randrange(HEAD, size)
                    data[at] ^= 0x5A
                    self.write(self.place(i), bytes(data))
                    i += 1
                    continue
            if roll < self.SAME_SIZE and self.originals:
                # Same size as another file, other content.
                _, size = self.rng.choice(self.originals)
                self.write(self.place(i), self.content(size, i))
                i += 1
                continue
            if roll < self.EMPTY:
                self.write(self.place(i), b"")
                i += 1
                continue
            if roll < self.EMPTY + self.TEXT_SHARE:
                self.make_text(i)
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
                target = os.path.join(self.final, self.rng.choice(self.originals)[0])
            elif kind < 0.85:
                target = os.path.join(self.final, self.rng.choice(self.dirs))
            else:
                target = os.path.join(self.final, "nowhere %d" % j)
            if not os.path.lexists(link):
                os.symlink(target, link)
                made += 1
        # A loop: a folder deep down links back to the root.
        deepest = max(self.dirs, key=lambda p: p.count("/"))
        os.symlink(self.final, os.path.join(self.out, deepest, "loop to root"))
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


class HomeCorpus(Corpus):
    """The deep shapes: folders and file counts as uneven as a real home
    folder's. `small` keeps every file small (the scale case)."""

    TOP = ["Documents", "Downloads", "Pictures", "Music", "Videos", "Desktop", "projects", "src", "Dropbox",
           ".cache", ".config", ".local", ".mozilla", ".npm"]
    WORDS = ["src", "docs", "photos", "music", "backup", "old", "work", "tmp", "data", "照片", "文档", "下载",
             "新建文件夹", "my files", "2015", "2018", "2019", "2020", "2021", "2022", "2023", "archive", "project",
             "notes", "assets", "build", "lib", "test", "include", "vendor", "node_modules", "site-packages",
             "Camera", "Screenshots", "invoices", "thesis", "drafts", "export", "raw", "album", "objects", "pack",
             "modules", "components", "utils", "config", "scripts", "tests", "fixtures", "themes", "fonts"]
    HIDDEN = [".git", ".cache", ".config", ".thumbnails", ".local", ".idea", ".venv"]
    STEMS = ["IMG_", "DSC", "report", "notes", "README", "index", "main", "test", "数据", "照片", "copy of",
             "draft", "invoice", "track", "chapter", "module", "util", "config", "backup", "scan", "photo",
             "screenshot", "lecture", "paper", "budget", "letter", "song", "clip", "setup", "data", "log", "a"]
    EXTS = [".txt", ".jpg", ".png", ".c", ".h", ".json", ".md", ".pdf", ".log", ".py", ".js", ".html", ".mp3",
            ".docx", ".xlsx", ".zip", ""]
    COPY, NEAR, SAME_SIZE, EMPTY = 0.10, 0.11, 0.14, 0.145
    # A third of the files are text, in these encodings.
    TEXT_SHARE = 0.33
    TEXT_KINDS = [("utf8", 0.60), ("utf8-zh", 0.22), ("gbk", 0.07), ("cp1252", 0.06), ("utf16", 0.05)]
    MAX_DEPTH = 12

    def __init__(self, out, seed, small, final=None):
        super().__init__(out, seed, final)
        self.small = small
        self.kinds = {}  # relative path -> text kind, for the content search's manifest
        self.weights = []

    def kind_of(self, rel):
        return self.kinds.get(rel)

    def write(self, rel, data, kind=None):
        super().write(rel, data)
        if kind:
            self.kinds[rel] = kind
        else:
            self.kinds.pop(rel, None)

    def make_dirs(self, count):
        rng = self.rng
        self.dirs.append("")
        depth = {"": 0}
        for name in self.TOP:
            os.makedirs(os.path.join(self.out, name), exist_ok=True)
            self.dirs.append(name)
            depth[name] = 1
        shallow = list(self.dirs)
        i = 0
        while len(self.dirs) < count:
            # Mostly anywhere (which makes deep chains), sometimes near the top.
            pool = self.dirs if rng.random() < 0.6 else shallow
            parent = rng.choice(pool)
            if depth[parent] >= self.MAX_DEPTH:
                continue
            # Now and then a wide cluster of siblings: a package cache, an
            # object store, a year of photo days.
            width = rng.randint(16, 96) if rng.random() < 0.015 else 1
            word = rng.choice(self.WORDS)
            for _ in range(width):
                i += 1
                if width > 1:
                    name = "%s-%02x%d" % (word, rng.randrange(256), i)
                elif rng.random() < 0.03:
                    name = rng.choice(self.HIDDEN)
                else:
                    name = "%s-%d" % (word, i)
                rel = os.path.join(parent, name) if parent else name
                if rel in depth:
                    continue
                os.makedirs(os.path.join(self.out, rel), exist_ok=True)
                self.dirs.append(rel)
                depth[rel] = depth[parent] + 1
                if depth[rel] <= 3:
                    shallow.append(rel)
        # Files per folder: log-normal weights give a handful to thousands;
        # a fifth of the folders hold only folders.
        self.weights = [0.0 if rng.random() < 0.2 else rng.lognormvariate(0, 1.8) for _ in self.dirs]
        self.cum = []
        total = 0.0
        for w in self.weights:
            total += w
            self.cum.append(total)

    def file_name(self, i):
        rng = self.rng
        hidden = "." if rng.random() < 0.01 else ""
        return "%s%s %d%s" % (hidden, rng.choice(self.STEMS), i, rng.choice(self.EXTS))

    def place(self, i, ext=None):
        d = self.rng.choices(self.dirs, cum_weights=self.cum)[0]
        name = self.file_name(i)
        if ext is not None:
            name = os.path.splitext(name)[0] + ext
        return os.path.join(d, name)

    def small_size(self):
        rng = self.rng
        if self.small:
            return min(int(rng.lognormvariate(math.log(700), 1.0)), 64 << 10)
        if rng.random() < 0.006:
            # Photos, songs, documents with pictures.
            return min(int(rng.lognormvariate(math.log(600 << 10), 0.9)), 64 << 20)
        return min(int(rng.lognormvariate(math.log(2500), 1.7)), 200 << 20)

    def make_text(self, i):
        rng = self.rng
        kinds, weights = zip(*self.TEXT_KINDS)
        kind = rng.choices(kinds, weights)[0]
        data = text_content(rng, kind, rng.random() < 0.01)
        if self.small and len(data) > (64 << 10):
            data = data[:64 << 10]
            if kind == "utf16":
                data = data[:len(data) & ~1]
        ext = rng.choice([".txt", ".md", ".log", ".c", ".py", ".csv", ".html"])
        rel = self.place(i, ext)
        self.write(rel, data, kind)
        self.originals.append((rel, len(data)))

    def make_big_files(self, start):
        # A few large files (disk images, videos, archives), one of them twice.
        if self.small:
            return start
        i = start
        for k in range(8):
            size = int(math.exp(self.rng.uniform(math.log(20 << 20), math.log(200 << 20))))
            data = self.content(size, i)
            self.write(self.place(i, self.rng.choice([".iso", ".mkv", ".zip", ".tar"])), data)
            i += 1
            if k == 0:
                self.write(self.place(i, ".mkv"), data)
                i += 1
        return i

    def write_manifest(self, meta):
        os.makedirs(meta, exist_ok=True)
        with open(os.path.join(meta, "manifest.json"), "w", encoding="utf-8") as f:
            json.dump(self.kinds, f, ensure_ascii=False)


class DenseCorpus(Corpus):
    """The folder-dense shape: many folders of a few files each, most of
    them deep (package trees, object stores, build outputs)."""

    PKG_WORDS = ["react", "lodash", "chalk", "debug", "ms", "semver", "glob", "minimatch", "yargs", "commander",
                 "express", "body-parser", "qs", "uuid", "async", "tslib", "rxjs", "acorn", "esbuild", "rollup",
                 "postcss", "babel-core", "webpack", "eslint", "prettier", "jest", "mocha", "axios", "ws", "inherits",
                 "safe-buffer", "string-width", "ansi-regex", "strip-ansi", "wrap-ansi", "picomatch", "micromatch",
                 "braces", "fill-range", "to-regex-range", "is-number", "kind-of", "isarray", "once", "wrappy"]
    PKG_FILES = ["index.js", "package.json", "README.md", "LICENSE", "index.d.ts", "CHANGELOG.md", "main.js"]
    TEXT_KINDS = HomeCorpus.TEXT_KINDS
    # No random copies, near copies or same-size files of the older
    # shapes: the copies here are whole packages and hard links.
    MAX_PKG_DEPTH = 14

    def __init__(self, out, seed, final=None):
        super().__init__(out, seed, final)
        self.kinds = {}
        self.packages = {}  # package name -> list of (relative file, bytes), its first copy
        self.store = []     # relative paths of the content store's files

    def kind_of(self, rel):
        return self.kinds.get(rel)

    def mkdir(self, rel):
        os.makedirs(os.path.join(self.out, rel), exist_ok=True)
        self.dirs.append(rel)

    def text(self, rel, kind=None, needle_share=0.01, small=False):
        rng = self.rng
        if kind is None:
            kinds, weights = zip(*self.TEXT_KINDS)
            kind = rng.choices(kinds, weights)[0]
        data = text_content(rng, kind, rng.random() < needle_share)
        cap = (4 << 10) if small else (256 << 10)
        if len(data) > cap:
            data = data[:cap]
            if kind == "utf16":
                data = data[:len(data) & ~1]
        self.write(rel, data)
        self.kinds[rel] = kind
        self.originals.append((rel, len(data)))
        return data

    def blob(self, rel, size):
        self.write(rel, self.content(size, self.files))
        self.originals.append((rel, size))

    def package(self, parent, depth, budget):
        """One package folder below `parent`/node_modules: its files, a lib
        folder, and packages of its own below it. Returns the files made."""
        rng = self.rng
        name = rng.choice(self.PKG_WORDS)
        if rng.random() < 0.3:
            name = "%s-%d" % (name, rng.randrange(40))
        nm = os.path.join(parent, "node_modules")
        if nm not in self._made:
            self.mkdir(nm)
            self._made.add(nm)
        rel = os.path.join(nm, name)
        if rel in self._made:
            return 0
        self._made.add(rel)
        self.mkdir(rel)
        made = 0
        known = self.packages.get(name)
        if known and rng.random() < 0.5:
            # The same version again in another place: a copy of its files.
            for sub, data in known:
                target = os.path.join(rel, sub)
                d = os.path.dirname(target)
                if d not in self._made:
                    self.mkdir(d)
                    self._made.add(d)
                self.write(target, data)
                self.kinds[target] = "utf8"
                made += 1
        else:
            files = []
            for f in rng.sample(self.PKG_FILES, rng.randint(3, 6)):
                data = self.text(os.path.join(rel, f), "utf8", small=True)
                files.append((f, data))
                made += 1
            for sub in rng.sample(["lib", "dist", "src", "test", "types"], rng.choices([1, 2], [0.7, 0.3])[0]):
                d = os.path.join(rel, sub)
                self.mkdir(d)
                self._made.add(d)
                if sub == "test" and rng.random() < 0.3:
                    continue  # an empty folder, as packages ship them
                for k in range(rng.randint(2, 8)):
                    f = os.path.join(sub, "%s%d.js" % (rng.choice(["index", "util", "core", "parse", "esm"]), k))
                    data = self.text(os.path.join(rel, f), "utf8", small=True)
                    files.append((f, data))
                    made += 1
            if name not in self.packages:
                self.packages[name] = files
        if depth < self.MAX_PKG_DEPTH and made < budget:
            # Packages of its own: most have one or two, a few none.
            for _ in range(rng.choices([0, 1, 2, 3], [0.5, 0.3, 0.12, 0.08])[0]):
                if made >= budget:
                    break
                made += self.package(rel, depth + 1, budget - made)
        return made

    def project(self, root, budget):
        """A checkout: sources, a git object store, packages, build output."""
        rng = self.rng
        self.mkdir(root)
        made = 0
        for f in ["README.md", "package.json", ".gitignore"]:
            self.text(os.path.join(root, f), "utf8")
            made += 1
        for module in range(rng.randint(2, 8)):
            d = os.path.join(root, "src", "module%d" % module)
            if module == 0:
                self.mkdir(os.path.join(root, "src"))
            self.mkdir(d)
            for k in range(rng.randint(2, 6)):
                self.text(os.path.join(d, "%s%d%s" % (rng.choice(["main", "util", "io", "net"]), k,
                                                      rng.choice([".c", ".h", ".js", ".py", ".ts"]))))
                made += 1
        git = os.path.join(root, ".git")
        for d in ["", "refs", "refs/heads", "refs/tags", "hooks", "info", "objects", "objects/pack"]:
            self.mkdir(os.path.join(git, d) if d else git)
        for f in ["HEAD", "config", "description", "refs/heads/main", "info/exclude", "hooks/pre-commit.sample",
                  "hooks/pre-push.sample"]:
            self.text(os.path.join(git, f), "utf8", needle_share=0)
            made += 1
        objects = 256 + int(rng.uniform(0.08, 0.16) * budget)
        for x in range(256):
            self.mkdir(os.path.join(git, "objects", "%02x" % x))
        for _ in range(objects):
            x = rng.randrange(256)
            self.blob(os.path.join(git, "objects", "%02x" % x, "%038x" % rng.getrandbits(152)),
                      int(rng.lognormvariate(math.log(600), 1.0)) + 20)
            made += 1
        if rng.random() < 0.5:
            # Build output: one or two files a folder, deep.
            for t in range(rng.randint(1, 4)):
                base = os.path.join(root, "build", "CMakeFiles", "target%d.dir" % t)
                for d in [os.path.join(root, "build"), os.path.join(root, "build", "CMakeFiles"), base]:
                    if d not in self._made:
                        self.mkdir(d)
                        self._made.add(d)
                for k in range(rng.randint(10, 60)):
                    d = os.path.join(base, "src", "m%d" % (k // 4), "part%d" % k)
                    for up in [os.path.join(base, "src"), os.path.dirname(d), d]:
                        if up not in self._made:
                            self.mkdir(up)
                            self._made.add(up)
                    self.blob(os.path.join(d, "unit%d.c.o" % k), int(rng.lognormvariate(math.log(12000), 1.0)))
                    made += 1
                    if rng.random() < 0.6:
                        self.text(os.path.join(d, "unit%d.c.o.d" % k), "utf8", needle_share=0, small=True)
                        made += 1
        if rng.random() < 0.3:
            # Linked from the content store, as pnpm lays packages out.
            made += self.linked_packages(root, max(10, budget // 10))
        left = max(0, budget - made)
        misses = 0
        while left > 0 and misses < 50:
            got = self.package(root, 1, min(left, rng.randint(20, 400)))
            misses = misses + 1 if got == 0 else 0  # a name taken already
            left -= got
            made += got
        return made

    def make_store(self, count):
        rng = self.rng
        base = os.path.join(".local", "share", "pnpm", "store", "v3", "files")
        for d in [".local", ".local/share", ".local/share/pnpm", ".local/share/pnpm/store",
                  ".local/share/pnpm/store/v3", base]:
            self.mkdir(d)
        for x in range(256):
            self.mkdir(os.path.join(base, "%02x" % x))
        for i in range(count):
            rel = os.path.join(base, "%02x" % rng.randrange(256), "%062x" % rng.getrandbits(248))
            if rng.random() < 0.15:
                rel += "-index.json"
            self.text(rel, "utf8", small=True)
            self.store.append(rel)
        return count

    def linked_packages(self, root, count):
        """node_modules/.pnpm/<name>@<version>/node_modules/<name>/ with
        files hard-linked from the store."""
        rng = self.rng
        made = 0
        pnpm = os.path.join(root, "node_modules", ".pnpm")
        for d in [os.path.join(root, "node_modules"), pnpm]:
            if d not in self._made:
                self.mkdir(d)
                self._made.add(d)
        while made < count and self.store:
            name = rng.choice(self.PKG_WORDS)
            top = os.path.join(pnpm, "%s@%d.%d.%d" % (name, rng.randrange(9), rng.randrange(20), rng.randrange(9)))
            if top in self._made:
                continue
            self._made.add(top)
            self.mkdir(top)
            self.mkdir(os.path.join(top, "node_modules"))
            pkg = os.path.join(top, "node_modules", name)
            self.mkdir(pkg)
            for f in rng.sample(self.PKG_FILES, rng.randint(2, 4)):
                src = rng.choice(self.store)
                os.link(os.path.join(self.out, src), os.path.join(self.out, pkg, f))
                self.kinds[os.path.join(pkg, f)] = self.kinds[src]
                self.files += 1
                made += 1
        return made

    def make_photos(self, count):
        rng = self.rng
        made = 0
        self.mkdir("Pictures")
        self.mkdir("Pictures/Camera")
        year = 2015
        while made < count:
            y = os.path.join("Pictures", "Camera", str(year))
            self.mkdir(y)
            for day in range(rng.randint(20, 60)):
                d = os.path.join(y, "%d-%02d-%02d" % (year, rng.randint(1, 12), day % 28 + 1))
                if d in self._made:
                    continue
                self._made.add(d)
                self.mkdir(d)
                for _ in range(rng.randint(1, 8)):
                    self.blob(os.path.join(d, "IMG_%04d.jpg" % (made % 10000)),
                              int(rng.lognormvariate(math.log(150 << 10), 0.6)))
                    made += 1
                if made >= count:
                    break
            year += 1
        return made

    def make_documents(self, count):
        rng = self.rng
        made = 0
        self.mkdir("Documents")
        topics = ["invoices", "thesis", "notes", "文档", "报告", "letters", "recipes", "taxes", "work", "drafts"]
        while made < count:
            d = os.path.join("Documents", rng.choice(topics), "%d" % rng.randrange(2012, 2026))
            for up in [os.path.dirname(d), d]:
                if up not in self._made:
                    self.mkdir(up)
                    self._made.add(up)
            for _ in range(rng.randint(1, 6)):
                self.text(os.path.join(d, "%s %d%s" % (rng.choice(HomeCorpus.STEMS), self.files,
                                                       rng.choice([".txt", ".md", ".csv", ".log"]))))
                made += 1
        return made

    def build(self, files):
        self.dirs.append("")
        self._made = {""}
        rng = self.rng
        made = self.make_store(files // 20)
        made += self.make_photos(files // 100)
        made += self.make_documents(files // 25)
        self.mkdir("projects")
        self.mkdir(".cache")
        n = 0
        while made < files:
            # Projects of very different sizes: a few large ones, many small.
            budget = min(files - made, int(rng.lognormvariate(math.log(3000), 1.0)) + 300)
            where = "projects" if rng.random() < 0.8 else ".cache"
            made += self.project(os.path.join(where, "proj-%d" % n), budget)
            n += 1

    def write_manifest(self, meta):
        os.makedirs(meta, exist_ok=True)
        with open(os.path.join(meta, "manifest.json"), "w", encoding="utf-8") as f:
            json.dump(self.kinds, f, ensure_ascii=False)


class SprawlCorpus(DenseCorpus):
    """The second folder-dense shape, a developer's disk of caches and
    build trees: most folders hold two files or none (package and module
    paths, object stores, build folders), a few hold a thousand and more
    sub-folders (a build's fingerprint folder; a monorepo's node_modules
    and a module cache's host folder hold hundreds), build outputs nest
    past 30 levels, and a few folders hold hundreds of files."""

    GROUPS = ["org", "com", "io", "net", "dev"]
    VENDORS = ["apache", "google", "jetbrains", "squareup", "fasterxml", "eclipse", "springframework", "netty",
               "projectlombok", "slf4j", "junit", "mockito", "reactivex", "kotlinx", "grpc", "protobuf", "android"]
    PARTS = ["core", "api", "util", "common", "runtime", "annotations", "io", "http", "json", "client", "server",
             "codec", "plugin", "test", "model", "internal", "impl", "support", "config", "tools"]
    HOSTS = ["github.com", "golang.org", "gopkg.in", "google.golang.org", "go.uber.org"]
    CRATES = ["serde", "tokio", "rand", "regex", "syn", "quote", "proc-macro2", "libc", "log", "bytes", "futures",
              "hyper", "clap", "anyhow", "thiserror", "itertools", "memchr", "once_cell", "parking_lot", "smallvec"]

    def ensure(self, rel):
        """The folder and every folder above it, each made once."""
        if rel in self._made:
            return
        up = os.path.dirname(rel)
        if up:
            self.ensure(up)
        self._made.add(rel)
        self.mkdir(rel)

    def source(self, rel, small=True):
        self.ensure(os.path.dirname(rel))
        self.text(rel, "utf8", small=small)

    def binary(self, rel, size):
        self.ensure(os.path.dirname(rel))
        self.blob(rel, size)

    def name(self, words):
        return "%s-%s" % (self.rng.choice(words), self.rng.choice(self.PARTS))

    def maven(self, base, budget):
        """A local repository: group paths of folders only, then one folder
        per artifact and one per version with its handful of files."""
        rng = self.rng
        made = 0
        while made < budget:
            group = os.path.join(base, rng.choice(self.GROUPS), rng.choice(self.VENDORS))
            for _ in range(rng.choice([0, 0, 1, 2])):
                group = os.path.join(group, rng.choice(self.PARTS))
            artifact = os.path.join(group, self.name(self.VENDORS))
            if artifact in self._made:
                continue
            for v in range(rng.choices([1, 2, 3, 5], [0.5, 0.25, 0.15, 0.1])[0]):
                version = "%d.%d.%d" % (rng.randrange(6), rng.randrange(30), v)
                d = os.path.join(artifact, version)
                stem = "%s-%s" % (os.path.basename(artifact), version)
                self.binary(os.path.join(d, stem + ".jar"), int(rng.lognormvariate(math.log(12 << 10), 1.2)))
                self.source(os.path.join(d, stem + ".pom"))
                made += 2
                if rng.random() < 0.6:
                    for f in [stem + ".jar.sha1", stem + ".pom.sha1", "_remote.repositories"]:
                        self.source(os.path.join(d, f))
                        made += 1
        return made

    def go_modules(self, base, budget):
        """A module cache: one host folder holding a folder per owner, each
        module version a tree of packages of one to three files, and the
        download cache beside it."""
        rng = self.rng
        made = 0
        while made < budget:
            host = rng.choice(self.HOSTS)
            owner = "%s%d" % (rng.choice(self.VENDORS), rng.randrange(900))
            module = "%s@v%d.%d.%d" % (rng.choice(self.PARTS), rng.randrange(3), rng.randrange(20), rng.randrange(9))
            root = os.path.join(base, host, owner, module)
            if root in self._made:
                continue
            self.source(os.path.join(root, "go.mod"))
            self.source(os.path.join(root, "LICENSE"))
            made += 2
            for _ in range(rng.randint(1, 8)):
                d = root
                for _ in range(rng.choices([1, 2, 3, 5], [0.55, 0.25, 0.15, 0.05])[0]):
                    d = os.path.join(d, rng.choice(self.PARTS))
                for k in range(rng.choices([1, 2, 5, 10, 25], [0.15, 0.15, 0.3, 0.25, 0.15])[0]):
                    self.source(os.path.join(d, "%s%d.go" % (rng.choice(self.PARTS), k)))
                    made += 1
            cache = os.path.join(base, "cache", "download", host, owner, module.split("@")[0], "@v")
            for f in [module.split("@")[1] + ".info", module.split("@")[1] + ".mod"]:
                self.source(os.path.join(cache, f))
                made += 1
        return made

    def node_packages(self, base, budget):
        """A monorepo's hoisted node_modules: up to 1,410 packages side by
        side (as many as the budget makes), each a few files and small
        folders of one or two."""
        rng = self.rng
        nm = os.path.join(base, "node_modules")
        self.ensure(nm)
        made = 0
        width = rng.randint(1000, 1410)
        for i in range(width):
            if made >= budget:
                break
            pkg = os.path.join(nm, "%s-%d" % (rng.choice(self.PKG_WORDS), i))
            for f in rng.sample(self.PKG_FILES, rng.randint(2, 6)):
                self.source(os.path.join(pkg, f))
                made += 1
            for sub in rng.sample(["lib", "dist", "esm", "cjs", "types", "bin"], rng.randint(0, 3)):
                d = os.path.join(pkg, sub)
                for _ in range(rng.randint(0, 2)):
                    d = os.path.join(d, rng.choice(["internal", "utils", "helpers", "core"]))
                for k in range(rng.choices([0, 1, 2, 8, 30], [0.1, 0.25, 0.2, 0.3, 0.15])[0]):
                    self.source(os.path.join(d, "index%d.js" % k))
                    made += 1
                self.ensure(d)
        return made

    def rust_target(self, base, budget):
        """A build folder: a fingerprint folder with a folder of two or three
        files per unit built, build-script folders, and a deps folder of
        hundreds of files."""
        rng = self.rng
        made = 0
        prof = os.path.join(base, "target", "debug")
        units = min(rng.randint(1000, 1410), max(10, budget // 3))
        for i in range(units):
            crate = "%s-%016x" % (rng.choice(self.CRATES), rng.getrandbits(64))
            fp = os.path.join(prof, ".fingerprint", crate)
            self.source(os.path.join(fp, "lib-" + crate.split("-")[0] + ".json"))
            self.binary(os.path.join(fp, "dep-lib-" + crate.split("-")[0]), rng.randint(20, 400))
            made += 2
            if rng.random() < 0.4:
                for f in ["invoked.timestamp", "output-lib-" + crate.split("-")[0]]:
                    self.source(os.path.join(fp, f))
                    made += 1
            if rng.random() < 0.15:
                out = os.path.join(prof, "build", crate, "out")
                self.source(os.path.join(prof, "build", crate, "output"))
                made += 1
                self.ensure(out)
            lib = os.path.join(prof, "deps", "lib%s" % crate.replace("-", "_"))
            self.binary(lib + ".rlib", int(rng.lognormvariate(math.log(30 << 10), 1.0)))
            self.binary(lib + ".rmeta", int(rng.lognormvariate(math.log(8 << 10), 1.0)))
            self.source(os.path.join(prof, "deps", "%s.d" % crate.replace("-", "_")))
            made += 3
        self.ensure(os.path.join(prof, "incremental"))
        return made

    def java_project(self, base, budget):
        """Sources in package folders of one or two files, and a build tree
        whose generated classes nest past 30 levels."""
        rng = self.rng
        made = 0
        self.source(os.path.join(base, "build.gradle"), small=False)
        made += 1
        pkg = ["com", "example", rng.choice(self.VENDORS)]
        roots = [os.path.join(base, "src", "main", "java"), os.path.join(base, "src", "test", "java")]
        gen = os.path.join(base, "build", "intermediates", "javac", "debug", "compileDebugJavaWithJavac", "classes")
        tmp = os.path.join(base, "build", "tmp", "kapt3", "incrementalData", "debug", "generated", "source", "kapt")
        while made < budget:
            # A package a few levels below the project's own, sometimes deep.
            depth = rng.choices([2, 4, 8, 14, 20], [0.45, 0.3, 0.15, 0.07, 0.03])[0]
            sub = pkg + [rng.choice(self.PARTS) for _ in range(rng.randint(1, depth))]
            for where in [rng.choice(roots), gen] + ([tmp] if rng.random() < 0.3 else []):
                d = os.path.join(where, *sub)
                for k in range(rng.choices([0, 1, 2, 6, 14, 45], [0.05, 0.12, 0.13, 0.3, 0.25, 0.15])[0]):
                    cls = "%s%d" % (rng.choice(self.PARTS).capitalize(), k)
                    if where == gen:
                        self.binary(os.path.join(d, cls + ".class"), int(rng.lognormvariate(math.log(3000), 0.8)))
                    else:
                        self.source(os.path.join(d, cls + ".java"), small=False)
                    made += 1
                self.ensure(d)
        return made

    def python_env(self, base, budget):
        """A virtual environment: packages of small modules, each folder
        with its __pycache__ of one compiled file per module."""
        rng = self.rng
        site = os.path.join(base, ".venv", "lib", "python3.11", "site-packages")
        made = 0
        tops = 0
        while made < budget:
            top = os.path.join(site, "%s_%s" % (rng.choice(self.PARTS), rng.choice(self.PARTS)))
            if top in self._made:
                # Every name taken: the environment is as full as it gets.
                if tops == len(self.PARTS) ** 2:
                    break
                continue
            tops += 1
            folders = [top]
            for _ in range(rng.randint(0, 6)):
                folders.append(os.path.join(rng.choice(folders), rng.choice(self.PARTS)))
            for d in folders:
                if d in self._made:
                    continue
                for k in range(rng.choices([1, 2, 3, 8, 20], [0.3, 0.3, 0.15, 0.15, 0.1])[0]):
                    mod = "__init__" if k == 0 else "%s%d" % (rng.choice(self.PARTS), k)
                    self.source(os.path.join(d, mod + ".py"))
                    self.binary(os.path.join(d, "__pycache__", mod + ".cpython-311.pyc"), rng.randint(200, 9000))
                    made += 2
            dist = top + "-%d.%d.dist-info" % (rng.randrange(5), rng.randrange(30))
            for f in ["METADATA", "RECORD", "WHEEL"]:
                self.source(os.path.join(dist, f))
                made += 1
        return made

    def repository(self, root, budget):
        """A checkout with its object store, then what it builds."""
        rng = self.rng
        self.ensure(root)
        made = 0
        for f in ["README.md", ".gitignore"]:
            self.text(os.path.join(root, f), "utf8")
            made += 1
        objects = os.path.join(root, ".git", "objects")
        for x in range(256):
            self.ensure(os.path.join(objects, "%02x" % x))
        for f in ["HEAD", "config", "description"]:
            self.text(os.path.join(root, ".git", f), "utf8", needle_share=0)
            made += 1
        for _ in range(int(rng.uniform(0.1, 0.25) * budget)):
            self.blob(os.path.join(objects, "%02x" % rng.randrange(256), "%038x" % rng.getrandbits(152)),
                      int(rng.lognormvariate(math.log(600), 1.0)) + 20)
            made += 1
        kind = rng.choices(["java", "rust", "node", "python"], [0.4, 0.25, 0.2, 0.15])[0]
        left = budget - made
        if kind == "java":
            made += self.java_project(root, left)
        elif kind == "rust":
            for k in range(rng.randint(2, 30)):
                made += 1
                self.source(os.path.join(root, "src", "mod%d.rs" % k), small=False)
            made += self.rust_target(root, left)
        elif kind == "node":
            made += self.node_packages(root, left)
        else:
            made += self.python_env(root, left)
        return made

    def build(self, files):
        self.dirs.append("")
        self._made = {""}
        rng = self.rng
        made = self.make_documents(files // 40)
        made += self.maven(os.path.join(".m2", "repository"), files // 8)
        made += self.go_modules(os.path.join("go", "pkg", "mod"), files // 8)
        n = 0
        while made < files:
            budget = min(files - made, int(rng.lognormvariate(math.log(4000), 0.8)) + 500)
            made += self.repository(os.path.join("projects" if rng.random() < 0.85 else "work", "repo-%d" % n),
                                    budget)
            n += 1


SHAPES = ("flat", "deep", "deep-small", "dense", "sprawl")


def default_files(shape):
    return {"flat": 110000, "dense": 314000, "sprawl": 320000}.get(shape, 150000)


def estimate(shape, files, min_mb):
    """(files, bytes) a corpus of this shape will roughly take on disk."""
    if shape == "flat":
        return files, max(min_mb << 20, files * 16 << 10)
    if shape == "deep-small":
        return files, files * (4 << 10)
    if shape in ("dense", "sprawl"):
        return files, files * (5 << 10)
    return files, files * (20 << 10) + (700 << 20)


def make(out, shape, seed, files, min_mb):
    """Writes the corpus under OUT.part and renames it to OUT once whole, so
    a run that breaks off leaves nothing that passes for a corpus."""
    out = os.path.abspath(out)
    part = out + ".part"
    for p in (out, part, out + ".meta"):
        if os.path.lexists(p):
            shutil.rmtree(p)
    os.makedirs(part)
    if shape == "flat":
        c = Corpus(part, seed, out)
        c.make_dirs(max(10, files // 40))
        n = c.make_files(files)
        c.make_big_files(min_mb << 20, n)
    elif shape == "dense":
        c = DenseCorpus(part, seed, out)
        c.build(files)
    elif shape == "sprawl":
        c = SprawlCorpus(part, seed, out)
        c.build(files)
    else:
        c = HomeCorpus(part, seed, shape == "deep-small", out)
        c.make_dirs(max(20, files // 14))
        n = c.make_files(files)
        c.make_big_files(n)
    links = c.make_links(max(5, files // 500))
    junk = c.make_junk(max(20, files // 100), seed)
    if shape != "flat":
        c.write_manifest(out + ".meta")
    os.rename(part, out)
    print("corpus: %s: %s, %d files, %.1f MiB, %d folders, %d links, %d junk (seed %d)"
          % (out, shape, c.files, c.bytes / (1 << 20), len(c.dirs), links, junk, seed))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--shape", choices=SHAPES, default="flat")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--files", type=int,
                    help="default: 110000 (flat), 150000 (deep shapes), 314000 (dense), 320000 (sprawl)")
    ap.add_argument("--min-mb", type=int, default=1200, help="flat: grow with big files up to this size")
    args = ap.parse_args()
    make(args.out, args.shape, args.seed, args.files or default_files(args.shape), args.min_mb)


if __name__ == "__main__":
    sys.exit(main())
