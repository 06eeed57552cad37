#!/usr/bin/env bash
# Builds the Windows program on Debian 12 and packs it: build/windows/metronome-1.00-win64.exe
# (the installer) and build/windows/metronome-1.00-win64.zip (a folder that runs as it is). Qt and
# PortAudio for Windows are built first, once, into a cache outside the clone (see windows_deps.sh).
#   scripts/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t prefixes < <(scripts/windows_deps.sh)
qt=${prefixes[0]} portaudio=${prefixes[1]}
out=build/windows
# The host's Qt gives the build tools (moc, rcc, uic); pkg-config looks only at PortAudio's build.
PKG_CONFIG_LIBDIR=$portaudio/lib/pkgconfig cmake -S . -B "$out/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_ROOT_PATH="$qt;$portaudio" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DMETRONOME_WERROR=ON -DMETRONOME_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/build"
(cd "$out/build" && cpack -B "$PWD/.." >/dev/null)
rm -rf "$out/_CPack_Packages"
ls "$out"/metronome-*-win64.exe "$out"/metronome-*-win64.zip
