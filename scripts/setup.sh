#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building, running and testing need, when any is
# missing; says nothing when all are there. Sourced or run by the run and test commands.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}" >&2
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: these Debian packages are missing; run this as root to install them" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    # Another apt (a desktop's unattended upgrade, say) may hold the package lock: wait for it.
    apt=(apt-get -o DPkg::Lock::Timeout=600)
    "${apt[@]}" update -qq
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
