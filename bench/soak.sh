#!/usr/bin/env bash
# The soak run: all seven rows for an hour (or SECONDS), with every beat counted against what the
# periods expect, the worst grid deviation per row, and resident memory sampled every minute.
#   bench/soak.sh [SECONDS]
BENCH_NAME=soak exec "$(dirname "$0")/beat_timing.sh" "${1:-3600}"
