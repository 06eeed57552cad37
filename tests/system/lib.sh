# Helpers for the system tests, sourced by them; they run inside session.sh.

# begin_test PROGRAM ARTIFACT_DIR: how every test of the real program starts; sets program and
# ARTIFACTS, the folder its screenshots, recordings and logs go to.
begin_test() {
    program=$1
    export ARTIFACTS=$2
    mkdir -p "$ARTIFACTS"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# start_program BINARY: starts the program in the background, sets PROGRAM_PID and WINDOW_ID.
start_program() {
    # Under AddressSanitizer the program's leak check is left to the unit tests: ALSA's PulseAudio
    # plugin leaks a little of its own, from a module already unloaded when the check runs, where
    # no suppression can name it.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        "$1" >"${ARTIFACTS:-.}/program.log" 2>&1 &
    PROGRAM_PID=$!
    WINDOW_ID=$(timeout 10 xdotool search --sync --all --onlyvisible --pid "$PROGRAM_PID" --name '^Form1$' |
        head -n 1) || true
    [ -n "$WINDOW_ID" ] || fail "no window Form1 appeared"
}

# wait_exit PID SECONDS: waits for the process to end within SECONDS and sets EXIT_STATUS.
wait_exit() {
    local pid=$1 limit=$2 i
    for ((i = 0; i < limit * 20; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        fail "the process did not end within ${limit} s"
    fi
    wait "$pid"
    EXIT_STATUS=$?
}

# pixel FILE X Y: the colour of one pixel as "r,g,b".
pixel() {
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

# start_pulse DIR: starts a private PulseAudio daemon with the null sink "rec" (48 kHz, mono, no
# rewinds, which would corrupt its monitor) on the socket DIR/pulse/native; sets PULSE_PID.
start_pulse() {
    local dir=$1
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/pulse" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --log-target=stderr \
        --load="module-null-sink sink_name=rec rate=48000 channels=1 norewinds=1" \
        --load="module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1" \
        --load="module-always-sink" \
        >>"$dir/pulse.log" 2>&1 &
    PULSE_PID=$!
}

# wait_pulse: waits until the daemon at PULSE_SERVER answers; false after 10 s.
wait_pulse() {
    local i
    for ((i = 0; i < 100; i++)); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# now_ms: the monotonic-ish wall time in milliseconds, for the events log of a sound test.
now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# start_recording FILE: records the null sink's monitor to FILE (raw s16le, 48 kHz, mono) and
# writes the time it began to FILE.start; sets RECORDER_PID.
start_recording() {
    parec -d rec.monitor --format=s16le --rate=48000 --channels=1 --latency-msec=5 "$1" &
    RECORDER_PID=$!
    now_ms >"$1.start"
}

# start_driver: one long-running xdotool reading commands from fd 7 (a fresh xdotool takes 10 to
# 20 ms to connect; this one acts at once). act WINDOW X Y logs the click's time under NAME.
start_driver() {
    exec 7> >(exec xdotool - >/dev/null 2>&1)
}
click() { # click NAME X Y EVENTS_FILE
    echo "mousemove --window $WINDOW_ID $2 $3 click 1" >&7
    echo "$1 $(now_ms)" >>"$4"
}
stop_driver() {
    exec 7>&-
}

# Client coordinates of the middle of a row's option mark and of its stop button (row 0 to 6).
option_xy() { echo "24 $((24 + 40 * $1))"; }
stop_xy() { echo "112 $((24 + 40 * $1))"; }
