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
# Wine and all it starts run with the address space unrandomized (tests/wine_run.sh says why).
((0x$(</proc/self/personality) & 0x0040000)) || exec setarch "$(uname -m)" -R bash "$0" "$@"
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"
installer=$(realpath "$program")

export WINEPREFIX="$(realpath "$ARTIFACTS")/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
installed="$WINEPREFIX/drive_c/Program Files/Metronome"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Metronome"
apps='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Metronome'
# This prefix's Wine server is ours alone, and so is any sound server this test starts: both end,
# with the prefix, however the test ends. (The session's own server is the session's to end.)
SERVER_PIDS=()
trap 'wineserver -k 2>/dev/null || true; stop_server' EXIT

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

# start_installed: the installed program, as the Start-menu entry starts it, after Wine has
# settled; sets PROGRAM_PID (the wine process, which ends with the program's status) and WINDOW_ID.
start_installed() {
    settle_wine
    start_program wine 'C:\Program Files\Metronome\bin\metronome.exe'
    sleep 1 # the window's first paint
}

# close_installed [EVENTS_FILE]: logs the close, then closes the window; status 0 within 5 s.
close_installed() {
    echo "close $(now_ms)" >>"${1:-/dev/null}"
    close_program 5
}

install() {
    rm -rf "$WINEPREFIX"
    wineboot -i >"$ARTIFACTS/wineboot.log" 2>&1 || fail "wineboot could not make a prefix"
    wine "$installer" /S >"$ARTIFACTS/install.log" 2>&1 || fail "the installer failed"
    [ -f "$installed/bin/metronome.exe" ] || fail "no metronome.exe in Program Files"
    [ -f "$menu/Metronome.lnk" ] || fail "no Start-menu entry"
    wine reg query "$apps" /v DisplayVersion 2>/dev/null | grep -q 'REG_SZ *1\.00' ||
        fail "not listed among the installed apps, as version 1.00"
    echo "ok   installed, with a Start-menu entry, listed among the installed apps as 1.00"
    /usr/bin/python3 "$here/check_version_record.py" "$installed/bin/metronome.exe" ||
        fail "the version record is not 1.00"
    echo "ok   version record 1.0.0.0, file and product version 1.00"
}

# The window, and one row started with Space and another with a click, as on Linux.
first_rows() {
    local rec="$ARTIFACTS/sound.raw" events="$ARTIFACTS/sound.events"
    : >"$events"
    start_recording "$rec"
    start_installed
    local geometry
    geometry=$(xwininfo -id "$WINDOW_ID" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
    [ "$geometry" = 336x290 ] || fail "the window's client area is $geometry, not 336x290"
    echo "ok   window Form1, client area $geometry"
    start_driver # connected by the time the picture is taken
    import -window "$WINDOW_ID" "$ARTIFACTS/form1-wine.png"
    # Focus starts on the first option: Space chooses it.
    press choose60 space "$events"
    play_after_60 "$events"
    stop_driver
    close_installed "$events"
    sleep 1 # the recording must show that nothing follows the close
    stop_recording
    /usr/bin/python3 "$here/check_sound.py" "$rec" "$events"
}

seven_rows() {
    local rec="$ARTIFACTS/seven.raw" events="$ARTIFACTS/seven.events"
    : >"$events"
    start_recording "$rec"
    start_installed
    start_driver
    choose_all_rows "$events"
    sleep 6
    stop_driver
    close_installed "$events"
    stop_recording
    /usr/bin/python3 "$here/check_rows.py" "$rec" "$events"
}

# The sound server killed and replaced, three times, all seven rows sounding: the beeps come back
# each time. Wine's driver does not always report the lost server; then the beeper's watch finds
# the output stalled, after 2.5 s, and opens it anew: hence 3 s here, not the second of Linux.
server_restarts() {
    read -ra SERVER_PIDS <<<"$METRONOME_TEST_SERVER_PIDS"
    start_installed
    start_driver
    choose_all_rows /dev/null
    sleep 1
    local round
    for round in 1 2 3; do
        stop_server KILL
        sleep 0.3
        start_server "$METRONOME_TEST_SESSION_DIR" ||
            fail "the replacement sound server did not start"
        beeps_back "restarted$round" 4 3000
        kill -0 "$PROGRAM_PID" || fail "the program died in round $round"
    done
    stop_driver
    close_installed
}

uninstall() {
    wine 'C:\Program Files\Metronome\Uninstall.exe' /S >"$ARTIFACTS/uninstall.log" 2>&1 ||
        fail "the uninstaller failed"
    # The uninstaller runs on from a copy of itself and returns at once.
    wait_for 300 eval '! test -e "$installed" && ! test -e "$menu"' ||
        fail "the uninstaller left $(ls -R "$installed" "$menu" 2>/dev/null | tr '\n' ' ')"
    ! wine reg query "$apps" >/dev/null 2>&1 || fail "still listed among the installed apps"
    echo "ok   uninstalled: nothing left in Program Files, the Start menu or the list of apps"
}

install
first_rows
seven_rows
server_restarts
uninstall
echo "windows test: passed"
