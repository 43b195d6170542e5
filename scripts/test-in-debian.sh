#!/usr/bin/env bash
# Runs the test command (or another of the project's commands) as root in a
# clean Debian root of the given release, as on a fresh machine: debootstrap
# makes the root from this machine's apt mirror, a clone of the current commit
# goes in (as CI has it: uncommitted changes stay out), and the command
# installs what it needs itself. /tmp is shared with this machine, so that
# xvfb-run -a inside picks a display no X server here holds.
# Installs debootstrap (with the toolchain) when it is missing. Needs root.
# Usage: scripts/test-in-debian.sh [--again] [trixie|bookworm|…] [COMMAND ARGS…]
#   e.g. scripts/test-in-debian.sh trixie scripts/build.sh
# The root stays in build/debian/SUITE for a look afterwards, and is made anew
# on the next run; --again runs the command in it as it is instead, in the
# clone's folder (e.g. to rerun one failed test: --again trixie
# scripts/with-display.sh ctest --preset win32 -R cycles).
set -euo pipefail
cd "$(dirname "$0")/.."
project=$(pwd -P)  # as /proc/PID/root shows it
again=false
[ "${1:-}" = --again ] && { again=true; shift; }
suite=${1:-trixie}
shift || true
[ $# -gt 0 ] || set -- scripts/test.sh
[ "$(id -u)" -eq 0 ] || { echo "test-in-debian.sh: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }

# This machine's mirrors of the Debian archive and of its security updates,
# as its own apt configuration names them (after an apt-get update), for a
# fresh root; it gets the security updates only where this machine has them.
site_of() { apt-get indextargets --format '$(RELEASE) $(SITE)' | awk -v r="$1" '$1 == r { print $2; exit }'; }
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
mirror=$(site_of "$codename")
security=$(site_of "$codename-security")
$again || [ -n "$mirror" ] || {
  echo "test-in-debian.sh: this machine's apt configuration names no mirror of Debian $codename" \
    "(none in /etc/apt/sources.list or /etc/apt/sources.list.d/, or no apt-get update since): add one, run" \
    "apt-get update, and try again" >&2
  exit 1
}
$again || [ -n "$security" ] ||
  echo "test-in-debian.sh: this machine's apt configuration names no mirror of Debian's security updates;" \
    "the root goes without them" >&2

scripts/install-toolchain.sh debootstrap

root="$project/build/debian/$suite"
mkdir -p "$project/build/debian"
exec 9>"$root.lock"
flock -n 9 || { echo "test-in-debian.sh: another run in $root is going on" >&2; exit 1; }
mounts_under_root() { awk -v r="$root/" 'index($2 "/", r) == 1 { print $2 }' /proc/self/mounts | sort -r; }
release_root() {
  # Processes still running in the root (a lingering wineserver, say) hold its mounts.
  local process
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && kill "${process#/proc/}" 2>/dev/null || true
  done
  sleep 1
  local m
  for m in tmp dev proc; do
    mountpoint -q "$root/$m" 2>/dev/null || continue
    umount -R "$root/$m" 2>/dev/null || umount -R -l "$root/$m"
  done
}
trap release_root EXIT

# One entry of the root's apt sources: the site and its suites.
source_entry() {
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
    "$1" "$2" /usr/share/keyrings/debian-archive-keyring.gpg
}

# A fresh root: debootstrap, the sources a fresh installation has, the clone.
make_root() {
  # A fresh root every run; never delete while something (this machine's /tmp!) is mounted inside.
  if [ -n "$(mounts_under_root)" ]; then
    echo "test-in-debian.sh: still mounted under $root:" $(mounts_under_root) >&2
    exit 1
  fi
  rm -rf "$root"
  echo "=== debootstrap $suite from $mirror"
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$project/build/debian/$suite.debootstrap.log" 2>&1 ||
    { tail -20 "$project/build/debian/$suite.debootstrap.log" >&2; exit 1; }

  # As a fresh installation has it: the release, its updates and security updates.
  rm -f "$root/etc/apt/sources.list"
  {
    source_entry "$mirror" "$suite $suite-updates"
    [ -z "$security" ] || { echo; source_entry "$security" "$suite-security"; }
  } >"$root/etc/apt/sources.list.d/debian.sources"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # Packages installed in a chroot start no services.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"

  # A clone of the current commit, as CI has it.
  git clone --quiet --no-hardlinks "$project" "$root/project"
  git -C "$root/project" checkout --quiet --detach "$(git rev-parse HEAD)"
  [ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "test-in-debian.sh: uncommitted changes are not in the clone; this runs commit $(git rev-parse --short HEAD)" >&2
}

release_root
if $again; then
  [ -d "$root/project" ] || { echo "test-in-debian.sh: no root in $root to run again in" >&2; exit 1; }
else
  make_root
fi

mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"  # so that unmounting it later leaves this machine's /dev/pts alone
mount --bind /tmp "$root/tmp"
mount --make-slave "$root/tmp"

echo "=== $* in Debian $(cat "$root/etc/debian_version") ($suite), in $root/project"
start=$SECONDS
status=0
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /project && "$@"' _ "$@" || status=$?
in_root() { chroot "$root" "$@" 2>/dev/null || echo none; }
echo "=== $* in $suite: exit $status after $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s;" \
  "$(in_root wine --version), g++ $(in_root g++ -dumpfullversion)," \
  "mingw-w64 g++ $(in_root dpkg-query -W -f='${Version}' g++-mingw-w64-i686-win32)," \
  "clang $(in_root clang -dumpversion)"
exit $status
