"""Checking a saved SHA-256 list of every regular file of the shared corpus
(digest, two spaces, absolute path: a form both read): ours against
sha256sum -c. The list is written once, untimed, by sha256sum itself.
checksum_verify_b3 does the same with a BLAKE3 list and b3sum -c."""

import subprocess

from cases import checksum
from run import Command, read_final

APT = checksum.APT
data = checksum.data


def saved_list(ctx, root, tool):
    paths, listing = checksum.file_list(ctx, root)
    sums = ctx.path(tool + "-SUMS.txt")
    with open(sums, "wb") as out:
        subprocess.run(["xargs", "-a", listing, "-0", "-n", "1000", tool, "--"], stdout=out, check=True)
    return sums


def ours_ok(out):
    return {r["path"] for r in read_final(out)["payload"]["rows"] if r["ok"]}


def peer_ok(out):
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        return {line[:-len(": OK\n")] for line in f if line.endswith(": OK\n")}


def verify_commands(ctx, root, tool):
    sums = saved_list(ctx, root, tool)
    ours = ctx.ours("verify_checksums_start", {"checksumsPath": sums})
    ours.result = ours_ok
    return {"ours": ours, tool: Command([tool, "-c", sums], tool + ".out", peer_ok)}


def commands(ctx, root):
    return verify_commands(ctx, root, "sha256sum")


def same(ours, peer):
    return ours == peer and len(ours) > 0
