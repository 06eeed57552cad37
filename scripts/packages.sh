# The Debian packages that building, running and testing need, in Debian 12 and Debian 13 alike,
# and the archive the machine takes them from; sourced by the set-up, by the command that makes a
# root of another release and by the Windows build's dependencies.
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
# Building for another architecture (scripts/release_root.sh --host ARCH): that architecture's
# libraries for building the program and its tests and for running them (PipeWire's client modules
# and SPA plugins too, which a desktop's PipeWire brings), beside Debian's cross compiler and
# qemu-user.
host_packages=(
    qt6-base-dev qt6-qpa-plugins qt6-wayland libgl-dev
    libpipewire-0.3-dev libpipewire-0.3-modules libspa-0.2-modules libpulse-dev libasound2-dev
    libgtest-dev
)

# debian_archive WHO [APT_DIR]: prints the address of the Debian archive that the machine's own apt
# configuration names for its packages (APT_DIR, /etc/apt unless given: its sources.list and the
# files in sources.list.d/, one-line and deb822 entries alike, read by apt itself): the first
# archive of binary packages that is not the security one. Where it names none, says so (as WHO)
# and is false.
debian_archive() {
    local who=$1 opts=() uri list parts
    [ -z "${2:-}" ] || opts=(-o "Dir::Etc=$2")
    # ($(NAME) is apt's own field syntax, not the shell's.)
    uri=$(apt-get "${opts[@]}" indextargets --no-release-info --format '$(TARGET_OF) $(SITE)' |
        awk '$1 == "deb" && $2 !~ /security/ && uri == "" {uri = $2} END {print uri}')
    if [ -z "$uri" ]; then
        # The files apt read, as its configuration names them.
        eval "$(apt-config "${opts[@]}" shell list Dir::Etc::SourceList/f \
            parts Dir::Etc::SourceParts/d)"
        echo "$who: the machine's apt configuration ($list, $parts) names no Debian archive to" \
            "take packages from; add one there, then run this again" >&2
        return 1
    fi
    echo "$uri"
}
