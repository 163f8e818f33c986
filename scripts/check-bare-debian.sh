#!/usr/bin/env bash
# Runs the README's two commands on a bare Debian, as a new user would: a
# minbase system of the release (no compiler, git, node or file) gets a
# clean copy of one commit, then, as root in it, `scripts/run.sh` must build
# the program and show its page, and `scripts/test.sh` must pass. A
# developer's tool, not a test: it needs root, debootstrap and Xvfb on this
# machine and takes 20-40 minutes.
#   scripts/check-bare-debian.sh [RELEASE] [COMMIT]
# RELEASE is bookworm (Debian 12, when left out) or trixie (Debian 13);
# COMMIT is HEAD when left out. ORDALIS_BARE_DIR (default
# /var/tmp/ordalis-bare-debian-RELEASE) keeps the debootstrapped base for
# the next run, the last run's system (root/, laid anew by each run) and
# every run's logs (logs/); runs of two releases in folders of their own
# can go side by side.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
release=bookworm
case "${1:-}" in
  bookworm | trixie) release=$1; shift ;;
esac
commit=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")
dir=${ORDALIS_BARE_DIR:-/var/tmp/ordalis-bare-debian-$release}
mirror=http://deb.debian.org

if [ "$(id -u)" -ne 0 ]; then echo "check-bare-debian: needs root" >&2; exit 2; fi
for tool in debootstrap Xvfb unshare pivot_root; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-bare-debian: needs $tool (apt-get install debootstrap xvfb)" >&2
    exit 2
  fi
done
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
root=$dir/root
logs=$dir/logs/$(date +%Y%m%d-%H%M%S)-${commit:0:12}
mkdir -p "$logs"
say() { echo "check-bare-debian: $*" | tee -a "$logs/summary.txt"; }

# The base system, debootstrapped once.
if [ ! -d "$dir/base" ]; then
  say "debootstrapping $release (minbase) into $dir/base"
  rm -rf --one-file-system "$dir/base.tmp"
  debootstrap --variant=minbase "$release" "$dir/base.tmp" "$mirror/debian" >"$logs/debootstrap.log" 2>&1
  mv "$dir/base.tmp" "$dir/base"
fi

# Each step runs in mount and process namespaces of its own, so whatever it
# mounted or left running ends with it, even when this script is killed;
# the trap ends what is still running when the script stops early. Both
# are cleared once waited for, when their numbers may be another's.
step=
xvfb=
finish() {
  local pid
  for pid in $step $xvfb; do kill -KILL "$pid" 2>/dev/null || true; done
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

rm -rf --one-file-system "$root"
cp -a "$dir/base" "$root"

# apt's sources as the machine's own: the release, its updates and its
# security fixes.
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror/debian
Suites: $release $release-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $mirror/debian-security
Suites: $release-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
# dpkg's syncs only cost time in a system that is thrown away.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's own authorities (a proxy's among them): ca-certificates,
# once the deps script brings it in, adds them to the system's list, which
# apt and npm read.
mkdir -p "$root/usr/local/share/ca-certificates"
if compgen -G '/usr/local/share/ca-certificates/*' >/dev/null; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
# The commit alone: no build folder, no npm packages.
mkdir -p "$root/root/ordalis"
git -C "$repo" archive "$commit" | tar -x -C "$root/root/ordalis"

# A login's plain environment, with this machine's proxy if it has one.
env_in=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for var in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
  if [ -n "${!var:-}" ]; then env_in+=("$var=${!var}"); fi
done

# Runs a command as root in the system, with the kernel's devices as a
# booted system has them (the drive tests make loop devices and mount
# FUSE file systems), its own proc, sys, devpts and /dev/shm. pivot_root rather than chroot: in a chroot the kernel refuses
# user namespaces, which the web view's sandbox needs. /tmp is this
# machine's: the tests' X servers take their display numbers from lock files
# there, and their abstract sockets are shared with this machine's anyway.
# Process 1 of the namespace is a shell that waits, reaping what the
# command's children leave behind. It replaces the calling shell (run it in
# the background or in a subshell): killing the process that ran it ends
# the namespaces and all that runs in them.
inside() {
  exec unshare --mount --pid --fork --kill-child --propagation private -- /bin/bash -euc '
    root=$1; shift
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount -t devtmpfs devtmpfs "$root/dev"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    mount --bind /tmp "$root/tmp"
    cd "$root"
    mkdir -p .host
    pivot_root . .host
    cd /
    umount -l /.host
    rmdir /.host
    exec /usr/sbin/chroot / /usr/bin/env -i "$@"
  ' inside "$root" "${env_in[@]}" "$@"
}
# inside, in the repository's copy: VAR=VALUE... COMMAND ARG...
in_repo() {
  local vars=()
  while [[ $1 == *=* ]]; do vars+=("$1"); shift; done
  inside "${vars[@]}" /bin/bash -c 'cd /root/ordalis && "$@" & wait $!' in_repo "$@"
}

say "$release, commit $commit, logs in $logs"

# scripts/run.sh: installs, builds and execs the program, which has started
# once its page reports its first frame; a display of this machine's stands
# in for the desktop's.
exec 3>"$logs/xvfb.display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x900x24 >"$logs/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$logs/xvfb.display" ] && break; sleep 0.1; done
display=:$(head -n1 "$logs/xvfb.display")
start=$SECONDS
in_repo DISPLAY="$display" ORDALIS_STARTUP_TRACE=1 scripts/run.sh >"$logs/run.log" 2>&1 &
step=$!
run_ok=0
while kill -0 "$step" 2>/dev/null && [ $((SECONDS - start)) -lt 3600 ]; do
  if grep -q '^startup .* page: first frame after parsing' "$logs/run.log"; then run_ok=1; break; fi
  sleep 2
done
run_time=$((SECONDS - start))
kill -KILL "$step" 2>/dev/null || true
wait "$step" 2>/dev/null || true
step=
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
xvfb=
if [ "$run_ok" = 1 ]; then
  say "run.sh: built and started in ${run_time} s"
else
  say "run.sh: FAILED after ${run_time} s (see run.log)"
fi

# scripts/test.sh: installs the test tools, builds everything and runs ctest.
start=$SECONDS
test_ok=0
in_repo scripts/test.sh >"$logs/test.log" 2>&1 &
step=$!
if wait "$step"; then test_ok=1; fi
step=
test_time=$((SECONDS - start))
cp "$root/root/ordalis/build/Testing/Temporary/LastTest.log" "$logs/" 2>/dev/null || true
summary=$(grep -E 'tests passed|tests failed' "$logs/test.log" | tail -n1 || true)
if [ "$test_ok" = 1 ]; then
  say "test.sh: passed in ${test_time} s: $summary"
else
  say "test.sh: FAILED after ${test_time} s: ${summary:-see test.log}"
  sed -n '/The following tests FAILED/,$p' "$logs/test.log" | tee -a "$logs/summary.txt"
fi
say "inside: $(inside /bin/sh -c 'echo "node $(node --version 2>&1), $(chromium --version 2>/dev/null),
  GTK $(pkg-config --modversion gtk+-3.0 2>&1), WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>&1)"' 2>&1)"

[ "$run_ok" = 1 ] && [ "$test_ok" = 1 ]
