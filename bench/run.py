#!/usr/bin/env python3
"""Times the duplicate finder against its command-line peers on one corpus.

    bench/setup.sh          # once: the peers and GNU time
    bench/run.py [--runs 5] [--corpus DIR] [--seed N] [--files N] [--min-mb N]

Every tool runs on the same tree with warm caches (one untimed round
first), several rounds, one run of each tool per round so that a busy
moment of the machine hits all alike. Printed per tool: the median, fastest
and slowest wall time, the ratio ours/peer of the medians, the peak
resident memory (GNU time), and whether its groups are exactly ours.

The peers are told what our scan does: links are not followed, hidden
files are included, empty files count (our minimum size 0), hard links are
ordinary files, and one file system only where the tool can say so.
"""

import argparse
import collections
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


def ours_cmd(invoke, root, out):
    args = json.dumps({"dir": root, "minSizeMb": 0, "skipHidden": False}, ensure_ascii=False)
    return [invoke, "dup_start", args], out


def ours_groups(out):
    last = None
    with open(out, encoding="utf-8") as f:
        for line in f:
            last = json.loads(line)
    if not last or last.get("event") != "dup-done":
        raise RuntimeError("no dup-done event in %s" % out)
    return [[f["path"] for f in g["files"]] for g in last["payload"]["groups"]]


def blank_line_groups(out):
    # jdupes and fdupes: one path a line, a blank line after each group.
    with open(out, encoding="utf-8", errors="surrogateescape") as f:
        text = f.read()
    return [block.split("\n") for block in text.strip("\n").split("\n\n") if block]


def rmlint_groups(out):
    with open(out, encoding="utf-8") as f:
        records = json.load(f)
    groups = collections.defaultdict(list)
    for r in records:
        if r.get("type") == "duplicate_file":
            groups[(r["checksum"], r["size"])].append(r["path"])
    return list(groups.values())


def tools(invoke, root, work):
    def out(name):
        return os.path.join(work, name)

    return {
        "ours": (lambda: ours_cmd(invoke, root, out("ours.jsonl")), ours_groups),
        # -r recurse, -z empty files are duplicates, -H hard links too,
        # -1 one file system, -q no progress. Links: not followed unless -s.
        "jdupes": (lambda: (["jdupes", "-r", "-z", "-H", "-1", "-q", root], out("jdupes.txt")),
                   blank_line_groups),
        # -T df duplicates only, --size 0 empty files too, -r hidden too,
        # -F links ignored, -x one file system; hard links count by default.
        "rmlint": (lambda: (["rmlint", "-T", "df", "--size", "0", "-r", "-F", "-x",
                             "-o", "json:" + out("rmlint.json"), root], os.devnull),
                   lambda _: rmlint_groups(out("rmlint.json"))),
        # -r recurse, -H hard links too, -q no progress; empty files are in by
        # default and links are not followed unless -s.
        "fdupes": (lambda: (["fdupes", "-r", "-H", "-q", root], out("fdupes.txt")), blank_line_groups),
    }


def run_once(cmd, stdout_path, work):
    stats = os.path.join(work, "time.txt")
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.run(["/usr/bin/time", "-v", "-o", stats] + cmd, stdout=out,
                              stderr=subprocess.DEVNULL, cwd=work)
        wall = time.perf_counter() - start
    if proc.returncode not in (0, 1):  # jdupes and fdupes exit 1 when they find nothing
        raise RuntimeError("%s exited with %d" % (cmd[0], proc.returncode))
    peak_kb = 0
    with open(stats) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak_kb = int(line.rsplit(":", 1)[1])
    return wall, peak_kb


def normalise(groups, root):
    return {frozenset(os.path.relpath(p, root) for p in g) for g in groups if len(g) >= 2}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", help="the tree to scan (default: bench/corpus-SEED, made when missing)")
    ap.add_argument("--seed", type=int, default=20240601)
    ap.add_argument("--files", type=int, default=110000)
    ap.add_argument("--min-mb", type=int, default=1200)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--invoke", default=os.path.join(REPO, "build", "ordalis-invoke"))
    ap.add_argument("--tools", default="ours,jdupes,rmlint,fdupes")
    args = ap.parse_args()

    root = os.path.abspath(args.corpus or os.path.join(HERE, "corpus-%d" % args.seed))
    if not os.path.isdir(root):
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), root, "--seed", str(args.seed),
                        "--files", str(args.files), "--min-mb", str(args.min_mb)], check=True)
    if not os.access(args.invoke, os.X_OK):
        sys.exit("no %s: build the project first (scripts/run.sh or cmake --build)" % args.invoke)
    wanted = [t for t in args.tools.split(",") if t]
    for t in wanted:
        if t != "ours" and not shutil.which(t):
            sys.exit("%s is not installed: run bench/setup.sh" % t)
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time is not installed: run bench/setup.sh")

    work = tempfile.mkdtemp(prefix="ordalis-bench-")
    table = tools(os.path.abspath(args.invoke), root, work)
    walls = {t: [] for t in wanted}
    peaks = {t: [] for t in wanted}
    try:
        for round_no in range(args.runs + 1):
            for t in wanted:
                cmd, out = table[t][0]()
                wall, peak = run_once(cmd, out, work)
                if round_no > 0:  # the first round only warms the caches
                    walls[t].append(wall)
                    peaks[t].append(peak)
        found = {t: normalise(table[t][1](table[t][0]()[1]), root) for t in wanted}
    finally:
        shutil.rmtree(work, ignore_errors=True)

    files = size = 0
    for d, _, names in os.walk(root):
        for n in names:
            st = os.lstat(os.path.join(d, n))
            if os.path.stat.S_ISREG(st.st_mode):
                files += 1
                size += st.st_size
    print("corpus %s: %d files, %.0f MiB; %d cores; load %.1f; %d timed runs each, warm caches"
          % (root, files, size / (1 << 20), os.cpu_count(), os.getloadavg()[0], args.runs))
    reference = found.get("ours")
    ours_median = statistics.median(walls["ours"]) if "ours" in walls else None
    print("%-8s %9s %9s %9s %11s %10s %8s %s" % ("tool", "median s", "min s", "max s", "ours/peer",
                                                 "peak MiB", "groups", "same groups"))
    for t in wanted:
        med = statistics.median(walls[t])
        ratio = "%.2f" % (ours_median / med) if ours_median is not None and t != "ours" else "-"
        same = "-" if reference is None or t == "ours" else ("yes" if found[t] == reference else "NO")
        print("%-8s %9.3f %9.3f %9.3f %11s %10.1f %8d %s" % (t, med, min(walls[t]), max(walls[t]), ratio,
                                                           max(peaks[t]) / 1024, len(found[t]), same))
    failed = False
    for t in wanted:
        if reference is not None and t != "ours" and found[t] != reference:
            failed = True
            only_peer, only_ours = found[t] - reference, reference - found[t]
            print("%s: %d groups only it found, %d only ours found" % (t, len(only_peer), len(only_ours)))
            for g in list(only_peer)[:3]:
                print("  only %s: %s" % (t, sorted(g)))
            for g in list(only_ours)[:3]:
                print("  only ours: %s" % sorted(g))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
