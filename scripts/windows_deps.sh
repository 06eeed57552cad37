#!/usr/bin/env bash
# Builds what the Windows program and its tests link against and Debian does not ship for Windows:
# Qt (Core, Gui, Widgets, Test, the windows platform plugin and style), PortAudio and GoogleTest,
# cross-compiled with MinGW-w64 from Debian's own source packages. They go into a cache outside the
# clone, one folder per source version, which later runs reuse; prints the three install prefixes:
# Qt's, PortAudio's, GoogleTest's.
#   scripts/windows_deps.sh
# METRONOME_WINDOWS_CACHE names the cache (default: ~/.cache/metronome-windows).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/packages.sh
cache=${METRONOME_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/metronome-windows}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

log() { echo "windows: $*" >&2; }

# The cross compilers, the installer's and the zip's makers, Wine to run the result, and the host
# Qt whose tools (moc, rcc, uic) the cross build uses.
windows_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev cmake ninja-build make perl dpkg-dev xz-utils zip nsis wine wine64
    qt6-base-dev qt6-base-dev-tools ca-certificates
)
missing=()
for p in "${windows_packages[@]}"; do
    dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
if ((${#missing[@]})); then
    log "installing ${missing[*]}"
    [ "$(id -u)" -eq 0 ] || { log "these Debian packages are missing; run this as root" && exit 1; }
    export DEBIAN_FRONTEND=noninteractive
    # Another apt (a desktop's unattended upgrade, say) may hold the package lock: wait for it.
    apt=(apt-get -o DPkg::Lock::Timeout=600)
    "${apt[@]}" update -qq
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian's source packages, through a private list of source archives: the system's apt
# configuration is left as it is. apt checks every file it fetches against the archive's signed
# index, as it does for binary packages.
fetch_sources() {
    local apt=$cache/apt src=$cache/src uri
    mkdir -p "$apt/lists/partial" "$src"
    if ls "$src"/qt6-base_*.dsc "$src"/portaudio19_*.dsc "$src"/googletest_*.dsc >/dev/null 2>&1; then
        return
    fi
    # The archive the machine's own apt configuration names for its packages (packages.sh).
    uri=$(debian_archive windows) || exit 1
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri bookworm main" \
        >"$apt/sources.list"
    local opts=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o "Dir::State::Lists=$apt/lists")
    # Root fetches into the cache itself, which apt's unprivileged download user cannot enter.
    [ "$(id -u)" -ne 0 ] || opts+=(-o APT::Sandbox::User=root)
    log "fetching the sources of qt6-base, portaudio19 and googletest from $uri"
    apt-get "${opts[@]}" update -qq
    (cd "$src" && apt-get "${opts[@]}" source --download-only -qq qt6-base portaudio19 googletest \
        >/dev/null 2>&1)
}

# unpack DSC DIR: the source with the upstream fixes of Debian's patch series applied, not the
# changes that only Debian's own build wants (those after its "# Debian specific" line).
unpack() {
    local dsc=$1 dir=$2 patch
    rm -rf "$dir"
    mkdir -p "$(dirname "$dir")"
    # (The files were checked by apt when fetched; the maintainer's own signature on the .dsc
    # needs Debian's developer keyring, which is not installed, so dpkg-source only warns.)
    dpkg-source -x --skip-patches "$dsc" "$dir" >/dev/null 2>&1
    [ -f "$dir/debian/patches/series" ] || return 0
    sed '/^# Debian specific/q' "$dir/debian/patches/series" | grep -vE '^(#|$)' |
        while read -r patch _; do
            patch -d "$dir" -p1 -s <"$dir/debian/patches/$patch"
        done
}

# cached NAME PACKAGE: for the newest fetched source of Debian's PACKAGE, sets dsc, version,
# prefix (where it is installed) and work (where it is built); true if it is built already.
cached() {
    dsc=$(ls "$cache"/src/"$2"_*.dsc | tail -n 1)
    version=$(basename "$dsc" .dsc)
    version=${version#"$2"_}
    prefix=$cache/$1-$version
    work=$cache/work/$1-$version
    [ -f "$prefix/.built" ]
}

build_qt() {
    local dsc version prefix work
    if cached qt qt6-base; then
        echo "$prefix"
        return
    fi
    log "building Qt $version for Windows (about 35 minutes of CPU)"
    unpack "$dsc" "$work/src"
    rm -rf "$prefix" "$work/build"
    mkdir -p "$work/build"
    # What the program and its tests use, and nothing that needs a library Debian does not ship
    # for Windows. Debian's source lacks the tablet library (wintab), so tablet events are off.
    (cd "$work/build" && "$work/src/configure" -prefix "$prefix" -release -shared \
        -nomake examples -nomake tests -no-opengl -no-dbus -no-pkg-config -no-icu -no-openssl \
        -no-feature-zstd -no-feature-sql -no-feature-network -no-feature-printsupport \
        -no-feature-concurrent -no-feature-xml -no-feature-tabletevent -no-feature-vulkan \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
        -qt-host-path /usr -- -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >"$work/configure.log" 2>&1 ||
        { log "Qt's configure failed; see $work/configure.log" && exit 1; }
    cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 ||
        { log "Qt's build failed; see $work/build.log" && exit 1; }
    cmake --install "$work/build" >/dev/null
    touch "$prefix/.built"
    rm -rf "$work"
    echo "$prefix"
}

build_portaudio() {
    local dsc version prefix work
    if cached portaudio portaudio19; then
        echo "$prefix"
        return
    fi
    log "building PortAudio $version for Windows"
    unpack "$dsc" "$work"
    rm -rf "$prefix"
    (cd "$work" && ./configure --host=x86_64-w64-mingw32 --prefix="$prefix" \
        CC=x86_64-w64-mingw32-gcc-posix --with-winapi=wmme,directx &&
        make -j"$jobs" && make install) >"$work.log" 2>&1 ||
        { log "PortAudio's build failed; see $work.log" && exit 1; }
    touch "$prefix/.built"
    rm -rf "$work" "$work.log"
    echo "$prefix"
}

build_googletest() {
    local dsc version prefix work
    if cached googletest googletest; then
        echo "$prefix"
        return
    fi
    log "building GoogleTest $version for Windows"
    unpack "$dsc" "$work/src"
    rm -rf "$prefix"
    (cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF &&
        cmake --build "$work/build" --parallel "$jobs" && cmake --install "$work/build") \
        >"$work.log" 2>&1 || { log "GoogleTest's build failed; see $work.log" && exit 1; }
    touch "$prefix/.built"
    rm -rf "$work" "$work.log"
    echo "$prefix"
}

fetch_sources
build_qt
build_portaudio
build_googletest
