#!/usr/bin/env bash
# The package sets of scripts/packages.sh: what the run command installs (the build and run sets,
# with every package they bring, as apt would install them where nothing is installed yet) holds no
# sound server, compositor, X server or test tool, so that installing it on a desktop changes
# nothing of which server plays the user's sound. The test command's sets do hold sound servers:
# the same look finds them there. apt only simulates, from the machine's own package lists, with
# its caches in memory: nothing is installed or written. Skipped where apt has no package lists.
#   packages_test.sh SOURCE_DIR
set -euo pipefail
source "$1/scripts/packages.sh"

# Debian's sound servers, and the packages that route the sound of ALSA or JACK programs to one
# (which change where a desktop's sound goes); the X servers, compositors and window managers of
# the test session; the checkers.
servers=(pulseaudio pipewire pipewire-bin pipewire-pulse pipewire-alsa pipewire-jack pipewire-audio
    wireplumber pipewire-media-session jackd1 jackd2)
others=(xvfb xserver-xorg-core weston openbox lintian valgrind stress-ng strace)

# closure SET...: every package apt would install for the sets named, where nothing is installed.
closure() {
    # shellcheck disable=SC2046 # one word a package
    apt-get -s -o Dir::State::status=/dev/null -o Debug::NoLocking=1 -o Dir::Cache::pkgcache= \
        -o Dir::Cache::srcpkgcache= install --no-install-recommends $(package_set "$@") |
        awk '$1 == "Inst" {print $2}'
}

if ! apt-cache -o Dir::State::status=/dev/null -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
    show g++ >/dev/null 2>&1; then
    echo "skipped: apt has no package lists here (apt-get update makes them)"
    exit 77
fi
failures=0
found() { # found LIST NAME...: the names that LIST (one a line) holds
    { grep -Fxf <(printf '%s\n' "${@:2}") <<<"$1" || true; } | tr '\n' ' '
}

run=$(closure build run) || { echo "FAIL: apt could not resolve the build and run sets" && exit 1; }
echo "the run command's sets: $(wc -w <<<"$(package_set build run)") packages, $(wc -l <<<"$run") with what they bring"
bad=$(found "$run" "${servers[@]}" "${others[@]}")
if [ -n "$bad" ]; then
    echo "FAIL: the build and run sets bring $bad"
    failures=$((failures + 1))
fi

all=$(closure build run package test) || { echo "FAIL: apt could not resolve every set" && exit 1; }
echo "every set: $(wc -w <<<"$(package_set build run package test)") packages, $(wc -l <<<"$all") with what they bring"
seen=$(found "$all" "${servers[@]}")
if [ -z "$seen" ]; then
    echo "FAIL: the look found no sound server even in the test set"
    failures=$((failures + 1))
fi
echo "sound servers of the test set: $seen"
((failures == 0)) || exit 1
echo "the run command installs no sound server, compositor, X server or test tool"
