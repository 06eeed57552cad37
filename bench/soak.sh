#!/usr/bin/env bash
# The soak run: all seven rows for an hour (or SECONDS), with every beat counted against what the
# periods expect, the worst grid deviation per row, and resident memory sampled every minute;
# under PipeWire, the desktop's usual server, unless SERVERs are named (as for beat_timing.sh).
#   bench/soak.sh [SECONDS [SERVER...]]
seconds=${1:-3600}
shift || true
(($#)) || set -- pipewire
BENCH_NAME=soak exec "$(dirname "$0")/beat_timing.sh" "$seconds" "$@"
