#!/usr/bin/env bash
# Sets everything up, builds the release and starts the metronome in the session of the user who
# runs it, as that user. Root is needed only to install missing Debian packages: the user is asked
# for it through sudo then, or told the one command to run as root.
# Run through sudo, it installs what is missing, then builds and starts the program as the user who
# called sudo, in that user's session; where it finds no such session it says what to run instead
# and builds nothing. It never starts the program as root for another user. Run as root with no
# user behind it (CI, a container), it sets up, builds and starts the program as root.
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

# start_as_caller USER: root, run through sudo by USER: starts this command again as USER, with the
# environment of USER's session (sudo hands on only a few of its variables), or refuses.
start_as_caller() {
    local user=$1 entry uid home shell runtime var sockets=() session=()
    entry=$(getent passwd "$user") || {
        say "sudo was called by $user, who has no account here; run scripts/run.sh as yourself"
        exit 1
    }
    IFS=: read -r _ _ uid _ _ home shell <<<"$entry"
    runtime=$(user_runtime "$uid")
    if [ -n "$runtime" ]; then
        session=(HOME="$home" USER="$user" LOGNAME="$user" SHELL="$shell" PATH="$PATH"
            XDG_RUNTIME_DIR="$runtime")
        for var in DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP \
            XDG_SESSION_TYPE TERM LANG LANGUAGE $(compgen -v LC_); do
            [ -z "${!var:-}" ] || session+=("$var=${!var}")
        done
        if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$runtime/bus" ]; then
            session+=(DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus")
        fi
        # sudo drops WAYLAND_DISPLAY: the session's one Wayland socket names it.
        if [ -z "${WAYLAND_DISPLAY:-}" ]; then
            for var in "$runtime"/wayland-[0-9]*; do
                [ -S "$var" ] && sockets+=("${var##*/}")
            done
            ((${#sockets[@]} != 1)) || session+=(WAYLAND_DISPLAY="${sockets[0]}")
        fi
    fi
    if [ -z "$runtime" ] || [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${sockets[*]}" ]; then
        say "found no desktop session of $user's to start the program in (it never runs as root for $user)."
        say "Start it as $user, without sudo: $checkout/scripts/run.sh"
        exit 1
    fi
    if ! runuser -u "$user" -- test -w "$checkout"; then
        say "$checkout is not $user's to build in; build it as its owner, or clone it as $user"
        exit 1
    fi
    say "building and starting it as $user, in $user's session"
    exec runuser -u "$user" -- env -i "${session[@]}" "$checkout/scripts/run.sh"
}

# install_as_user: a user's run; nothing to do when every package is there, else root installs them
# through sudo, or the user is told the command to run as root.
install_as_user() {
    local out missing
    out=$(scripts/setup.sh 2>&1) && return 0
    missing=$(sed -n 's/^setup: installing //p' <<<"$out")
    [ -n "$missing" ] || {
        printf '%s\n' "$out" >&2
        exit 1
    }
    say "missing Debian packages: $missing"
    if command -v sudo >/dev/null; then
        say "installing them needs root: asking sudo"
        sudo "$checkout/scripts/setup.sh" && return 0
    fi
    say "As root, run: $checkout/scripts/setup.sh"
    say "then run scripts/run.sh again as yourself."
    exit 1
}

if [ "$(id -u)" -eq 0 ]; then
    scripts/setup.sh
    if [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
        start_as_caller "$SUDO_USER"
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
