#!/usr/bin/env bash
# Times the recursive file listing on a tree of many small files.
#
#   bench/list_recursive.sh [BUILD_DIR] [FILES]
#
# Builds the tree once (FILES files, default 100000, in 100 folders of 10
# sub-folders each, under BUILD_DIR/bench-list-tree), then runs the listing
# through ordalis-invoke a few times, warm, and prints each wall time and
# the number of files answered. The tree is kept for later runs; delete the
# folder to rebuild it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
files=${2:-100000}
invoke="$build/ordalis-invoke"
tree="$build/bench-list-tree-$files"
runs=5

if [ ! -x "$invoke" ]; then
  echo "no $invoke: build the project first" >&2
  exit 1
fi

if [ ! -f "$tree/.complete" ]; then
  rm -rf "$tree"
  python3 - "$tree" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
per_leaf = max(1, total // 1000)
made = 0
for top in range(100):
    for sub in range(10):
        leaf = os.path.join(root, f"d{top:02d}", f"s{sub}")
        os.makedirs(leaf, exist_ok=True)
        for i in range(per_leaf):
            if made == total:
                break
            with open(os.path.join(leaf, f"file-{i:04d}.txt"), "w") as f:
                f.write("x" * (made % 97))
            made += 1
open(os.path.join(root, ".complete"), "w").close()
print(f"built {made} files under {root}")
PY
fi

python3 - "$invoke" "$(realpath "$tree")" "$runs" <<'PY'
import json, subprocess, sys, time
invoke, tree, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
args = json.dumps({"dir": tree, "skipHidden": True})
subprocess.run([invoke, "list_files_recursive", args], check=True, stdout=subprocess.DEVNULL)  # warm the caches
for i in range(1, runs + 1):
    start = time.perf_counter()
    out = subprocess.run([invoke, "list_files_recursive", args], check=True, stdout=subprocess.PIPE).stdout
    elapsed = time.perf_counter() - start
    count = len(json.loads(out.splitlines()[0])["answer"]["files"])
    print(f"run {i}: {count} files in {elapsed:.3f} s (the whole ordalis-invoke process, answer printed)")
PY
