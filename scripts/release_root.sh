#!/usr/bin/env bash
# Runs a command of this checkout inside a root of another Debian release (trixie, testing, ...),
# made from Debian's packages with mmdebstrap: the packages the set-up lists, git, and the
# benchmark's matplotlib. The root is cached (METRONOME_ROOT_CACHE, default
# ~/.cache/metronome-roots) and made again when its recipe changes; each run works on a copy-on-write
# layer over it, in memory, so the cached root stays as it was made.
#
# The command runs in namespaces of its own: a mount namespace, so that everything mounted for it
# (the root's /proc, /sys read-only, a /dev holding only null, zero, full, random, urandom, tty, a
# pts of its own and shared memory; /tmp and /run in memory; the checkout) is gone when it ends,
# however it ends; and a PID namespace, whose processes the kernel ends with it. The root's /dev
# has no sound card, camera or other device node of the machine. The checkout is seen at its own
# path, with build/ROOT-NAME/ of it as its build/, so that the root's builds stay apart from the
# machine's. As root only.
#
# With --host ARCH (arm64), the root is one to build for that architecture and test there: the
# machine's own architecture with ARCH added as a foreign one, Debian's cross compiler for it, its
# libraries for building and running (in their multiarch folders), and qemu-user to run its
# programs. Everything else in it, the test session's tools among them, is the machine's own.
#   scripts/release_root.sh [--host ARCH] SUITE COMMAND [ARG...]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
host=
if [ "${1:-}" = --host ]; then
    host=${2:?usage: scripts/release_root.sh [--host ARCH] SUITE COMMAND [ARG...]}
    shift 2
fi
suite=${1:?usage: scripts/release_root.sh [--host ARCH] SUITE COMMAND [ARG...]}
shift
(($#)) || set -- bash
if [ "$(id -u)" -ne 0 ]; then
    echo "release_root: a root of another release is made and entered as root only" >&2
    exit 1
fi
source scripts/packages.sh
mirror=$(debian_archive release_root) || exit 1
if ! command -v mmdebstrap >/dev/null; then
    echo "release_root: installing mmdebstrap" >&2
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
        --no-install-recommends mmdebstrap >/dev/null
fi

arch=$(dpkg --print-architecture)
extra=(git python3-matplotlib)
arches=$arch
name=$suite-$arch
if [ -n "$host" ]; then
    arches=$arch,$host
    name=$suite-$arch-for-$host
    extra+=("crossbuild-essential-$host" qemu-user)
    for package in "${host_packages[@]}"; do
        extra+=("$package:$host")
    done
fi
# What the root is made of; a root made to another recipe is made again.
recipe="mmdebstrap --variant=apt --arch=$arches $suite $mirror: ${packages[*]} ${extra[*]}"
key=$(sha256sum <<<"$recipe" | cut -c1-12)
cache=${METRONOME_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/metronome-roots}
root=$cache/$name-$key
mkdir -p "$cache"
exec 8>"$cache/$name.lock"
flock 8
if [ ! -f "$root.made" ]; then
    rm -rf "$cache/$name"-???????????? "$cache/$name"-????????????.made
    echo "release_root: making a $suite root ($arches) from Debian's packages" >&2
    list=$(IFS=,; echo "${packages[*]},${extra[*]}")
    if ! mmdebstrap --variant=apt --arch="$arches" --include="$list" \
        --customize-hook='rm -f "$1"/etc/machine-id "$1"/var/lib/dbus/machine-id' \
        "$suite" "$root" "$mirror" >"$cache/$name.log" 2>&1; then
        grep -v '^I: ' "$cache/$name.log" | tail -n 20 >&2
        echo "release_root: mmdebstrap could not make the root (its log: $cache/$name.log)" >&2
        rm -rf "$root"
        exit 1
    fi
    echo "$recipe" >"$root.made"
fi
flock -u 8

mkdir -p "build/$name"
work=$(mktemp -d "${TMPDIR:-/tmp}/metronome-root.XXXXXX")
# The namespaces end with the command; killed, this script takes them down with it.
child=
finish() {
    if [ -n "$child" ]; then
        kill -KILL "$child" 2>/dev/null || true
        wait "$child" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# Inside the namespaces, as their first process: lays the root out and runs the command in it.
enter='
set -euo pipefail
root=$1 work=$2 repo=$3 name=$4
shift 4
mount --make-rprivate /
mount -t tmpfs -o mode=700 tmpfs "$work"
mkdir "$work/upper" "$work/work" "$work/root"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$work/upper,workdir=$work/work" "$work/root"
r=$work/root
mount -t proc proc "$r/proc"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$r/sys"
mount -t tmpfs -o mode=755,nosuid tmpfs "$r/dev"
for node in null zero full random urandom tty; do
    touch "$r/dev/$node"
    mount --bind "/dev/$node" "$r/dev/$node"
done
mkdir "$r/dev/pts" "$r/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$r/dev/pts"
ln -s pts/ptmx "$r/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/dev/shm"
ln -s /proc/self/fd "$r/dev/fd"
ln -s /proc/self/fd/0 "$r/dev/stdin"
ln -s /proc/self/fd/1 "$r/dev/stdout"
ln -s /proc/self/fd/2 "$r/dev/stderr"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/tmp"
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$r/run"
mkdir -p "$r$repo"
mount --bind "$repo" "$r$repo"
mount --bind "$repo/build/$name" "$r$repo/build"
chroot "$r" dbus-uuidgen --ensure=/etc/machine-id
# Tests that install into the root look for this: the layer they write to ends with the run.
echo "$name" >"$r/etc/metronome-release-root"
# Of the environment only what the tests and CI read.
vars=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8)
for v in TERM CI SOURCE_DATE_EPOCH $(compgen -v METRONOME_); do
    [ -n "${!v+x}" ] && vars+=("$v=${!v}")
done
chroot "$r" /usr/bin/env -i "${vars[@]}" /bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$repo" "$@"
'
unshare --mount --pid --fork --kill-child bash -c "$enter" enter "$root" "$work" "$repo" "$name" \
    "$@" &
child=$!
status=0
wait "$child" || status=$?
child=
exit "$status"
