#!/usr/bin/env bash
# The program's exit lets Qt's D-Bus thread end before Qt's own teardown, however slowly that
# thread ends: with exit_probe.so preloaded (which slows the thread's end and watches the
# thread-local keys), closing the window ends the program with status 0 and no key is deleted
# while the thread still holds data under it.
#   exit_test.sh PROGRAM ARTIFACT_DIR PROBE
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$1" "$2"
probe=$3

# The sanitizers' runtime wants to come first among the libraries; the probe only wraps two
# functions and comes first instead.
start_program env LD_PRELOAD="$probe" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$program"
close_program 5
log="$ARTIFACTS/program.log"
grep -q 'exit-probe: the D-Bus thread is ending' "$log" ||
    { echo "skipped: Qt made no D-Bus thread here (or names it differently)"; exit 77; }
if grep -q 'exit-probe: a thread-local key was deleted' "$log"; then
    fail "Qt's teardown deleted a thread-local key while its D-Bus thread was still ending"
fi
grep -q 'exit-probe: the D-Bus thread has released its data' "$log" ||
    fail "the D-Bus thread was cut off before it released its data"
echo "exit test passed"
