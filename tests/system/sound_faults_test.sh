#!/usr/bin/env bash
# The sound path's faults, against the real program with all seven rows sounding: started with no
# sound server at all it works on and says so once; when a server arrives, and each of ten times
# that server is killed and replaced, its beeps come back within a second, and it never crashes.
# The server is the session's kind, PulseAudio or PipeWire.
#   sound_faults_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"
dir=$METRONOME_TEST_SESSION_DIR

trap 'stop_server' EXIT

# serve: a fresh server on the session's sockets.
serve() {
    start_server "$dir" || fail "the replacement sound server did not start"
}

read -ra SERVER_PIDS <<<"$METRONOME_TEST_SERVER_PIDS"
stop_server

# No server at all: the program starts, its window works, and it says so once.
start_program "$program"
start_driver
choose_all_rows /dev/null 0
sleep 1.5
messages=$(grep -c 'no audio output' "$ARTIFACTS/program.log" || true)
[ "$messages" -eq 1 ] || fail "expected one message about the missing output, got $messages"
import -window "$WINDOW_ID" "$ARTIFACTS/no-server.png"

serve
beeps_back arrived 1.5 1000

for round in 1 2 3 4 5 6 7 8 9 10; do
    stop_server KILL
    sleep 0.3
    serve
    beeps_back "restarted$round" 1.5 1000
    kill -0 "$PROGRAM_PID" || fail "the program died in round $round"
done

messages=$(grep -c 'no audio output' "$ARTIFACTS/program.log" || true)
[ "$messages" -eq 1 ] || fail "the missing output was reported $messages times"
# Its one line, however often the outputs were tried: none of the sound libraries' own.
others=$(grep -v 'no audio output' "$ARTIFACTS/program.log" | grep -c -i -E 'alsa|pulse|pipewire' || true)
[ "$others" -eq 0 ] || fail "the sound libraries said $others lines of their own"
stop_driver
close_program
echo "sound faults test passed"
