#!/usr/bin/env bash
# The run command, scripts/run.sh, on a copy of its scripts in this test's own folder, with
# stand-ins on PATH for everything outside it: id (the user it runs as), logname (the user whose
# login it comes from: the kernel's loginuid), sudo and runuser (which change that user), getent,
# loginctl (the user's session), dpkg-query and apt-get (the packages missing), cmake (the build,
# which leaves a stand-in program that logs who started it, where and with which session). Nothing
# is built or installed and no user is made; every case runs as the real user, whoever that is,
# with the user it pretends to be kept in a file. su, doas and pkexec are not run: root reached
# through one of them is root with the variables it hands on and the login's user behind it.
#   run_test.sh as_user|as_root WORK_DIR SOURCE_DIR
#     as_user: run by a user, it needs no root where the build and run sets are there, and asks
#       sudo only to install what of them is missing, never a test package;
#     as_root: run as root with a user's login behind it (through sudo, su, doas or pkexec), it
#       starts the program as that user, in that user's session, or refuses before installing or
#       building; with no login behind root (CI), it runs as root.
set -euo pipefail
mode=$1 work=$2 src=$3
rm -rf "$work"
mkdir -p "$work/bin" "$work/checkout/scripts" "$work/home" "$work/rt" "$work/knobs"
cp "$src/scripts/run.sh" "$src/scripts/setup.sh" "$src/scripts/packages.sh" "$work/checkout/scripts/"
checkout=$work/checkout state=$work/state

fake() { # fake NAME: the stand-in for NAME, its body read from standard input
    {
        echo '#!/usr/bin/env bash'
        echo "state=$state"
        cat
    } >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}
# Every stand-in logs its call with the user it runs as.
fake id <<'EOF'
case "${1:-}" in
-u) cut -d' ' -f1 "$state/user" ;;
-un) cut -d' ' -f2 "$state/user" ;;
*) exit 2 ;;
esac
EOF
fake getent <<'EOF'
[ "$1 $2" = "passwd musician" ] || [ "$1 $2" = "passwd 1000" ] || exit 2
echo "musician:x:1000:1000:Musician:$(dirname "$state")/home:/bin/bash"
EOF
fake sudo <<'EOF'
echo "sudo as $(id -u): $*" >>"$state/log"
if [ -f "$state/../knobs/no-sudo" ]; then
    echo "musician is not in the sudoers file." >&2
    exit 1
fi
was=$(cat "$state/user")
echo "0 root" >"$state/user"
status=0
"$@" || status=$?
echo "$was" >"$state/user"
exit "$status"
EOF
fake runuser <<'EOF'
echo "runuser as $(id -u): $*" >>"$state/log"
[ "$(id -u)" = 0 ] || { echo "runuser: may not be used by non-root users" >&2 && exit 1; }
[ "$1" = -u ] && [ "$3" = -- ] || exit 2
uid=$(getent passwd "$2" | cut -d: -f3) || { echo "runuser: user $2 does not exist" >&2 && exit 1; }
was=$(cat "$state/user")
echo "$uid $2" >"$state/user"
shift 3
status=0
"$@" || status=$?
echo "$was" >"$state/user"
exit "$status"
EOF
fake logname <<'EOF'
[ -s "$state/../knobs/login" ] || { echo "logname: no login name" >&2 && exit 1; }
cat "$state/../knobs/login"
EOF
fake loginctl <<'EOF'
[ "$1 $2 $3 $4" = "show-user 1000 --property=RuntimePath --value" ] &&
    [ -s "$state/../knobs/runtime" ] ||
    { echo "Failed to get user: User ID $2 is not logged in or lingering" >&2 && exit 1; }
cat "$state/../knobs/runtime"
EOF
fake dpkg-query <<'EOF'
grep -qx -- "${!#}" "$state/missing" && exit 1
echo installed
EOF
fake apt-get <<'EOF'
echo "apt-get as $(id -u): $*" >>"$state/log"
[ "$(id -u)" = 0 ] || { echo "E: Could not open lock file - open (13: Permission denied)" >&2 && exit 100; }
if [[ " $* " == *" install "* ]]; then
    for p in "$@"; do
        sed -i "/^$p\$/d" "$state/missing"
    done
fi
EOF
fake cmake <<'EOF'
echo "cmake as $(id -u): $*" >>"$state/log"
[ "$1" = --build ] || exit 0
mkdir -p build/release/app
cat >build/release/app/metronome <<EOT
#!/usr/bin/env bash
echo "program as \$(id -u): HOME=\$HOME XDG_RUNTIME_DIR=\${XDG_RUNTIME_DIR:-} DISPLAY=\${DISPLAY:-}" \\
    "WAYLAND_DISPLAY=\${WAYLAND_DISPLAY:-} DBUS_SESSION_BUS_ADDRESS=\${DBUS_SESSION_BUS_ADDRESS:-}" >>"$state/log"
EOT
chmod +x build/release/app/metronome
EOF

# The user's desktop session: its runtime folder with the session bus's and the compositor's
# sockets, as logind and the desktop make them.
# (Bound by their names from inside the folder: a socket's path may not be longer than 107 bytes.)
(cd "$work/rt" && /usr/bin/python3 -c '
import socket
for name in ("bus", "wayland-0"):
    socket.socket(socket.AF_UNIX).bind(name)
')
: >"$work/rt/wayland-0.lock"

failures=0
fail() {
    echo "FAIL: $case: $*" >&2
    echo "  what ran:" >&2
    sed 's/^/    /' "$state/log" >&2
    echo "  what it said:" >&2
    sed 's/^/    /' "$work/out" >&2
    failures=$((failures + 1))
}
expect() { # expect PATTERN WHY: a line of the log matches the extended regular expression
    grep -Eq -- "$1" "$state/log" || fail "$2"
}
refuse() { # refuse PATTERN WHY: no line of the log does
    ! grep -Eq -- "$1" "$state/log" || fail "$2"
}
said() { # said TEXT: run.sh's output holds TEXT
    grep -qF -- "$1" "$work/out" || fail "it did not say \"$1\""
}

# run_case NAME USER MISSING [VAR=VALUE...]: runs scripts/run.sh as USER ("UID NAME") with the
# Debian packages MISSING (space-separated) and only the environment given; sets status.
run_case() {
    case=$1
    rm -rf "$state" "$checkout/build"
    mkdir -p "$state"
    echo "$2" >"$state/user"
    tr ' ' '\n' <<<"$3" | sed '/^$/d' >"$state/missing"
    : >"$state/log"
    shift 3
    status=0
    (cd "$work/home" && env -i PATH="$work/bin:$PATH" HOME="$work/home" "$@" \
        "$checkout/scripts/run.sh") >"$work/out" 2>&1 </dev/null || status=$?
    echo "$case: exit status $status"
}
started_once_as() { # started_once_as UID
    [ "$(grep -c '^program as ' "$state/log")" = 1 ] || fail "the program was not started once"
    expect "^program as $1: " "the program was not started as $1"
}
built_only_as() { # built_only_as UID
    expect "^cmake as $1: --build --preset release" "nothing was built as $1"
    ! grep '^cmake as ' "$state/log" | grep -qv "^cmake as $1: " ||
        fail "something was built as another user than $1"
}

installed_only() { # installed_only PACKAGE...: apt-get installed those and nothing else
    local line
    line=$(grep '^apt-get as 0: .* install ' "$state/log") || { fail "nothing was installed" && return; }
    [ "${line##* --no-install-recommends }" = "$*" ] || fail "it installed other than $*"
}
session=(DISPLAY=:7 XAUTHORITY="$work/home/.Xauthority" LANG=C.UTF-8)
case "$mode" in
as_user)
    run_case "a user, with the build and run sets there and test packages missing" \
        "1000 musician" "xvfb valgrind pulseaudio" "${session[@]}" XDG_RUNTIME_DIR="$work/rt"
    ((status == 0)) || fail "exit status $status"
    refuse '^sudo ' "sudo was asked for though nothing the run needs was missing"
    refuse '^(apt-get|runuser) ' "it installed or switched users though nothing was missing"
    built_only_as 1000
    started_once_as 1000
    expect "^program as 1000: HOME=$work/home XDG_RUNTIME_DIR=$work/rt DISPLAY=:7 " \
        "the program did not get the user's own session"

    run_case "a user with sudo, with a run package and test packages missing" "1000 musician" \
        "qt6-wayland xvfb pulseaudio" "${session[@]}"
    ((status == 0)) || fail "exit status $status"
    [ "$(grep -c '^sudo ' "$state/log")" = 1 ] || fail "sudo was not asked once"
    expect "^sudo as 1000: $checkout/scripts/setup.sh build run$" \
        "sudo was asked for more than the set-up of the build and run sets"
    installed_only qt6-wayland
    built_only_as 1000
    started_once_as 1000
    said "to build and run the program these Debian packages are missing: qt6-wayland"
    said "to remove them again later: sudo apt-mark auto qt6-wayland && sudo apt-get autoremove"

    touch "$work/knobs/no-sudo"
    run_case "a user without sudo, with packages missing" "1000 musician" \
        "qt6-wayland fonts-dejavu-core" "${session[@]}"
    ((status != 0)) || fail "it went on with packages missing"
    refuse '^(apt-get|cmake|program|runuser) ' "it installed, built or started something"
    said "missing: qt6-wayland fonts-dejavu-core"
    said "As root, run: $checkout/scripts/setup.sh build run"
    ;;
as_root)
    echo "$work/rt" >"$work/knobs/runtime"
    echo musician >"$work/knobs/login"
    # Each way to root from the user's login, with the variables it hands on: sudo hands on
    # DISPLAY and XAUTHORITY, and none of XDG_RUNTIME_DIR, WAYLAND_DISPLAY and
    # DBUS_SESSION_BUS_ADDRESS; su (without -) all of them, with root's HOME; doas DISPLAY alone;
    # pkexec none.
    through_sudo=(SUDO_USER=musician SUDO_UID=1000 SUDO_GID=1000
        SUDO_COMMAND="$checkout/scripts/run.sh" "${session[@]}")
    through_su=(HOME="$work/root" USER=musician LOGNAME=musician "${session[@]}"
        XDG_RUNTIME_DIR="$work/rt" WAYLAND_DISPLAY=wayland-0
        DBUS_SESSION_BUS_ADDRESS="unix:path=$work/rt/bus")
    through_doas=(DOAS_USER=musician USER=root LOGNAME=root DISPLAY=:7)
    through_pkexec=(PKEXEC_UID=1000 USER=root LOGNAME=root)
    for way in sudo su doas pkexec; do
        declare -n env_of=through_$way
        run_case "through $way, from a user's desktop session, with a run and a test package missing" \
            "0 root" "qt6-wayland xvfb" "${env_of[@]}"
        ((status == 0)) || fail "exit status $status"
        installed_only qt6-wayland
        expect '^runuser as 0: -u musician -- env -i ' "it did not switch to the login's user"
        built_only_as 1000
        started_once_as 1000
        display="DISPLAY=:7"
        [ "$way" != pkexec ] || display="DISPLAY="
        expect "^program as 1000: HOME=$work/home XDG_RUNTIME_DIR=$work/rt $display WAYLAND_DISPLAY=wayland-0 DBUS_SESSION_BUS_ADDRESS=unix:path=$work/rt/bus$" \
            "the program did not get the user's session: their home, runtime folder, displays and bus"
        unset -n env_of
    done

    : >"$work/knobs/runtime"
    for way in sudo su; do
        declare -n env_of=through_$way
        run_case "through $way, from a user's login with no desktop session, with a package missing" \
            "0 root" "qt6-wayland" "${env_of[@]}"
        ((status != 0)) || fail "it did not refuse"
        refuse '^(apt-get|cmake|program|runuser) ' "it installed, built, started or switched to something"
        said "Start it as musician, without sudo, su, doas or pkexec: $checkout/scripts/run.sh"
        unset -n env_of
    done

    # Where no login is known (loginuid unset), the user sudo, doas or pkexec names.
    echo "$work/rt" >"$work/knobs/runtime"
    : >"$work/knobs/login"
    for way in sudo doas pkexec; do
        declare -n env_of=through_$way
        run_case "through $way, with no login known" "0 root" "" "${env_of[@]}"
        ((status == 0)) || fail "exit status $status"
        built_only_as 1000
        started_once_as 1000
        unset -n env_of
    done

    run_case "root with no login behind it (CI, a container), with packages missing" "0 root" \
        "qt6-wayland xvfb"
    ((status == 0)) || fail "exit status $status"
    installed_only qt6-wayland
    refuse '^(sudo|runuser) ' "it asked sudo or switched users"
    built_only_as 0
    started_once_as 0

    echo root >"$work/knobs/login"
    run_case "root, logged in as root" "0 root" "" "${session[@]}"
    ((status == 0)) || fail "exit status $status"
    refuse '^(sudo|runuser) ' "it asked sudo or switched users"
    built_only_as 0
    started_once_as 0
    ;;
*)
    echo "run_test.sh: no such mode: $mode" >&2
    exit 2
    ;;
esac
((failures == 0)) || exit 1
echo "run command, $mode: every case passed"
