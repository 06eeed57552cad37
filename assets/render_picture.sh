#!/usr/bin/env bash
# Renders the metronome picture from metronome.pov with POV-Ray and writes metronome.bmp (the
# window's picture) and metronome@2x.png (the same for high-DPI screens) beside this script. The
# results are committed, so a build never needs the renderer; run this after changing the scene.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v povray >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends povray >/dev/null
fi
render=$(mktemp --suffix=.ppm)
trap 'rm -f "$render"' EXIT
povray -D +Imetronome.pov +O"$render" +FP +W584 +H980 +A0.05 +AM2 +R3 +Q11 -GA >/dev/null 2>&1 ||
    povray -D +Imetronome.pov +O"$render" +FP +W584 +H980 +A0.05 +AM2 +R3 +Q11
/usr/bin/python3 make_bitmap.py "$render" .
echo "wrote $(pwd)/metronome.bmp and metronome@2x.png"
