#!/usr/bin/env bash
# Installs what the benchmark needs beyond the project's own list: the
# command-line peers it is timed against and GNU time for peak memory.
# The benchmark is not part of the build or of CI, so scripts/deps.sh
# leaves these out.
set -euo pipefail

exec "$(dirname "$0")/../scripts/deps.sh" --apt jdupes rmlint fdupes time python3
