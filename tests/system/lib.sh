# Helpers for the system tests, sourced by them; they run inside session.sh.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# start_program BINARY: starts the program in the background, sets PROGRAM_PID and WINDOW_ID.
start_program() {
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
