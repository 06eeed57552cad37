#!/usr/bin/env bash
# Sets up what building and running need, builds the release and starts the metronome in the
# session of the user who runs it, as that user. It installs only the Debian packages of the build
# and run sets (scripts/packages.sh): no sound server, compositor or test tool. Root is needed only
# to install missing ones: before it asks, it lists them and says how to remove them again; it asks
# through sudo, or says the one command to run as root.
# Run as root with a user's login behind it (through sudo, su, doas or pkexec), it never starts the
# program as root: it starts it as that user, in that user's session, after installing what is
# missing; where it finds no such session, or the checkout is not that user's to build in, it says
# what to run instead before installing or building anything. Run as root with no login behind it
# (CI, a container), it sets up, builds and starts the program as root.
#   scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$PWD

say() {
    echo "run: $*" >&2
}

# user_runtime UID: the folder of the user's login session (its sockets: the session bus, the
# sound server, the Wayland display), as logind has it, or /run/user/UID where there is no logind;
# nothing where the user has no session.
user_runtime() {
    local dir=
    if command -v loginctl >/dev/null; then
        dir=$(loginctl show-user "$1" --property=RuntimePath --value 2>/dev/null) || dir=
    else
        dir=/run/user/$1
    fi
    if [ -n "$dir" ] && [ -d "$dir" ]; then
        echo "$dir"
    fi
}

# user_behind_root: the user whose login this root run comes from, if any but root. The login's
# user is the kernel's (its loginuid, which logname reads): sudo, su, doas and pkexec all keep it.
# Where no login is known (loginuid unset: a container, say), the user sudo, doas or pkexec name.
user_behind_root() {
    local user
    user=$(logname 2>/dev/null) || user=
    if [ -z "$user" ] || [ "$user" = root ]; then
        user=${SUDO_USER:-${DOAS_USER:-}}
        if [ -z "$user" ] && [ -n "${PKEXEC_UID:-}" ]; then
            user=$(getent passwd "$PKEXEC_UID" | cut -d: -f1) || user=
        fi
    fi
    [ "$user" = root ] || echo "$user"
}

# caller_session USER: root, with USER's login behind it: sets session to the environment of USER's
# session to start the program in (sudo, su, doas and pkexec each hand on a different few of its
# variables), or refuses.
caller_session() {
    local user=$1 entry uid home shell runtime var sockets=()
    session=()
    entry=$(getent passwd "$user") || {
        say "root was reached from $user's login, and $user has no account here; run scripts/run.sh as yourself"
        exit 1
    }
    IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
    runtime=$(user_runtime "$uid")
    if [ -n "$runtime" ]; then
        session=(HOME="$home" USER="$user" LOGNAME="$user" SHELL="$shell" PATH="$PATH"
            XDG_RUNTIME_DIR="$runtime")
        for var in DISPLAY XAUTHORITY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE TERM \
            LANG LANGUAGE $(compgen -v LC_); do
            [ -z "${!var:-}" ] || session+=("$var=${!var}")
        done
        # The bus of the user's session: the one in the user's runtime folder, else the one named
        # (su hands it on; sudo, doas and pkexec do not).
        if [ -S "$runtime/bus" ]; then
            session+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
        elif [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
            session+=(DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS")
        fi
        # sudo and pkexec drop WAYLAND_DISPLAY: the session's one Wayland socket names it.
        if [ -z "${WAYLAND_DISPLAY:-}" ]; then
            for var in "$runtime"/wayland-[0-9]*; do
                [ -S "$var" ] && sockets+=("${var##*/}")
            done
            ((${#sockets[@]} != 1)) || session+=(WAYLAND_DISPLAY="${sockets[0]}")
        fi
    fi
    if [ -z "$runtime" ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${sockets[*]}" ]; then
        say "found no desktop session of $user's to start the program in (it never runs as root for $user)."
        say "Start it as $user, without sudo, su, doas or pkexec: $checkout/scripts/run.sh"
        exit 1
    fi
    if ! runuser -u "$user" -- test -w "$checkout"; then
        say "$checkout is not $user's to build in; build it as its owner, or clone it as $user"
        exit 1
    fi
}

# install_as_user: a user's run; nothing to do when every package is there, else root installs them
# through sudo, or the user is told the command to run as root.
install_as_user() {
    local missing
    missing=$(missing_packages build run)
    [ -n "$missing" ] || return 0
    say "to build and run the program these Debian packages are missing: $missing"
    say "to remove them again later: sudo apt-mark auto $missing && sudo apt-get autoremove"
    if command -v sudo >/dev/null; then
        say "installing them needs root: asking sudo"
        sudo "$checkout/scripts/setup.sh" build run && return 0
    fi
    say "As root, run: $checkout/scripts/setup.sh build run"
    say "then run scripts/run.sh again as yourself."
    exit 1
}

source scripts/packages.sh
if [ "$(id -u)" -eq 0 ]; then
    user=$(user_behind_root)
    [ -z "$user" ] || caller_session "$user"
    scripts/setup.sh build run
    if [ -n "$user" ]; then
        say "building and starting it as $user, in $user's session"
        exec runuser -u "$user" -- env -i "${session[@]}" "$checkout/scripts/run.sh"
    fi
else
    install_as_user
fi

# An earlier run as root may have left build files in the checkout that this user cannot write.
if [ -d build/release ]; then
    stale=$(find build/release -type d ! -writable -print -quit)
    if [ -n "$stale" ]; then
        say "$checkout/$stale is not yours to write (an earlier run as root left it)."
        say "Give it back with: sudo chown -R $(id -un): $checkout/build"
        exit 1
    fi
fi
say "building the release in build/release (some minutes the first time)"
cmake --preset release >/dev/null
if ! log=$(cmake --build --preset release 2>&1); then
    printf '%s\n' "$log" >&2
    say "the build failed"
    exit 1
fi
exec build/release/app/metronome
