#!/usr/bin/env bash
# Prints the time every packed file and build takes: SOURCE_DATE_EPOCH if the caller set it, else
# the commit's time, else (outside a git checkout) the changelog's date.
#   scripts/source_date_epoch.sh
set -euo pipefail
cd "$(dirname "$0")/.."
echo "${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null ||
    dpkg-parsechangelog -l packaging/changelog -STimestamp)}"
