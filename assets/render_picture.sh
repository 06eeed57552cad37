#!/usr/bin/env bash
# Renders the metronome picture from metronome.pov with POV-Ray and writes metronome.bmp (the
# window's picture) and metronome@2x.png (the same for high-DPI screens) beside this script, and the
# program's icons, from the same scene framed square, under icons/. The results are committed, so a
# build never needs the renderer; run this after changing the scene.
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

app_id=org.seventempi.Metronome
mkdir -p icons/scalable icons/{16,24,32,48,64,128,256}
povray -D +Imetronome.pov +O"$render" +FP +W768 +H768 +A0.05 +AM2 +R3 +Q11 Declare=Icon=1 \
    >/dev/null 2>&1
/usr/bin/python3 make_icons.py "$render" icons "$app_id"
echo "wrote $(pwd)/metronome.bmp, metronome@2x.png and icons/"
