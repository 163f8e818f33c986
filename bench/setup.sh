#!/usr/bin/env bash
# Installs what the benchmark needs beyond the project's own list: GNU time
# for peak memory, a light window manager (openbox) for the page scenario's
# starts under one (page_scenario.py --window-manager), and the command-line
# peers of every case (each case's APT list). The benchmark is not part of
# the build or of CI, so scripts/deps.sh leaves these out.
set -euo pipefail
cd "$(dirname "$0")"
mapfile -t peers < <(python3 - <<'PY'
import importlib, os, sys
sys.path.insert(0, ".")
names = set()
for f in sorted(os.listdir("cases")):
    if f.endswith(".py") and f != "__init__.py":
        names.update(getattr(importlib.import_module("cases." + f[:-3]), "APT", []))
print("\n".join(sorted(names)))
PY
)
exec ../scripts/deps.sh --apt time python3 openbox "${peers[@]}"
