#!/usr/bin/env bash
# The one list of what the project needs from Debian and npm.
# Installs only what is missing; runs `apt-get update` only when something is.
# Works as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # libraries
  nlohmann-json3-dev libfmt-dev libspdlog-dev libicu-dev libre2-dev libtbb-dev
  libssl-dev libbrotli-dev librust-blake3-dev libglib2.0-dev libglib2.0-bin
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  libjpeg-dev libpng-dev libgif-dev libtiff-dev libwebp-dev
  # tests
  libgtest-dev googletest xvfb xauth dbus dbus-x11 webkit2gtk-driver
  chromium python3 nodejs npm
  # the accessibility bus, through which the end-to-end tests read message boxes
  at-spi2-core
  # fonts the page needs to draw its Chinese text and its icons
  fonts-noto-cjk fonts-noto-color-emoji
)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

# Installs those of the named Debian packages that are missing.
install_missing() {
  local missing=() p
  for p in "$@"; do
    # A node that did not come from Debian (nvm, an image's own) serves as well.
    if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
    if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "deps: installing ${missing[*]}"
    "${SUDO[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# `deps.sh --apt PKG...`: only those packages (the benchmark's peers).
if [ "${1:-}" = --apt ]; then
  shift
  install_missing "$@"
  exit 0
fi

install_missing "${APT_PACKAGES[@]}"

# npm packages of the page tests, pinned by their lock file.
for dir in tests/page; do
  if [ -f "$dir/package-lock.json" ]; then
    stamp="$dir/node_modules/.lock-stamp"
    if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
