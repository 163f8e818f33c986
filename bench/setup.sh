#!/usr/bin/env bash
# Installs what the benchmark needs beyond the project's own list: the
# command-line peers it is timed against and GNU time for peak memory.
# The benchmark is not part of the build or of CI, so scripts/deps.sh
# leaves these out.
set -euo pipefail

PACKAGES=(jdupes rmlint fdupes time python3)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench setup: installing ${missing[*]}"
  "${SUDO[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
