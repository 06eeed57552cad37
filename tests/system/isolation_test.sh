#!/usr/bin/env bash
# The program touches nothing but its window, the session bus and the sound server: traced with
# strace through a short run (two rows sounding, then the window closed) it opens no file for
# writing, reads no settings or data file of its own, and opens no network socket, the local
# sockets of the X server, the session bus (and the accessibility bus it names) and the sound
# server aside. It leaves no process behind, in this session with its bus and run once more as if
# there were no session bus at all.
#   isolation_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

# Processes of this session's display that were not there before.
others_before=$(pgrep -d, . || true)
left_behind() {
    local pid env
    for pid in $(pgrep .); do
        case ",$others_before," in *",$pid,"*) continue ;; esac
        # This script, its subshell and what that runs are no leftovers.
        [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
        [ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" = "$BASHPID" ] && continue
        env=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ") || continue
        # The services the bus starts (the accessibility bus) are the session's, not the program's.
        grep -q "^DBUS_STARTER_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" <<<"$env" && continue
        if grep -qx "DISPLAY=$DISPLAY" <<<"$env"; then
            ps -o pid=,args= -p "$pid" || true
        fi
    done
    return 0
}

rm -f "$ARTIFACTS"/trace.*
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -ff -qq -e trace=open,openat,creat,socket,connect,bind,mkdir,mkdirat,unlink,unlinkat,rename \
    -o "$ARTIFACTS/trace" "${emulator[@]}" "$program" >"$ARTIFACTS/program.log" 2>&1 &
tracer=$!
WINDOW_ID=$(find_form1 20)
[ -n "$WINDOW_ID" ] || fail "no window under strace"
sleep 0.5
xdotool mousemove --window "$WINDOW_ID" $(option_xy 0) click 1
sleep 0.3
xdotool mousemove --window "$WINDOW_ID" $(option_xy 3) click 1
sleep 2
wmctrl -i -c "$WINDOW_ID"
wait_exit "$tracer" 5 "under strace"
a11y_bus=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ' || true)
left=$(left_behind)
[ -z "$left" ] || fail "processes left behind: $left"

# As if no session bus ran: none named, none at its usual place.
(
    unset DBUS_SESSION_BUS_ADDRESS
    start_program "$program"
    sleep 1
    close_program 5
)
sleep 0.5
left=$(left_behind)
[ -z "$left" ] || fail "processes left behind with no session bus: $left"

/usr/bin/python3 "$here/check_isolation.py" "$ARTIFACTS" "$METRONOME_TEST_SESSION_DIR" "$a11y_bus" \
    "$(realpath "$program")"
echo "isolation test passed"
