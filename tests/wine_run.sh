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
exec wine "$@"
