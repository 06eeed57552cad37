#!/usr/bin/env bash
# The Windows program as a Windows user gets it, under Wine: the installer run silently into a
# fresh Wine prefix, the installed program started from Program Files; its version record; its
# window's title and client size; a row started with Space and one with a click, stopped, a silent
# row stopped, the beeps found in the null sink's recording and checked against the clicks; then
# all seven rows at once, each found at its own tempo; the sound server replaced under them, three
# times; the window closed (the process ends with status 0); and the uninstaller, after which
# nothing of the program is left in Program Files, the Start menu or the list of installed apps.
#   windows_test.sh INSTALLER ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"
installer=$(realpath "$program")

export WINEPREFIX="$(realpath "$ARTIFACTS")/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
# This prefix's Wine server is ours alone: ended, with the prefix, however the test ends.
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i >"$ARTIFACTS/wineboot.log" 2>&1 || fail "wineboot could not make a prefix"

wine "$installer" /S >"$ARTIFACTS/install.log" 2>&1 || fail "the installer failed"
installed="$WINEPREFIX/drive_c/Program Files/Metronome"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Metronome"
[ -f "$installed/bin/metronome.exe" ] || fail "no metronome.exe in Program Files"
[ -f "$menu/Metronome.lnk" ] || fail "no Start-menu entry"
apps='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Metronome'
wine reg query "$apps" /v DisplayVersion 2>/dev/null | grep -q 'REG_SZ *1\.00' ||
    fail "not listed among the installed apps, as version 1.00"
echo "ok   installed, with a Start-menu entry, listed among the installed apps as 1.00"

# The installed program's version record: 1.0.0.0 as numbers, "1.00" as the file's and product's
# version texts (what Explorer shows in the file's properties).
/usr/bin/python3 - "$installed/bin/metronome.exe" <<'PY' || fail "the version record is not 1.00"
import re, struct, sys
data = open(sys.argv[1], "rb").read()
fixed = data.find(struct.pack("<I", 0xFEEF04BD))
assert fixed > 0, "no fixed version info"
file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", data, fixed + 8)
assert (file_ms, file_ls, product_ms, product_ls) == (1 << 16, 0, 1 << 16, 0), "numbers"
for key in ("FileVersion", "ProductVersion"):
    # A String entry: its key in UTF-16, padded to 32 bits, then its value.
    pattern = (key + "\0").encode("utf-16-le") + b"(?:\0\0)?" + "1.00\0".encode("utf-16-le")
    assert re.search(pattern, data), key
PY
echo "ok   version record 1.0.0.0, file and product version 1.00"

# settle_wine: ends this prefix's Wine server, which first saves the registry. Left running, it
# saves it 30 s after a change (the installer's; every start of an audio program, whose device
# enumeration writes the devices' properties), and while it writes those 1.7 MB it answers no
# other call: Wine's audio thread then misses its PulseAudio stream's 30 ms, which underruns and
# shifts the beats by 10 ms. That is Wine's doing, not the program's, so no save is let fall
# inside a check; bench/windows_timing.sh measures what it does.
settle_wine() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}
settle_wine

# start_installed: the installed program, as the Start-menu entry starts it; sets PROGRAM_PID (the
# wine process, which ends with the program's status) and WINDOW_ID.
start_installed() {
    start_program wine 'C:\Program Files\Metronome\bin\metronome.exe'
    sleep 1 # the window's first paint
}

close_installed() {
    echo "close $(now_ms)" >>"$events"
    wmctrl -i -c "$WINDOW_ID"
    wait_exit "$PROGRAM_PID" 5
    [ "$EXIT_STATUS" -eq 0 ] || fail "exit status $EXIT_STATUS"
}

rec="$ARTIFACTS/sound.raw"
events="$ARTIFACTS/sound.events"
: >"$events"
start_recording "$rec"
start_installed
geometry=$(xwininfo -id "$WINDOW_ID" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
[ "$geometry" = 336x290 ] || fail "the window's client area is $geometry, not 336x290"
echo "ok   window Form1, client area $geometry"
import -window "$WINDOW_ID" "$ARTIFACTS/form1-wine.png"

# Focus starts on the first option: Space chooses it.
xdotool key --window "$WINDOW_ID" space
echo "choose60 $(now_ms)" >>"$events"
start_driver
play_after_60 "$events"
stop_driver
close_installed
sleep 1 # the recording must show that nothing follows the close
kill "$RECORDER_PID"
wait "$RECORDER_PID" 2>/dev/null || true
/usr/bin/python3 "$here/check_sound.py" "$rec" "$events"

# All seven rows together.
settle_wine
rec="$ARTIFACTS/seven.raw"
events="$ARTIFACTS/seven.events"
: >"$events"
start_recording "$rec"
start_installed
start_driver
for row in 0 1 2 3 4 5 6; do
    click "choose$row" $(option_xy $row) "$events"
    sleep 0.15
done
sleep 6
stop_driver
close_installed
kill "$RECORDER_PID"
wait "$RECORDER_PID" 2>/dev/null || true
PYTHONPATH=$here /usr/bin/python3 - "$rec" <<'PY'
import sys
import numpy as np
import onsets

frames = onsets.beats(onsets.find(onsets.load(sys.argv[1])))
# Wine's output was seen to step a row's beats by a few milliseconds in its first seconds: the
# chains allow that much; how exactly the beats keep time under Wine is the benchmark's to say.
rows, left = onsets.chains(frames, [300, 375, 400, 500, 600, 750, 1000], tolerance_ms=8.0)
failures = 0
for period in sorted(rows, reverse=True):
    row = rows[period]
    ok = len(row) >= int(5000 / period)
    detail = ""
    if len(row) >= 3:
        # The median interval: a step in the first seconds moves one interval, not the tempo.
        intervals = np.diff(row) * 1000.0 / onsets.RATE
        measured = float(np.median(intervals))
        ok = ok and abs(measured - period) < 1.0
        _, _, residuals = onsets.fit(row)
        detail = (f", median interval {measured:.3f} ms, within "
                  f"{np.abs(residuals).max() * 1000 / onsets.RATE:.2f} ms of a line")
    print(("ok   " if ok else "FAIL ") + f"{60000 // period} row: {len(row)} beeps{detail}")
    failures += not ok
sys.exit(1 if failures else 0)
PY

# The sound server killed and replaced, three times, all seven rows sounding: the beeps come back
# each time. Wine's driver does not always report the lost server; then the beeper's watch finds
# the output stalled, after 2.5 s, and opens it anew: hence 3 s here, not the second of Linux.
settle_wine
read -ra SERVER_PIDS <<<"$METRONOME_TEST_SERVER_PIDS"
trap 'wineserver -k 2>/dev/null || true; stop_server' EXIT
start_installed
start_driver
for row in 0 1 2 3 4 5 6; do
    click "choose$row" $(option_xy $row) /dev/null
    sleep 0.15
done
sleep 1
for round in 1 2 3; do
    stop_server KILL
    sleep 0.3
    start_server "$METRONOME_TEST_SESSION_DIR" || fail "the replacement sound server did not start"
    beeps_back "restarted$round" 4 3000
    kill -0 "$PROGRAM_PID" || fail "the program died in round $round"
done
stop_driver
close_installed

wine 'C:\Program Files\Metronome\Uninstall.exe' /S >"$ARTIFACTS/uninstall.log" 2>&1 ||
    fail "the uninstaller failed"
# The uninstaller runs on from a copy of itself and returns at once.
wait_for 300 eval '! test -e "$installed" && ! test -e "$menu"' ||
    fail "the uninstaller left $(ls -R "$installed" "$menu" 2>/dev/null | tr '\n' ' ')"
! wine reg query "$apps" >/dev/null 2>&1 || fail "still listed among the installed apps"
echo "ok   uninstalled: nothing left in Program Files, the Start menu or the list of apps"
echo "windows test: passed"
