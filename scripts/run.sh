#!/usr/bin/env bash
# Installs what building and running need, builds the program (not the
# tests), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
# The same build folder as the tests, without them: their tools may not
# be installed, and a first run builds only the program's own steps.
cmake --preset release -DORDALIS_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release -j "$(nproc)" --target varnelo-ordalis
exec build/varnelo-ordalis "$@"
