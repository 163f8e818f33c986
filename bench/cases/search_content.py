"""Search by content (search_start with a substring) against ripgrep on a
corpus of text files of our own, made reproducibly on first use.

The shared corpus holds random bytes, which no text search would be timed
on, so this case writes bench/corpus-search-SEED: 100,000 files in
nested folders (some hidden, some with Chinese names), most of them UTF-8
text in English or Chinese, and some that are not: GBK, windows-1252,
UTF-16LE with a byte-order mark, and binary files. One word (the
needle) is written into a few percent of the files, in varying letter
case, in every kind. A manifest beside the corpus (corpus-search-SEED.meta)
says which kind each file is.

rg -uuu -i -F -l: hidden and ignored files too, binary files searched
too, letter case ignored, the needle as a literal, one line per file with
a match. Both read the whole tree, so the UTF-8 text files must give the
same set; on the others the two differ by design: ripgrep finds the word
in the UTF-16 files (it decodes them by their mark) and in the binary
files (it searches raw bytes); we skip both (a zero byte makes a file
no text). In GBK and windows-1252 files the ASCII needle stays ASCII, so
both find it there.
"""

import json
import math
import os
import random
import shutil

from run import Command

APT = ["ripgrep"]

NEEDLE = "timeout"
FILES = 100000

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
DIRS = ["src", "docs", "notes", "logs", "backup", "old", "work", "tmp", "data", "文档", "笔记", "新建文件夹",
        "my files", "2021", "2022", "archive", "project", "assets", "build", "lib", "test"]
HIDDEN = [".git", ".cache", ".config", ".local"]
# (kind, share of the files)
KINDS = [("utf8", 0.62), ("utf8-zh", 0.23), ("gbk", 0.05), ("cp1252", 0.03), ("utf16", 0.02), ("binary", 0.05)]


def _line(rng, kind):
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


def _text(rng, kind, with_needle):
    lines = max(1, int(rng.lognormvariate(math.log(40), 1.2)))
    lines = min(lines, 20000)
    out = [_line(rng, kind) for _ in range(lines)]
    if with_needle:
        at = rng.randrange(lines)
        word = rng.choice([NEEDLE, NEEDLE.upper(), NEEDLE.capitalize()])
        out[at] = "%s %s %s" % (out[at][:20], word, out[at][20:])
    return "\n".join(out) + ("\n" if rng.random() < 0.8 else "")


def _content(rng, kind, with_needle):
    if kind == "binary":
        size = max(16, int(rng.lognormvariate(math.log(3000), 1.2)))
        data = bytearray(rng.randbytes(size))
        data[rng.randrange(size)] = 0
        if with_needle:
            at = rng.randrange(size)
            data[at:at] = NEEDLE.encode()
        return bytes(data)
    text = _text(rng, kind, with_needle)
    if kind == "gbk":
        return text.encode("gbk")
    if kind == "cp1252":
        return text.encode("cp1252")
    if kind == "utf16":
        return text.encode("utf-16")  # little-endian with its mark
    return text.encode("utf-8")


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
            f.write(_content(rng, kind, rng.random() < 0.03))
        manifest[rel] = kind
    os.makedirs(root + ".meta", exist_ok=True)
    with open(_manifest(root), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False)
    os.rename(tmp, root)


def data(ctx):
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    root = os.path.join(here, "corpus-search-%d" % ctx.args.seed)
    if not os.path.isdir(root):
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
        "rg": Command(["rg", "-uuu", "-i", "-F", "-l", NEEDLE, root], "rg.txt", lambda out: by_kind(lines(out))),
    }


def same(ours, peer):
    # The UTF-8 text files; the docstring says how the others differ.
    for kind, _ in KINDS:
        print("  %-8s files found: ours %d, peer %d, in both %d"
              % (kind, len(ours[kind]), len(peer[kind]), len(ours[kind] & peer[kind])))
    return all(ours[kind] == peer[kind] for kind in ("utf8", "utf8-zh"))
