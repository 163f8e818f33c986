#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh          release build in build/
#   scripts/test.sh asan     the same under AddressSanitizer + UBSan (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
scripts/deps.sh test
# Tests on, also where scripts/run.sh left the folder without them.
cmake --preset "$preset" -DORDALIS_BUILD_TESTS=ON >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
