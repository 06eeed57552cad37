# The Debian packages the program needs, in Debian 12 and Debian 13 alike, in four sets named for
# what they serve, and the archive the machine takes them from; sourced by the set-up, by the run
# command, by the command that makes a root of another release and by the Windows build's
# dependencies.
#   build:   compiler, CMake, Ninja, Qt 6 Widgets, the client libraries of PipeWire, PulseAudio and
#            ALSA (PortAudio too, whose output is built for other systems and compiled here to keep
#            it building); the libraries the program runs with come with them.
#   run:     what the program loads as it runs: Qt's platform plugins for X11 and Wayland, PipeWire's
#            client modules and plugins, fonts with Cyrillic letters. No sound server: the beats go
#            to the one the desktop runs. (PipeWire's client configuration comes with its server,
#            which a desktop running PipeWire has.)
#   package: the Debian package's tools (dpkg-shlibdeps, and file, which CPack asks).
#   test:    GoogleTest and the format check; the test session: a virtual X server, a window
#            manager, X tools, a headless Wayland compositor, a session bus with the accessibility
#            bus and D-Bus's X11 autolaunch (as on a desktop), private PulseAudio and PipeWire
#            servers, ALSA's pulse plugin (the ALSA output played to the private PulseAudio),
#            Python with NumPy to find the beeps; the package and reliability tests:
#            Debian's package checker lintian, the desktop and AppStream validators, strace,
#            valgrind, stress-ng.
# The run command installs the build and run sets; the test command all four.
build_packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libpipewire-0.3-dev libpulse-dev libasound2-dev portaudio19-dev
)
run_packages=(
    qt6-qpa-plugins qt6-wayland libpipewire-0.3-modules libspa-0.2-modules fonts-dejavu-core
)
package_packages=(
    dpkg-dev file
)
test_packages=(
    clang-format libgtest-dev
    xvfb openbox xdotool wmctrl x11-utils x11-apps imagemagick weston
    dbus dbus-x11 at-spi2-core pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber
    libasound2-plugins
    python3 python3-numpy
    desktop-file-utils appstream lintian strace valgrind stress-ng
)
# Every set: what the test command installs, and what a root of another release is made with.
packages=("${build_packages[@]}" "${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}")

# package_set SET...: the packages of the sets named (build, run, package, test), one a line; false
# for a set of no such name.
package_set() {
    local set
    for set in "$@"; do
        case "$set" in
        build) printf '%s\n' "${build_packages[@]}" ;;
        run) printf '%s\n' "${run_packages[@]}" ;;
        package) printf '%s\n' "${package_packages[@]}" ;;
        test) printf '%s\n' "${test_packages[@]}" ;;
        *) echo "packages: no set named $set (build, run, package, test)" >&2 && return 1 ;;
        esac
    done
}

# missing_packages SET...: those of the sets' packages that are not installed, on one line.
missing_packages() {
    local list p missing=()
    list=$(package_set "$@") || return 1
    for p in $list; do
        dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -qx installed ||
            missing+=("$p")
    done
    echo "${missing[*]}"
}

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
