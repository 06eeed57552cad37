#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages of the sets named (scripts/packages.sh: build, run,
# package, test; every set when none is named) that are missing; says nothing when all are there.
# Before it installs, it says what and how to remove it again. Run by the run, package and test
# commands.
#   scripts/setup.sh [SET...]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

(($#)) || set -- build run package test
missing=$(missing_packages "$@")

if [ -n "$missing" ]; then
    echo "setup: installing $missing" >&2
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: these Debian packages are missing; as root, run: $(realpath "$0") $*" >&2
        exit 1
    fi
    echo "setup: to remove them again: apt-mark auto $missing && apt-get autoremove" >&2
    export DEBIAN_FRONTEND=noninteractive
    # Another apt (a desktop's unattended upgrade, say) may hold the package lock: wait for it.
    apt=(apt-get -o DPkg::Lock::Timeout=600)
    "${apt[@]}" update -qq
    # shellcheck disable=SC2086 # one word a package
    "${apt[@]}" install -y -qq --no-install-recommends $missing >/dev/null
fi
