#!/usr/bin/env bash
# A Debian package built elsewhere (on the release before this one, say) installed with dpkg as a
# user installs it, and played: its program shows its window, plays all seven rows through the
# session's sound server with the package's own output module for that server, each row at its
# tempo, and closes with status 0. It installs into the system, so it runs only in a throwaway root
# that scripts/release_root.sh made, whose changes end with the run, and says skipped elsewhere.
#   installed_package_test.sh DEB ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
deb=$1
begin_test /usr/bin/metronome "$2"
if [ ! -f /etc/metronome-release-root ]; then
    echo "skipped: installs a package into the system, which only a throwaway release root may"
    exit 77
fi
[ -f "$deb" ] || fail "no package $deb"
if ! dpkg-query -W -f='${db:Status-Status}' metronome 2>/dev/null | grep -qx installed; then
    dpkg -i "$deb" >"$ARTIFACTS/dpkg.txt" 2>&1 || {
        cat "$ARTIFACTS/dpkg.txt" >&2
        fail "dpkg could not install $(basename "$deb")"
    }
fi
dpkg-query -W -f='${Package} ${Version} ${Architecture}\n' metronome

case "$SOUND_SERVER" in
pulse) module=libmetronome-output-pulse.so ;;
pipewire) module=libmetronome-output-pipewire.so ;;
esac
rec="$ARTIFACTS/seven.raw" events="$ARTIFACTS/seven.events"
start_seven_rows "$rec" "$events" "$program"
wait_for 50 grep -q "/usr/lib/.*/metronome/$module" "/proc/$PROGRAM_PID/maps" ||
    fail "the installed program does not play through its $module"
end_seven_rows "$events"
/usr/bin/python3 "$here/check_rows.py" "$rec" "$events"
echo "installed package test passed: $(basename "$deb") played its seven rows through $module"
