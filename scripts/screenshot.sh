#!/usr/bin/env bash
# Takes the README's picture of the window, docs/screenshot.png, from the real program: started in
# a private session (tests/system/session.sh: Xvfb at 96 dots per inch with openbox, a session bus
# and a sound server of its own), the 60 row and then the 120 row started, so that both sound and
# the 120 option shows its mark, and the window saved with its frame as a user sees it. Builds the
# release first unless PROGRAM is named.
#   scripts/screenshot.sh [PROGRAM]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --in-session ]; then
    source tests/system/lib.sh
    begin_test "$2" "$3"
    start_program "$program"
    for row in 0 3; do # 60, then 120
        read -r x y <<<"$(option_xy "$row")"
        xdotool mousemove --window "$WINDOW_ID" "$x" "$y" click 1
        sleep 0.3
    done
    # The pointer off the window, so that no control shows it hovering.
    xdotool mousemove 1200 1000
    sleep 1.5
    # Sounding: the program's stream runs (it is paused while every row is stopped).
    pactl list sink-inputs >"$ARTIFACTS/sink-inputs.txt"
    awk '/^Sink Input #/ {corked = ""} /Corked:/ {corked = $2}
        /application.name = "Metronome"/ && corked == "no" {found = 1} END {exit !found}' \
        "$ARTIFACTS/sink-inputs.txt" || fail "the program's stream is not running: no row sounds"
    import -frame -window "$WINDOW_ID" "$ARTIFACTS/window.png"
    close_program
    exit
fi

program=${1:-}
if [ -z "$program" ]; then
    scripts/setup.sh
    cmake --preset release >/dev/null
    cmake --build --preset release >/dev/null
    program=$PWD/build/release/app/metronome
fi
out=$PWD/build/screenshot
rm -rf "$out"
status=0
tests/system/session.sh "$PWD/scripts/screenshot.sh" --in-session "$program" "$out" || status=$?
if ((status == 77)); then
    echo "screenshot: the private session cannot be had here (a tool is missing)" >&2
fi
((status == 0)) || exit "$status"
# No time stamps or other metadata: the same window gives the same file.
convert "$out/window.png" -strip docs/screenshot.png
echo "screenshot: docs/screenshot.png ($(identify -format '%w x %h' docs/screenshot.png))"
