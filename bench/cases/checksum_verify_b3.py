"""Checking a saved BLAKE3 list of the shared corpus: ours against b3sum -c
(see checksum_verify.py). The list's digests have 64 digits, as the view
writes BLAKE3 lists."""

from cases import checksum_verify

APT = checksum_verify.APT
data = checksum_verify.data
same = checksum_verify.same


def commands(ctx, root):
    return checksum_verify.verify_commands(ctx, root, "b3sum")
