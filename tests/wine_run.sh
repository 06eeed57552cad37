#!/usr/bin/env bash
# Runs a cross-built Windows test program under Wine, as ctest's emulator: with the folders of the
# DLLs it needs (Qt's, PortAudio's, MinGW's run-time libraries) on its search path, in the Wine
# prefix the caller names (WINEPREFIX), quietly.
#   wine_run.sh DLL_FOLDERS PROGRAM [ARGUMENTS...]   (DLL_FOLDERS separated by ":")
set -euo pipefail
IFS=: read -r -a folders <<<"$1"
shift
path=
for folder in "${folders[@]}"; do
    path+="${path:+;}Z:${folder//\//\\}"
done
export WINEPATH=$path WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# With the address space unrandomized (setarch -R): Wine 8.0 maps its shared user data at
# 0x7ffe0000, a little above its loader, and a kernel that starts the heap anywhere in the 1 GiB
# above the loader puts it there now and then (one start in about 2300 here). Wine then ends at
# once with "failed to map the shared user data: c0000018". Every process started under it, Wine's
# own included, inherits the setting.
exec setarch "$(uname -m)" -R wine "$@"
