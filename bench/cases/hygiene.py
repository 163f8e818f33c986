"""Filename check (hygiene_start) against `fd -u -t f` on the shared corpus.

Both walk the whole corpus, hidden entries included, links not followed,
and look at regular files only: fd lists them, ours checks each name and
path. Their results are not comparable (fd answers names, ours findings),
so only the times and the memory are.
"""

import shutil

from run import Command, read_final

APT = ["fd-find"]
FD = shutil.which("fdfind") or "fd"


def data(ctx):
    return ctx.corpus()


def ours_findings(out):
    last = read_final(out)
    if last.get("event") != "hygiene-done":
        raise RuntimeError("no hygiene-done event in %s" % out)
    return len(last["payload"]["issues"])


def commands(ctx, root):
    ours = ctx.ours("hygiene_start", {"dir": root, "skipHidden": False})
    ours.result = ours_findings
    return {
        "ours": ours,
        "fd": Command([FD, "-u", "-t", "f", ".", root], "fd.txt"),
    }
