#!/usr/bin/env bash
# The Windows benchmark's part inside the private session (see windows_timing.sh): installs the
# program into a fresh Wine prefix of its own, then measures it; the prefix's Wine server ends with
# it.
#   wine_session.sh INSTALLER timing OUT_PREFIX SECONDS [STRESS]
#   wine_session.sh INSTALLER startup OUT_PREFIX LINUX_PROGRAM PLAIN_WINDOW WINDOWS_PLAIN_WINDOW
#   wine_session.sh INSTALLER ticks OUT_PREFIX LINUX_TICK_LATENESS WINDOWS_TICK_LATENESS SECONDS
#   wine_session.sh INSTALLER answers OUT_PREFIX WINDOWS_TIMING_ANSWERS SECONDS
set -euo pipefail
# Wine and all it starts run with the address space unrandomized (tests/wine_run.sh says why).
((0x$(</proc/self/personality) & 0x0040000)) || exec setarch "$(uname -m)" -R bash "$0" "$@"
installer=$(realpath "$1") what=$2 prefix=$3
shift 3
export WINEPREFIX="$(realpath "$(dirname "$prefix")")/$(basename "$prefix")-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1
wine "$installer" /S >/dev/null 2>&1
exe="$WINEPREFIX/drive_c/Program Files/Metronome/bin/metronome.exe"
[ -f "$exe" ] || { echo "wine_session: the installer did not install the program" >&2; exit 1; }
case "$what" in
timing) bash bench/run_session.sh "$exe" "$prefix" "$1" "${2:-0}" "Wine" ;;
startup)
    # The plain window beside the program, where it finds the same Qt.
    cp "$3" "$(dirname "$exe")/"
    /usr/bin/python3 bench/startup.py "$1" "$2" 9 "$exe" "$(dirname "$exe")/$(basename "$3")"
    ;;
ticks)
    # How late the window's thread delivers the seven timers' ticks, natively and under Wine.
    cp "$2" "$(dirname "$exe")/"
    echo "Linux:"
    "$1" "$3"
    echo "Wine:"
    wine "$(dirname "$exe")/$(basename "$2")" "$3" | cat
    ;;
answers)
    # The timing answers WASAPI gives a stream under Wine, into OUT_PREFIX.txt.
    cp "$1" "$(dirname "$exe")/"
    wine "$(dirname "$exe")/$(basename "$1")" "$2" "Z:$(realpath "$prefix").txt" 2>&1 | cat
    ;;
esac
