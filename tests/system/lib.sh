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

# The emulator that runs the program where it is built for another architecture (qemu-user, named
# by the build in METRONOME_EMULATOR); empty where it runs natively. The session's own tools, which
# drive and watch the program, always run natively.
read -ra emulator <<<"${METRONOME_EMULATOR:-}"

# emulated [env VAR=VALUE...] PROGRAM [ARG...]: the command that runs PROGRAM of the build, under
# the emulator where there is one, with the environment given to the program and not to the
# emulator (an LD_PRELOAD of the program's architecture, say). Sets the array "command".
emulated() {
    command=()
    local vars=()
    if [ "${1:-}" = env ]; then
        shift
        while [[ "${1:-}" == *=* ]]; do
            vars+=("$1")
            shift
        done
    fi
    if ((${#emulator[@]})); then
        command=("${emulator[@]}")
        for v in "${vars[@]}"; do
            command+=(-E "$v")
        done
    elif ((${#vars[@]})); then
        command=(env "${vars[@]}")
    fi
    command+=("$@")
}

# find_form1 SECONDS [SEARCH_OPTION...]: prints the id of the first visible window named Form1
# (with xdotool search's further options, such as --pid), looking again every 0.1 s for up to
# SECONDS; prints nothing if none appeared. xdotool ends at the first X error, and a window that
# closes while it walks the tree gives one (Wine makes and drops windows of its own while a program
# starts), so one search that fails is no answer: only the deadline is.
find_form1() {
    local deadline=$((SECONDS + $1)) id
    shift
    while :; do
        id=$(xdotool search --all --onlyvisible "$@" --name '^Form1$' 2>>"${ARTIFACTS:-.}/xdotool.log" |
            head -n 1) || true
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        ((SECONDS < deadline)) || return 0
        sleep 0.1
    done
}

# start_program [env VAR=VALUE...] BINARY [ARG...]: starts the program in the background (a Windows
# one as "wine PROGRAM.exe"; another architecture's under its emulator), sets PROGRAM_PID and
# WINDOW_ID. In a session that plays through ALSA (SOUND_OUTPUT=alsa), the program reads the
# session's ALSA configuration alone, and its own PulseAudio client is sent to a socket that no
# server listens on: PipeWire's and PulseAudio's outputs find no server, and ALSA's plays.
start_program() {
    if [ "$1" = wine ]; then
        command=("$@")
    else
        if [ "${SOUND_OUTPUT:-}" = alsa ]; then
            [ "$1" != env ] || shift
            set -- env ALSA_CONFIG_PATH="$METRONOME_TEST_ALSA_CONFIG" \
                PULSE_SERVER="unix:$METRONOME_TEST_SESSION_DIR/no-server" "$@"
        fi
        emulated "$@"
    fi
    # Under AddressSanitizer the leak check runs at the program's exit too: a leak makes the exit
    # status non-zero, which the tests check.
    "${command[@]}" >"${ARTIFACTS:-.}/program.log" 2>&1 &
    PROGRAM_PID=$!
    WINDOW_ID=$(find_form1 30 --pid "$PROGRAM_PID")
    if [ -z "$WINDOW_ID" ]; then
        ps -o pid,stat,etime,args -p "$PROGRAM_PID" >&2 || true # hung, or gone
        fail "no window Form1 appeared"
    fi
}

# wait_exit PID SECONDS [WHEN]: waits for the process to end within SECONDS with status 0. A
# non-zero status fails the test (said with WHEN), with the end of what the program printed (a
# sanitizer's report among it), so that the test's own output shows why.
wait_exit() {
    local pid=$1 limit=$2 i status=0 log="${ARTIFACTS:-.}/program.log"
    for ((i = 0; i < limit * 20; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        fail "the process did not end within ${limit} s"
    fi
    wait "$pid" || status=$?
    ((status == 0)) && return
    if [ -s "$log" ]; then
        echo "the program's last words ($log):" >&2
        tail -n 40 "$log" >&2
    fi
    fail "exit status $status${3:+ $3}"
}

# close_program [SECONDS]: closes the program's window as its close button would; the program must
# end within SECONDS (1 unless given) with status 0.
close_program() {
    wmctrl -i -c "$WINDOW_ID"
    wait_exit "$PROGRAM_PID" "${1:-1}"
}

# check_output: the program, while it plays, has mapped the client library of the output it plays
# through, and not the other server's (an output never tried, or passed over for want of its
# server, leaves nothing loaded); through ALSA, its stream on the server is the pulse plugin's.
check_output() {
    local used unused lib streams
    case "${SOUND_OUTPUT:-$SOUND_SERVER}" in
    pulse) used=(libpulse.so) unused=libpipewire- ;;
    pipewire) used=(libpipewire-) unused=libpulse.so ;;
    alsa) used=(libmetronome-output-alsa.so libasound_module_pcm_pulse.so) unused=libpipewire- ;;
    esac
    for lib in "${used[@]}"; do
        grep -q "/$lib" "/proc/$PROGRAM_PID/maps" || fail "$lib is not mapped while it plays"
    done
    ! grep -q "/$unused" "/proc/$PROGRAM_PID/maps" ||
        fail "$unused is mapped, which it does not use"
    [ "${SOUND_OUTPUT:-}" = alsa ] || return 0
    streams=$(pactl list sink-inputs)
    awk -v pid="$PROGRAM_PID" '
        /^Sink Input #/ {name = ""; mine = 0}
        $1 == "application.name" {name = $0}
        $1 == "application.process.id" && $3 == "\"" pid "\"" {mine = 1}
        mine && name ~ /= "ALSA plug-in \[/ {found = 1}
        END {exit !found}' <<<"$streams" ||
        fail "the server has no stream of the program's through ALSA's pulse plugin:" \
            "$(grep -E 'application\.(name|process\.id) ' <<<"$streams" | tr -s ' \t\n' ' ')"
}

# alive PID: whether the process still runs (a zombie, ended but not yet reaped, does not).
alive() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
    [ "${state:0:1}" != Z ]
}

# end_processes PID...: asks each to end (SIGTERM), gives them three seconds, then kills what is
# left (SIGKILL) and says which; reaps its own children quietly.
end_processes() {
    local pid i left=()
    (($#)) || return 0
    kill "$@" 2>/dev/null || true
    for ((i = 0; i < 30; i++)); do
        left=()
        for pid; do alive "$pid" && left+=("$pid"); done
        ((${#left[@]})) || break
        sleep 0.1
    done
    if ((${#left[@]})); then
        echo "session: killed what did not end within 3 s: $(ps -o pid=,args= -p \
            "$(IFS=,; echo "${left[*]}")" 2>/dev/null | tr -s ' \n' ' ')" >&2
        kill -KILL "${left[@]}" 2>/dev/null || true
    fi
    for pid; do
        wait "$pid" 2>/dev/null || true
    done
}

# pixel FILE X Y: the colour of one pixel as "r,g,b".
pixel() {
    convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

# The session's sound server, SOUND_SERVER (pulse or pipewire), reached at DIR/pulse/native by
# PulseAudio's clients (PULSE_SERVER) and, for PipeWire, at DIR/runtime/pipewire-0 by its own.

# start_server DIR: starts the server with the null sink "rec" (48 kHz, mono, and on PulseAudio
# without rewinds, which would corrupt its monitor) as the default sink, and for PulseAudio a
# silent stream that keeps it rendering in small blocks (without one it renders two seconds ahead
# and the monitor lags that far behind); sets SERVER_PIDS and SERVED_AT. False if it did not start.
start_server() {
    SERVER_PIDS=()
    if [ "$SOUND_SERVER" = pipewire ]; then
        pipewire_off_hardware "$1"
        start_pipewire "$1" || return 1
        add_null_sink || return 1
        force_quantum "$1"
    else
        start_pulseaudio "$1" || return 1
        keep_rendering rec
    fi
    pactl set-default-sink rec >/dev/null
    # Named, the default source stays on rec's monitor when the default sink changes.
    pactl set-default-source rec.monitor >/dev/null
    SERVED_AT=$(now_ms)
}

# pipewire_off_hardware DIR: writes WirePlumber's config in DIR to keep off the machine's devices.
pipewire_off_hardware() {
    local config=$1/config/wireplumber feature
    mkdir -p "$config/main.lua.d" "$config/bluetooth.lua.d" "$config/wireplumber.conf.d"
    # WirePlumber 0.4 reads Lua, 0.5 its profiles' features; each ignores the other's.
    printf '%s\n' 'alsa_monitor.enabled = false' 'v4l2_monitor.enabled = false' \
        'libcamera_monitor.enabled = false' >"$config/main.lua.d/51-no-hardware.lua"
    echo 'bluez_monitor.enabled = false' >"$config/bluetooth.lua.d/51-no-bluetooth.lua"
    {
        echo 'wireplumber.profiles = {'
        echo '  main = {'
        for feature in hardware.audio hardware.bluetooth hardware.video-capture monitor.alsa \
            monitor.alsa-midi monitor.bluez monitor.bluez-midi monitor.v4l2 monitor.libcamera; do
            echo "    $feature = disabled"
        done
        echo '  }'
        echo '}'
    } >"$config/wireplumber.conf.d/51-no-hardware.conf"
}

# start_pipewire DIR: starts PipeWire, WirePlumber and pipewire-pulse in DIR; false if no answer.
start_pipewire() {
    local dir=$1 name
    mkdir -p "$dir/state"
    rm -f "$dir/runtime/pipewire-0" "$dir/runtime/pipewire-0.lock" # a killed server's
    for name in pipewire wireplumber pipewire-pulse; do
        env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
            PIPEWIRE_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" \
            XDG_STATE_HOME="$dir/state" PULSE_RUNTIME_PATH="$dir/pulse" \
            "$name" >>"$dir/$name.log" 2>&1 &
        SERVER_PIDS+=($!)
        disown # killed by a test, it ends with no word from the shell
        if [ "$name" = pipewire ]; then
            wait_for 50 test -S "$dir/runtime/pipewire-0" || return 1
        fi
    done
    wait_for 100 eval 'pactl info 2>/dev/null | grep -q "on PipeWire"'
}

# add_null_sink: adds the null sink rec to PipeWire, waits until it is listed; false if it is not.
add_null_sink() {
    pactl load-module module-null-sink sink_name=rec rate=48000 channels=1 >/dev/null || return 1
    wait_for 100 eval 'pactl list short sinks | grep -q "^[0-9]*[[:space:]]rec[[:space:]]"'
}

# force_quantum DIR: forces PipeWire's graph cycle to PIPEWIRE_QUANTUM frames, where that is set.
force_quantum() {
    [ -n "${PIPEWIRE_QUANTUM:-}" ] || return 0
    XDG_RUNTIME_DIR="$1/runtime" PIPEWIRE_RUNTIME_DIR="$1/runtime" \
        pw-metadata -n settings 0 clock.force-quantum "$PIPEWIRE_QUANTUM" >/dev/null
}

# start_pulseaudio DIR: starts PulseAudio, the sink rec, DIR's socket; false if it does not answer.
start_pulseaudio() {
    local dir=$1
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/pulse" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --log-target=stderr \
        --load="module-null-sink sink_name=rec rate=48000 channels=1 norewinds=1" \
        --load="module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1" \
        --load="module-always-sink" \
        >>"$dir/pulse.log" 2>&1 &
    SERVER_PIDS+=($!)
    disown
    wait_for 100 pactl info
}

# keep_rendering SINK: on PulseAudio, a silent stream pinned to the null sink SINK keeps it rendering
# in blocks of 10 ms (in smaller ones its clock runs fast of the monotonic one); ends with the server.
keep_rendering() {
    pacat --playback --device="$1" --latency-msec=10 --format=s16le --rate=48000 --channels=1 \
        --client-name=session-keepalive </dev/zero >/dev/null 2>&1 &
    SERVER_PIDS+=($!)
    disown
}

# devices_opened PID...: what of the machine's devices the sound server's processes have reached
# for: the device plugins and modules they map (ALSA, BlueZ, V4L2, libcamera, udev's detection),
# as "process: library, ..."; nothing when they have kept to the session's null sink. A session
# manager that starts its hardware monitors maps them whether or not the machine has such a device.
devices_opened() {
    local pid
    for pid; do
        grep -o -E '/(libspa-(alsa|bluez5|v4l2|libcamera)|module-(udev-detect|alsa-[a-z]*|bluez[0-9a-z-]*|bluetooth[a-z-]*))\.so' \
            "/proc/$pid/maps" 2>/dev/null | sed "s|^/|$(cat "/proc/$pid/comm" 2>/dev/null): |" || true
    done | sort -u | paste -s -d, - | sed 's/,/, /g'
}

# stop_server [SIGNAL]: ends the server that start_server started, by PID (with SIGNAL, TERM
# unless named), and waits until it has; fails the test where the server had reached for the
# machine's devices.
stop_server() {
    local opened
    opened=$(devices_opened "${SERVER_PIDS[@]}")
    [ "${1:-TERM}" = TERM ] || kill "-$1" "${SERVER_PIDS[@]}" 2>/dev/null || true
    end_processes "${SERVER_PIDS[@]}"
    SERVER_PIDS=()
    [ -z "$opened" ] || fail "the sound server reached for the machine's devices: $opened"
}

# wait_for TENTHS COMMAND...: runs COMMAND every 0.1 s until it succeeds; false after TENTHS tries.
wait_for() {
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# now_ms: the wall clock's time (date +%s%N, CLOCK_REALTIME) in milliseconds since the epoch, for
# the events log of a sound test. It is not monotonic: a clock set or stepped meanwhile moves it.
# The recorder's stamps (recorder.py) tie it to the monotonic clock once, at their start.
now_ms() {
    echo $(($(date +%s%N) / 1000000))
}
# stamp_ms: sets STAMP_MS to the same clock's time, read from bash's EPOCHREALTIME: no process is
# started for it, which on a busy machine can take a hundred milliseconds.
stamp_ms() {
    local us=${EPOCHREALTIME/[.,]/}
    STAMP_MS=$((us / 1000))
}

# start_recording FILE [SINK]: records the monitor of the null sink SINK (rec unless named) to FILE
# (raw s16le, 48 kHz, mono), each chunk's arrival stamped in FILE.stamps (recorder.py), and writes
# the time it began to FILE.start; sets RECORDER_PID. (PipeWire's own pw-record loses whole cycles
# now and then at the shortest quanta; through pipewire-pulse nothing is lost.)
start_recording() {
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/recorder.py" "$1" "$1.stamps" "${2:-rec}" &
    RECORDER_PID=$!
    now_ms >"$1.start"
}

# stop_recording [PID]: ends the recorder (RECORDER_PID unless named) and waits for it.
stop_recording() {
    end_processes "${1:-$RECORDER_PID}"
}

# start_profiler: under PipeWire, where its profiler is at hand, logs the timing of every graph
# cycle of each node into the artefacts' profiler.log (pw-profiler's columns, each node by its id)
# until stop_profiler; name_nodes saves the server's objects, the nodes' names and ids among them,
# into nodes.json (pw-dump's), while those of interest are there.
start_profiler() {
    PROFILER_PID=
    [ "$SOUND_SERVER" = pipewire ] && command -v pw-profiler >/dev/null || return 0
    (cd "$ARTIFACTS" && exec pw-profiler -o profiler.log >profiler.out 2>&1) &
    PROFILER_PID=$!
}
name_nodes() {
    [ -z "$PROFILER_PID" ] || pw-dump >"$ARTIFACTS/nodes.json" 2>/dev/null || true
}
stop_profiler() {
    [ -z "$PROFILER_PID" ] || end_processes "$PROFILER_PID"
}

# start_driver: one long-running xdotool reading commands from fd 7 (a fresh xdotool takes 10 to
# 20 ms to connect; this one acts at once). click NAME X Y EVENTS_FILE clicks there in the window
# and logs NAME in EVENTS_FILE; press NAME KEY EVENTS_FILE likewise presses a key in the window.
# A click's time is the X server's: the program counts from the server's stamp of its click, and on
# two busy cores xdotool sent a click up to 12 ms after the shell had handed it over. So each click
# names the root window in the same request, just before it, a listener hears the server's time of
# each naming, and stop_driver writes those times into the events logs (click_times.py), keeping
# the times the shell handed the clicks over in EVENTS_FILE.sent. Where the listener missed one,
# the logs keep those.
start_driver() {
    DRIVER_ROOT=$(xwininfo -root | awk '/Window id:/ {print $4}')
    DRIVER_NAMES="${ARTIFACTS:?}/driver.names" DRIVER_TIMES="$ARTIFACTS/driver.times"
    : >"$DRIVER_NAMES"
    stdbuf -oL xev -root -event property >"$DRIVER_TIMES" 2>&1 &
    DRIVER_LISTENER=$!
    exec 7> >(exec xdotool - >/dev/null 2>&1)
    # The listener hears every naming once it has heard a probe's (of the root's icon name).
    wait_for 50 probe_driver || true
    DRIVER_CLOCKS=$(/usr/bin/python3 -c 'import time; print(time.time_ns() - time.monotonic_ns())')
}
probe_driver() {
    grep -q '(WM_ICON_NAME)' "$DRIVER_TIMES" && return 0
    echo "set_window --icon-name probe $DRIVER_ROOT getmouselocation" >&7
    return 1
}
click() { # click NAME X Y EVENTS_FILE
    drive "$1" "$4" "mousemove --window $WINDOW_ID $2 $3" "click 1"
}
press() { # press NAME KEY EVENTS_FILE
    drive "$1" "$3" "" "key --window $WINDOW_ID $2"
}
drive() { # drive NAME EVENTS_FILE BEFORE ACTION
    stamp_ms
    echo "$3 set_window --name $1 $DRIVER_ROOT $4" >&7
    echo "$1 $STAMP_MS" >>"$2"
    echo "$2 $1" >>"$DRIVER_NAMES"
}
stop_driver() {
    exec 7>&-
    # Every click's naming heard: a moment after the last one is sent.
    local named
    named=$(wc -l <"$DRIVER_NAMES")
    wait_for 50 test "$(grep -c '(WM_NAME)' "$DRIVER_TIMES")" -ge "$named" || true
    end_processes "$DRIVER_LISTENER"
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/click_times.py" "$DRIVER_NAMES" \
        "$DRIVER_TIMES" "$DRIVER_CLOCKS"
}

# beeps_back NAME SECONDS LIMIT_MS: records SECONDS of the null sink into NAME.raw and checks that
# the beeps are back after a sound server's start (SERVED_AT): eight or more, the first within
# LIMIT_MS of it.
beeps_back() {
    local rec="$ARTIFACTS/$1.raw"
    start_recording "$rec"
    echo "served $SERVED_AT" >"$rec.events"
    sleep "$2"
    stop_recording
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/beeps_back.py" "$rec" "$3" ||
        fail "$1: the beeps did not come back in time"
}

# play_after_60 EVENTS_FILE: the sound test's clicks once the 60 row is chosen: 120 chosen, 60
# stopped, the silent 200 row stopped, each logged; check_sound.py checks what they ask for.
play_after_60() {
    sleep 0.3
    click choose120 $(option_xy 3) "$1"
    sleep 3.2
    click stop60 $(stop_xy 0) "$1"
    sleep 0.3
    click stop200 $(stop_xy 6) "$1"
    sleep 1.7
}

# choose_all_rows EVENTS_FILE [PAUSE]: clicks the seven options, top to bottom, PAUSE seconds (0.15
# unless given) apart, each logged as chooseROW; stop_all_rows likewise the stop buttons (stopROW).
choose_all_rows() { click_all_rows choose option_xy "$@"; }
stop_all_rows() { click_all_rows stop stop_xy "$@"; }
click_all_rows() {
    local row
    for row in 0 1 2 3 4 5 6; do
        click "$1$row" $("$2" $row) "$3"
        sleep "${4:-0.15}"
    done
}

# start_seven_rows REC EVENTS PROGRAM...: the seven rows' tests' start: the profiler, the recording
# REC, the program and the driver; then every row chosen, top to bottom, each click logged in EVENTS.
start_seven_rows() {
    local rec=$1 events=$2
    shift 2
    : >"$events"
    start_profiler
    start_recording "$rec"
    start_program "$@"
    start_driver
    sleep 0.5
    choose_all_rows "$events"
    name_nodes
}
# end_seven_rows EVENTS: 6 s of all seven rows, each row stopped (logged in EVENTS), and a second
# later, so that the recording shows nothing of a row after its stop, the program closed and the
# recording and the profiler ended.
end_seven_rows() {
    sleep 6
    stop_all_rows "$1"
    stop_driver
    sleep 1
    close_program
    stop_recording
    stop_profiler
}

# Client coordinates of the middle of a row's option mark and of its stop button (row 0 to 6).
option_xy() { echo "24 $((24 + 40 * $1))"; }
stop_xy() { echo "112 $((24 + 40 * $1))"; }
