#!/usr/bin/env python3
"""Times one tool of ours against its command-line peers on the same data.

    bench/setup.sh                      # once: GNU time and every case's peers
    bench/run.py TOOL [--shape flat|deep|deep-small|dense|sprawl] [--runs 5] [--taskset 0] [--peers a,b]
                      [--corpus DIR] [--seed N] [--files N] [--min-mb N]
    bench/run.py TOOL --growth          # 150,000 against 1,000,000 small files
    bench/run.py TOOL --shape dense --growth   # 314,000 files against four times as many
    bench/run.py TOOL --shape sprawl --growth  # 320,000 files against four times as many

TOOL names a case module, bench/cases/TOOL.py. Every command runs on the
same data with warm caches (one untimed round first), several rounds, one
run of each per round so that a busy moment of the machine hits all alike.
Printed per command: the median, fastest and slowest wall time, the ratio
ours/peer of the medians, the peak resident memory (GNU time, in the
untimed first and last rounds), and whether
its result is exactly ours (where the case can tell).

A case module defines:
    APT          Debian packages of its peers (bench/setup.sh installs them)
    data(ctx)    the folder (or anything) the commands work on; ctx.corpus()
                 gives the shared corpus, ctx.work a scratch folder
    commands(ctx, data)
                 {name: Command}, "ours" first; a Command holds the argv,
                 where its standard output goes, and how to read its result
    same(ours, peer)
                 optional: True when a peer's result equals ours
    report(results)
                 optional: prints what the case can tell of the results
                 beyond equality ({name: result})
The shared corpus is bench/make_corpus.py's in the shape asked for (flat:
many files per folder; deep: shaped like a real home folder; deep-small:
the deep shape with small files only; dense: folder-dense, a developer's
home folder of package trees and object stores with about 3.7 files a
folder; sprawl: folder-dense in the other way, caches and build trees
where most folders hold two files or none, a few hold a thousand and more
sub-folders and folders nest past 30 levels), made on first use in the
cache folder ($XDG_CACHE_HOME/ordalis-bench, else ~/.cache/ordalis-bench,
or --cache), never inside the checkout; the runner says where and how
much before it writes one. A figure holds only if it holds on flat, deep,
dense and sprawl.

--growth runs the case on deep-small corpora of 150,000 and 1,000,000
files (with --shape dense or sprawl: on corpora of that shape of --files
and four times as many) and prints how each command's median time and
peak memory grow.
"""

import argparse
import importlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import make_corpus  # noqa: E402


class Command:
    """One command to time: `argv`, its standard output to `stdout` (a file
    name in the scratch folder, or None for /dev/null), and `result`, a
    function of that file's path giving a value to compare (or None).
    `ours` names the command of ours that a peer is measured and compared
    against, where a case runs ours in more than one way (names of ours
    start with "ours")."""

    def __init__(self, argv, stdout=None, result=None, cwd=None, ours="ours"):
        self.argv = argv
        self.stdout = stdout
        self.result = result
        self.cwd = cwd
        self.ours = ours


def cache_root(args):
    if args.cache:
        return os.path.abspath(args.cache)
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "ordalis-bench")


class Context:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.invoke = os.path.abspath(args.invoke)
        self.shape = args.shape

    def cache(self, name):
        """A path in the cache folder for data a case makes itself."""
        root = cache_root(self.args)
        os.makedirs(root, exist_ok=True)
        return os.path.join(root, name)

    def tag(self):
        """Names the corpus: what a case derives from it is named after it."""
        a = self.args
        if a.shape == "flat":
            return "flat-%d-%d-%d" % (a.seed, a.files, a.min_mb)
        return "%s-%d-%d" % (a.shape, a.seed, a.files)

    def announce(self, what, path, files, size):
        print("writing %s to %s: about %d files, %.1f GiB" % (what, path, files, size / (1 << 30)),
              file=sys.stderr, flush=True)

    def corpus(self):
        a = self.args
        root = os.path.abspath(a.corpus) if a.corpus else self.cache("corpus-" + self.tag())
        if not os.path.isdir(root):
            files, size = make_corpus.estimate(a.shape, a.files, a.min_mb)
            self.announce("the %s corpus" % a.shape, root, files, size)
            subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), root, "--shape", a.shape,
                            "--seed", str(a.seed), "--files", str(a.files), "--min-mb", str(a.min_mb)], check=True)
        return root

    def ours(self, command, args, out="ours.jsonl"):
        """ordalis-invoke running one command with its JSON arguments."""
        return Command([self.invoke, command, json.dumps(args, ensure_ascii=False)], out, read_final)

    def path(self, name):
        return os.path.join(self.work, name)


def read_final(out):
    """The last JSON line of ordalis-invoke's output: a job's final event,
    or the answer of a command without a job."""
    last = None
    with open(out, encoding="utf-8") as f:
        for line in f:
            last = json.loads(line)
    if last is None:
        raise RuntimeError("no output in %s" % out)
    return last


def run_once(cmd, work, timed):
    """One run: its wall time when `timed`, else its peak resident memory
    (KiB) as GNU time reads it. A timed run is the runner's own child: a
    process in between (GNU time, a shell) made a command of many threads
    run 20-45 ms longer than when a shell starts it, by an amount that
    differed from command to command. A run for memory goes through GNU
    time: a child of the runner itself would count the runner's own memory
    as its peak (the kernel keeps the larger of the two across exec)."""
    target = os.path.join(work, cmd.stdout) if cmd.stdout else os.devnull
    stats = os.path.join(work, "time.txt")
    argv = cmd.argv if timed else ["/usr/bin/time", "-v", "-o", stats] + cmd.argv
    with open(target, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, cwd=cmd.cwd or work)
        wall = time.perf_counter() - start
    # Several peers exit 1 when they find nothing (jdupes, fdupes, diff).
    if proc.returncode not in (0, 1):
        raise RuntimeError("%s exited with %d" % (cmd.argv[0], proc.returncode))
    if timed:
        return wall
    with open(stats) as f:
        for line in f:
            if "Maximum resident set size" in line:
                return int(line.rsplit(":", 1)[1])
    return 0


def case_names():
    return sorted(f[:-3] for f in os.listdir(os.path.join(HERE, "cases")) if f.endswith(".py") and f != "__init__.py")


def measure(args, case):
    """Times every command of the case; {name: (walls, peaks)}, the table
    of commands, the results and what the data was."""
    work = tempfile.mkdtemp(prefix="ordalis-bench-")
    try:
        ctx = Context(args, work)
        data = case.data(ctx)
        table = case.commands(ctx, data)
        wanted = [n for n in table if n.startswith("ours") or not args.peers or n in args.peers.split(",")]
        for n in wanted:
            if not n.startswith("ours") and not shutil.which(table[n].argv[0]):
                sys.exit("%s is not installed: run bench/setup.sh" % table[n].argv[0])
        if args.taskset:
            for n in wanted:
                table[n].argv = ["taskset", "-c", args.taskset] + table[n].argv
        walls = {n: [] for n in wanted}
        peaks = {n: [] for n in wanted}
        # The first round warms the caches, the first and the last give
        # the peak memory, the rounds between are timed.
        for round_no in range(args.runs + 2):
            timed = 0 < round_no <= args.runs
            for n in wanted:
                got = run_once(table[n], work, timed)
                (walls if timed else peaks)[n].append(got)
        results = {}
        for n in wanted:
            cmd = table[n]
            if cmd.result and cmd.stdout:
                results[n] = cmd.result(os.path.join(work, cmd.stdout))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return wanted, table, walls, peaks, results, data


def print_table(args, case, measured):
    wanted, table, walls, peaks, results, data = measured
    print("%s on %s (%s); %d cores; load %s; %d timed runs each, warm caches%s"
          % (args.tool, data, args.shape, os.cpu_count(), " ".join("%.1f" % l for l in os.getloadavg()), args.runs,
             "; taskset -c " + args.taskset if args.taskset else ""))
    print("%-12s %9s %9s %9s %10s %10s %s" % ("command", "median s", "min s", "max s", "ours/peer", "peak MiB",
                                              "same result"))
    failed = False
    same = getattr(case, "same", None)
    for n in wanted:
        med = statistics.median(walls[n])
        mine = table[n].ours
        peer = not n.startswith("ours")
        ratio = "%.2f" % (statistics.median(walls[mine]) / med) if peer else "-"
        verdict = "-"
        if peer and same and n in results and mine in results:
            ok = same(results[mine], results[n])
            verdict = "yes" if ok else "NO"
            failed = failed or not ok
        print("%-12s %9.3f %9.3f %9.3f %10s %10.1f %s" % (n, med, min(walls[n]), max(walls[n]), ratio,
                                                         max(peaks[n]) / 1024, verdict))
    report = getattr(case, "report", None)
    if report:
        report(results)
    return failed


GROWTH_FILES = (150000, 1000000)


def growth(args, case):
    """The case at two sizes of the deep-small corpus (or of a folder-dense
    one, its size and four times that): how time and peak memory grow with
    the number of files."""
    if args.shape in ("dense", "sprawl"):
        sizes = (args.files, 4 * args.files)
    else:
        args.shape = "deep-small"
        sizes = GROWTH_FILES
    rows = []
    failed = False
    for files in sizes:
        args.files = files
        measured = measure(args, case)
        failed = print_table(args, case, measured) or failed
        rows.append(measured)
    small, large = rows
    print("growth from %d to %d files (%.1f times the files)" % (sizes[0], sizes[1], sizes[1] / sizes[0]))
    print("%-12s %9s %9s %8s %10s %10s %8s" % ("command", "time s", "time s", "growth", "peak MiB", "peak MiB",
                                              "growth"))
    for n in small[0]:
        if n not in large[0]:
            continue
        t0, t1 = statistics.median(small[2][n]), statistics.median(large[2][n])
        p0, p1 = max(small[3][n]) / 1024, max(large[3][n]) / 1024
        print("%-12s %9.3f %9.3f %8.2f %10.1f %10.1f %8.2f" % (n, t0, t1, t1 / t0, p0, p1, p1 / p0))
    return failed


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tool", help="a case in bench/cases: " + ", ".join(case_names()))
    ap.add_argument("--shape", choices=make_corpus.SHAPES, default="flat", help="the shared corpus's shape")
    ap.add_argument("--corpus", help="the shared corpus (default: made in the cache folder when missing)")
    ap.add_argument("--cache", help="where corpora are made (default: $XDG_CACHE_HOME/ordalis-bench)")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--files", type=int,
                    help="default: 110000 (flat), 150000 (deep shapes), 314000 (dense), 320000 (sprawl)")
    ap.add_argument("--min-mb", type=int, default=1200, help="flat: grow with big files up to this size")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--invoke", default=os.path.join(REPO, "build", "ordalis-invoke"))
    ap.add_argument("--peers", help="only these commands besides ours, comma-separated")
    ap.add_argument("--taskset", help="CPU list for every command (taskset -c), e.g. 0 for one core")
    ap.add_argument("--growth", action="store_true",
                    help="deep-small at 150,000 and 1,000,000 files; with --shape dense or sprawl, --files and "
                         "4 x --files")
    args = ap.parse_args()
    if args.tool not in case_names():
        print("no case %r; the known ones: %s" % (args.tool, ", ".join(case_names())), file=sys.stderr)
        return 2
    if args.files is None:
        args.files = make_corpus.default_files(args.shape)

    case = importlib.import_module("cases." + args.tool)
    if not os.access(args.invoke, os.X_OK):
        sys.exit("no %s: build the project first (scripts/run.sh or cmake --build)" % args.invoke)
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time is not installed: run bench/setup.sh")
    if args.growth:
        return 1 if growth(args, case) else 0
    return 1 if print_table(args, case, measure(args, case)) else 0


if __name__ == "__main__":
    sys.exit(main())
