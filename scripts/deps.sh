#!/usr/bin/env bash
# The one list of what the project needs from Debian and npm.
# Installs only what is missing; runs `apt-get update` only when something is.
# Works as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

# What building the program needs: the tool chain and the libraries' headers
# (which bring the libraries themselves).
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libfmt-dev libspdlog-dev libicu-dev libre2-dev libtbb-dev
  libssl-dev libbrotli-dev librust-blake3-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  libjpeg-dev libpng-dev libgif-dev libtiff-dev libwebp-dev
  # `cpack -G DEB` reads the package's dependencies off the program with
  # dpkg-shlibdeps, and finds the binaries to read with `file`
  file dpkg-dev
)

# What running it needs beyond those libraries: fonts the page needs to draw
# its Chinese text and its icons.
RUN_PACKAGES=(
  fonts-noto-cjk fonts-noto-color-emoji
)

# What the tests need besides.
TEST_PACKAGES=(
  libgtest-dev googletest python3
  # the end-to-end tests: a display, a session bus (gdbus calls it), the
  # WebKit driver, the accessibility bus through which they read message
  # boxes, and real key presses (xdotool), which the engine reports as it
  # does a person's
  xvfb xauth dbus dbus-x11 libglib2.0-bin webkit2gtk-driver at-spi2-core xdotool
  # the page tests
  chromium nodejs npm
  # the install test checks the launcher, the metainfo and the .deb with
  # Debian's own validators
  desktop-file-utils appstream lintian
  # the check that the C++ sources keep the house style (.clang-format)
  clang-format
  # the drives users plug in, as images on loop devices: exFAT, FAT32 and
  # NTFS through their FUSE drivers
  exfat-fuse exfatprogs fusefat dosfstools ntfs-3g
)

# The lists name Debian 12's packages. Where another release has one under
# a name of its own, or has none, it says so here: RENAMED[NAME]=ITS_NAME,
# empty for none.
declare -A RENAMED=()
case "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")" in
  trixie)
    # The house style is clang-format 14's (the test `format` asks no
    # other), and Debian 13 has none of that version.
    RENAMED[clang-format]=
    ;;
esac

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

# Installs those of the named Debian packages that are missing.
install_missing() {
  local missing=() p
  for p in "$@"; do
    if [[ -v RENAMED[$p] ]]; then
      p=${RENAMED[$p]}
      if [ -z "$p" ]; then continue; fi
    fi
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

#   deps.sh [test]       everything: building, running and the tests (and
#                        the page tests' npm packages)
#   deps.sh run          only what building and running the program needs
#   deps.sh --apt PKG... only those packages (the benchmark's peers)
case "${1:-test}" in
  --apt)
    shift
    install_missing "$@"
    exit 0
    ;;
  run)
    install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
    exit 0
    ;;
  test)
    install_missing "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    ;;
  *)
    echo "usage: scripts/deps.sh [run|test|--apt PKG...]" >&2
    exit 2
    ;;
esac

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
