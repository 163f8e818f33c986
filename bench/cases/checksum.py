"""Checksums of every regular file of the shared corpus with BLAKE3: ours
against b3sum run as 8 processes at once over the same files (xargs -P8),
1,000 files a process. Each of xargs' process slots appends to a file of
its own, so lines of processes running at once never mix.

The sibling cases reuse what is here: checksum_sha256 (sha256sum the same
way), checksum_verify and checksum_verify_b3 (checking a saved list with
sha256sum -c and b3sum -c).
"""

import json
import os

from run import Command, read_final

APT = ["b3sum", "coreutils", "findutils"]


def data(ctx):
    return ctx.corpus()


def regular_files(root):
    """Every regular file below root, links not followed, in path order."""
    out = []
    for folder, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path) and os.path.isfile(path):
                out.append(path)
    out.sort()
    return out


def file_list(ctx, root):
    """The corpus's files as a NUL-separated list for xargs, made once."""
    paths = regular_files(root)
    listing = ctx.path("files.0")
    with open(listing, "wb") as f:
        f.write(b"".join(os.fsencode(p) + b"\0" for p in paths))
    return paths, listing


def ours_hash(ctx, paths, algo):
    args = ctx.path("hash-args.json")
    with open(args, "w", encoding="utf-8") as f:
        json.dump({"paths": paths, "algo": algo}, f, ensure_ascii=False)
    cmd = ctx.ours("hash_start", {})
    cmd.argv[-1] = "@" + args
    cmd.result = ours_rows
    return cmd


def ours_rows(out):
    return {r["path"]: r["hash"] for r in read_final(out)["payload"]["rows"] if not r["err"]}


def parallel(ctx, listing, tool, prefix):
    """tool over the listed files, 8 processes at once; each slot's lines in
    prefix.SLOT."""
    for name in os.listdir(ctx.work):
        if name.startswith(os.path.basename(prefix) + "."):
            os.remove(os.path.join(ctx.work, name))
    argv = ["xargs", "-a", listing, "-0", "-P8", "-n", "1000", "--process-slot-var=SLOT",
            "sh", "-c", 'exec %s -- "$@" >> "$0.$SLOT"' % tool, prefix]
    return Command(argv, "xargs.out", lambda _: sum_lines(ctx.work, prefix))


def sum_lines(work, prefix):
    """digest  path lines of every slot's file."""
    out = {}
    base = os.path.basename(prefix) + "."
    for name in os.listdir(work):
        if name.startswith(base):
            with open(os.path.join(work, name), encoding="utf-8", errors="surrogateescape") as f:
                for line in f:
                    digest, path = line.rstrip("\n").split("  ", 1)
                    out[path] = digest
    return out


def commands(ctx, root):
    paths, listing = file_list(ctx, root)
    return {
        "ours": ours_hash(ctx, paths, "blake3"),
        "b3sum": parallel(ctx, listing, "b3sum", ctx.path("b3sum")),
    }


def same(ours, peer):
    return ours == peer
