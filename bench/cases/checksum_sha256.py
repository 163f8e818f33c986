"""Checksums of every regular file of the shared corpus with SHA-256: ours
against sha256sum as 8 processes at once (see checksum.py)."""

from cases import checksum

APT = checksum.APT
data = checksum.data
same = checksum.same


def commands(ctx, root):
    paths, listing = checksum.file_list(ctx, root)
    return {
        "ours": checksum.ours_hash(ctx, paths, "sha256"),
        "sha256sum": checksum.parallel(ctx, listing, "sha256sum", ctx.path("sha256sum")),
    }
