#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building, running and testing need, when any is
# missing; says nothing when all are there. Sourced or run by the run and test commands.
set -euo pipefail

# Build: compiler, CMake, Ninja, Qt 6 Widgets with its platform plugins, the client libraries of
# PipeWire, PulseAudio and ALSA (PortAudio too, whose output is built for other systems and compiled
# here to keep it building); tests: GoogleTest; the test session: a virtual X server, a window manager,
# X tools, a headless Wayland compositor, a session bus with the accessibility bus and D-Bus's X11
# autolaunch (as on a desktop), private PulseAudio and PipeWire servers, Python
# with NumPy to find the beeps, fonts with Cyrillic letters; the package and reliability tests:
# dpkg-dev, Debian's package checker lintian, the desktop and AppStream validators, strace,
# valgrind, stress-ng.
packages=(
    g++ cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    libpipewire-0.3-dev libpulse-dev libasound2-dev portaudio19-dev
    libgtest-dev
    xvfb openbox xdotool wmctrl x11-utils x11-apps imagemagick
    desktop-file-utils appstream dpkg-dev lintian file weston qt6-wayland strace valgrind stress-ng
    dbus dbus-x11 at-spi2-core pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber
    python3 python3-numpy
    fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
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
