#!/usr/bin/env python3
"""Times one tool of ours against its command-line peers on the same data.

    bench/setup.sh                      # once: GNU time and every case's peers
    bench/run.py TOOL [--runs 5] [--corpus DIR] [--seed N] [--files N] [--min-mb N] [--peers a,b]

TOOL names a case module, bench/cases/TOOL.py. Every command runs on the
same data with warm caches (one untimed round first), several rounds, one
run of each per round so that a busy moment of the machine hits all alike.
Printed per command: the median, fastest and slowest wall time, the ratio
ours/peer of the medians, the peak resident memory (GNU time), and whether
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
The shared corpus is bench/make_corpus.py's, made on first use.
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


class Context:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.invoke = os.path.abspath(args.invoke)

    def corpus(self):
        root = os.path.abspath(self.args.corpus or os.path.join(HERE, "corpus-%d" % self.args.seed))
        if not os.path.isdir(root):
            subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), root, "--seed",
                            str(self.args.seed), "--files", str(self.args.files), "--min-mb",
                            str(self.args.min_mb)], check=True)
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


def run_once(cmd, work):
    stats = os.path.join(work, "time.txt")
    target = os.path.join(work, cmd.stdout) if cmd.stdout else os.devnull
    with open(target, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-v", "-o", stats] + cmd.argv, stdout=out,
                              stderr=subprocess.DEVNULL, cwd=cmd.cwd or work)
        wall = time.perf_counter() - start
    # Several peers exit 1 when they find nothing (jdupes, fdupes, diff).
    if proc.returncode not in (0, 1):
        raise RuntimeError("%s exited with %d" % (cmd.argv[0], proc.returncode))
    peak_kb = 0
    with open(stats) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak_kb = int(line.rsplit(":", 1)[1])
    return wall, peak_kb


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("tool", help="a case in bench/cases: " + ", ".join(
        sorted(f[:-3] for f in os.listdir(os.path.join(HERE, "cases")) if f.endswith(".py") and f != "__init__.py")))
    ap.add_argument("--corpus", help="the shared corpus (default: bench/corpus-SEED, made when missing)")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--files", type=int, default=110000)
    ap.add_argument("--min-mb", type=int, default=1200)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--invoke", default=os.path.join(REPO, "build", "ordalis-invoke"))
    ap.add_argument("--peers", help="only these commands besides ours, comma-separated")
    ap.add_argument("--taskset", help="CPU list for every command (taskset -c), e.g. 0 for one core")
    args = ap.parse_args()

    case = importlib.import_module("cases." + args.tool)
    if not os.access(args.invoke, os.X_OK):
        sys.exit("no %s: build the project first (scripts/run.sh or cmake --build)" % args.invoke)
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time is not installed: run bench/setup.sh")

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
        for round_no in range(args.runs + 1):
            for n in wanted:
                wall, peak = run_once(table[n], work)
                if round_no > 0:  # the first round only warms the caches
                    walls[n].append(wall)
                    peaks[n].append(peak)
        results = {}
        for n in wanted:
            cmd = table[n]
            if cmd.result and cmd.stdout:
                results[n] = cmd.result(os.path.join(work, cmd.stdout))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("%s on %s; %d cores; load %.1f; %d timed runs each, warm caches%s"
          % (args.tool, data, os.cpu_count(), os.getloadavg()[0], args.runs,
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
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
