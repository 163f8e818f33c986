#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh          release build in build/
#   scripts/test.sh asan     the native tests under AddressSanitizer + UBSan
#                            (build-asan/; the page's own suites run only in
#                            the release build, their input is the same)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
scripts/deps.sh test
# Tests on, also where scripts/run.sh left the folder without them.
cmake --preset "$preset" -DORDALIS_BUILD_TESTS=ON >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
