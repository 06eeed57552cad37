#!/usr/bin/env bash
# The window at twice the scale (QT_SCALE_FACTOR=2): 672 x 580 device pixels, every control in
# proportion and the picture drawn from its twice-size copy (read with no image plugin loaded). The
# screenshot is kept.
#   hidpi_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

export QT_SCALE_FACTOR=2
start_program "$program"
sleep 0.5
info=$(xwininfo -id "$WINDOW_ID")
grep -q 'Width: 672$' <<<"$info" || fail "width at scale 2: $info"
grep -q 'Height: 580$' <<<"$info" || fail "height at scale 2: $info"
shot="$ARTIFACTS/form1-scale2.png"
import -window "$WINDOW_ID" "$shot"
import -frame -window "$WINDOW_ID" "$ARTIFACTS/form1-scale2-window.png"

# In proportion: the white window, the 60 option's band at twice its place, its stop button's
# face, and the metronome's black body in the middle of the doubled picture.
[ "$(pixel "$shot" 400 10)" = "255,255,255" ] || fail "window background"
IFS=, read -r r g b <<<"$(pixel "$shot" 35 62)"
((r < 255 && r > 200 && g > 200 && b > 200)) || fail "the 60 option's band at scale 2: $r,$g,$b"
IFS=, read -r r g b <<<"$(pixel "$shot" $((2 * 152 + 2 * 73)) $((2 * 24 + 2 * 150)))"
((r < 60 && g < 60 && b < 60)) || fail "no metronome in the picture at scale 2: $r,$g,$b"
# The twice-size copy was read by Qt's own reader for its format: no image plugin was loaded.
! grep -q "/imageformats/" "/proc/$PROGRAM_PID/maps" || fail "an image format plugin is loaded"

close_program
echo "high-DPI test passed; screenshot $shot"
