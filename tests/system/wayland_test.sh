#!/usr/bin/env bash
# The program as a native Wayland client, under weston's headless backend: it connects with Qt's
# wayland platform, creates and shows its window (its xdg_toplevel titled "Form1", a buffer
# attached and committed), and ends cleanly with status 0 when it is terminated. The headless
# compositor has no seat, so no keyboard input can be delivered to it here.
#   wayland_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

runtime=$(mktemp -d)
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=wayland-test \
    --idle-time=0 >"$ARTIFACTS/weston.log" 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null; wait "$weston" 2>/dev/null; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
    [ -S "$runtime/wayland-test" ] && break
    sleep 0.1
done
[ -S "$runtime/wayland-test" ] || fail "weston did not start"

log="$ARTIFACTS/wayland-client.log"
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland \
    WAYLAND_DEBUG=1 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    "${emulator[@]}" "$program" >"$log" 2>&1 &
pid=$!
# libwayland's log names an object interface@id up to 1.22, interface#id from 1.23 on.
shown=0
for _ in $(seq 100); do
    if grep -q 'xdg_toplevel[@#][0-9]*\.set_title("Form1")' "$log" &&
        grep -q 'wl_surface[@#][0-9]*\.attach(wl_buffer' "$log"; then
        shown=1
        break
    fi
    sleep 0.1
done
[ "$shown" -eq 1 ] || fail "no Form1 window shown as a Wayland client"
grep -q 'set_app_id("org.seventempi.Metronome")' "$log" || fail "the window names no app id"
kill -0 "$pid" || fail "the program ended by itself"
kill -TERM "$pid"
wait_exit "$pid" 1 "after SIGTERM"
echo "wayland test passed"
