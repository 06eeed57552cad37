#!/usr/bin/env bash
# Builds the Windows program and its tests on Debian 12 and packs the program:
# build/windows/metronome-1.00-win64.exe (the installer) and build/windows/metronome-1.00-win64.zip
# (a folder that runs as it is), and SHA256SUMS beside them. Qt, PortAudio and GoogleTest for
# Windows are built first, once, into a cache outside the clone (see windows_deps.sh). Every time in
# the program and in both files is the commit's (SOURCE_DATE_EPOCH, unless the caller sets it), and
# no path of the tree reaches the program.
#   scripts/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# Run on its own first, so that its failure ends this script with its message and status.
deps=$(scripts/windows_deps.sh)
mapfile -t prefixes <<<"$deps"
qt=${prefixes[0]} portaudio=${prefixes[1]} googletest=${prefixes[2]}
out=build/windows
SOURCE_DATE_EPOCH=$(scripts/source_date_epoch.sh)
export SOURCE_DATE_EPOCH
# The picture's compiled resource carries the time: made afresh when the time is another.
if [ "$(cat "$out/source-date-epoch" 2>/dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
    rm -f "$out"/build/assets/.rcc/qrc_*.cpp
fi
# The tests run under Wine (scripts/test.sh windows), finding their DLLs where they were built.
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
dlls="$qt/bin:$portaudio/bin:$runtime:/usr/x86_64-w64-mingw32/lib"
# The host's Qt gives the build tools (moc, rcc, uic); pkg-config looks only at PortAudio's build.
PKG_CONFIG_LIBDIR=$portaudio/lib/pkgconfig cmake -S . -B "$out/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_ROOT_PATH="$qt;$portaudio;$googletest" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/tests/wine_run.sh;$dlls" \
    -DMETRONOME_WERROR=ON -DMETRONOME_BUILD_TESTS=ON -DMETRONOME_BUILD_BENCH=ON \
    -DMETRONOME_REPRODUCIBLE=ON >/dev/null
echo "$SOURCE_DATE_EPOCH" >"$out/source-date-epoch"
cmake --build "$out/build"
(cd "$out/build" && cpack -B "$PWD/.." >/dev/null)
rm -rf "$out/_CPack_Packages"
(cd "$out" && sha256sum metronome-*-win64.exe metronome-*-win64.zip >SHA256SUMS)
ls "$out"/metronome-*-win64.exe "$out"/metronome-*-win64.zip "$out/SHA256SUMS"
