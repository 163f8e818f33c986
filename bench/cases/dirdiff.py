"""Folder comparison against rsync's dry run and diff -rq: the shared corpus
on the left, on the right a copy of it (times kept) in which some files
changed in content only, some in size, some were removed and some added,
with one folder removed and one added.

Our comparison runs twice: by size ("ours", against rsync -rn) and by
content ("ours-content", against rsync -rnc and diff -rq). The peers are
told what our comparison does: rsync compares by size alone (--size-only)
where we do, and neither peer follows links (rsync -r without -l skips
them; diff --no-dereference compares them as links, and the copy's links
are the same as the corpus's). A folder only on one side is reported by
diff with its top alone, so the results are compared as the topmost
entries of each one-sided list together with the changed files.
"""

import os
import random
import shutil
import subprocess

from run import Command, read_final

APT = ["rsync", "diffutils"]

# How many files of each kind the copy changes.
CHANGES = 300


def make_right(left, right, seed):
    tmp = right + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    # A real copy of every byte: hard links or reflinks would let a
    # comparison find the same file on both sides without reading it.
    subprocess.run(["cp", "-a", "--reflink=never", left, tmp], check=True)
    rng = random.Random(seed)
    files, dirs = [], []
    for base, subdirs, names in os.walk(tmp):
        subdirs.sort()
        for n in sorted(names):
            p = os.path.join(base, n)
            if not os.path.islink(p) and os.path.isfile(p):
                files.append(p)
        dirs.extend(os.path.join(base, d) for d in subdirs if not os.path.islink(os.path.join(base, d)))
    picked = rng.sample(files, 3 * CHANGES)
    same_size = [p for p in picked[:CHANGES] if os.path.getsize(p) > 0]
    for p in same_size:
        # One byte flipped somewhere: only a comparison of content finds it.
        with open(p, "r+b") as f:
            size = os.path.getsize(p)
            at = rng.randrange(size)
            f.seek(at)
            b = f.read(1)
            f.seek(at)
            f.write(bytes([b[0] ^ 0x5A]))
    for p in picked[CHANGES:2 * CHANGES]:
        with open(p, "ab") as f:
            f.write(b"appended")
    for p in picked[2 * CHANGES:]:
        os.remove(p)
    for i in range(CHANGES):
        d = rng.choice(dirs)
        with open(os.path.join(d, "added %d.txt" % i), "wb") as f:
            f.write(rng.randbytes(rng.randrange(1, 20000)))
    # A folder removed (one without links below it, so that no link that
    # points into it matters), and a new folder with a few files.
    leaves = [d for d in dirs if not any(os.path.islink(os.path.join(d, n)) or os.path.isdir(os.path.join(d, n))
                                         for n in os.listdir(d))]
    shutil.rmtree(rng.choice(leaves))
    os.makedirs(os.path.join(tmp, "new folder", "inner"))
    for i in range(10):
        with open(os.path.join(tmp, "new folder", "inner", "n%d" % i), "wb") as f:
            f.write(rng.randbytes(1000 + i))
    os.rename(tmp, right)


def _size_of(root):
    total = 0
    for base, _, names in os.walk(root):
        for n in names:
            try:
                total += os.lstat(os.path.join(base, n)).st_size
            except OSError:
                pass
    return total


def data(ctx):
    left = ctx.corpus()
    right = ctx.cache("diff-right-" + ctx.tag()) if not ctx.args.corpus else left + "-diff-right"
    if not os.path.isdir(right):
        ctx.announce("a changed copy of the corpus", right, ctx.args.files, _size_of(left))
        make_right(left, right, ctx.args.seed)
    # Names are UTF-8; the peers print them unescaped in this locale.
    os.environ["LC_ALL"] = "C.UTF-8"
    return left, right


def tops(paths):
    """The entries of a one-sided list that no other entry of it holds."""
    paths = set(paths)
    return {p for p in paths if not any(p.startswith(q + "/") for q in _parents(p) if q in paths)}


def _parents(p):
    parts = p.split("/")
    return ["/".join(parts[:i]) for i in range(1, len(parts))]


def ours_result(out):
    last = read_final(out)
    if last.get("event") != "diff-done":
        raise RuntimeError("no diff-done event in %s" % out)
    r = last["payload"]["report"]
    return (frozenset(tops(e["path"] for e in r["onlyLeft"])), frozenset(tops(e["path"] for e in r["onlyRight"])),
            frozenset(e["path"] for e in r["changed"]))


def rsync_result(right):
    def read(out):
        return _rsync_lists(out, right)
    return read


def _rsync_lists(out, right):
    # --itemize-changes: eleven columns of flags, a blank, the path (a
    # folder's with "/" after it); "*deleting" for what only the right has.
    # Links are no entries to rsync -r, so with --delete it would remove
    # the right side's: those are left out, as our comparison has no links.
    only_left, only_right, changed = [], [], []
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            if len(line) < 13 or line[11] != " ":
                continue
            flags, path = line[:11], line[12:].rstrip("/")
            if flags.startswith("*deleting"):
                if not os.path.islink(os.path.join(right, path)):
                    only_right.append(path)
            elif flags[2:] == "+++++++++":
                only_left.append(path)
            elif flags[1] == "f":
                changed.append(path)
    return frozenset(tops(only_left)), frozenset(tops(only_right)), frozenset(changed)


def diff_result(left, right):
    def read(out):
        only_left, only_right, changed = [], [], []
        with open(out, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                line = line.rstrip("\n")
                if line.startswith("Only in "):
                    where, name = line[len("Only in "):].split(": ", 1)
                    side, root = (only_left, left) if where == left or where.startswith(left + "/") else (only_right, right)
                    rel = os.path.relpath(os.path.join(where, name), root)
                    side.append(rel)
                elif line.startswith("Files ") and line.endswith(" differ"):
                    a = line[len("Files "):-len(" differ")].split(" and " + right + "/", 1)[0]
                    changed.append(os.path.relpath(a, left))
        return frozenset(only_left), frozenset(only_right), frozenset(changed)
    return read


def commands(ctx, sides):
    left, right = sides
    size = ctx.ours("diff_start", {"left": left, "right": right, "compareContent": False}, "ours.jsonl")
    size.result = ours_result
    content = ctx.ours("diff_start", {"left": left, "right": right, "compareContent": True}, "ours-content.jsonl")
    content.result = ours_result
    rsync = ["rsync", "-rn", "--delete", "--itemize-changes", "-8"]
    return {
        "ours": size,
        "ours-content": content,
        "rsync": Command(rsync + ["--size-only", left + "/", right + "/"], "rsync.txt", rsync_result(right)),
        "rsync-c": Command(rsync + ["-c", left + "/", right + "/"], "rsync-c.txt", rsync_result(right),
                           ours="ours-content"),
        "diff": Command(["diff", "-rq", "--no-dereference", left, right], "diff.txt", diff_result(left, right),
                        ours="ours-content"),
    }


def same(ours, peer):
    return ours == peer
