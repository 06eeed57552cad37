#!/usr/bin/env bash
# The real window under Xvfb and openbox: its title, client size, size and decoration hints as the
# X tools read them, a screenshot kept as a build artefact, and closing it through the window
# manager, which must end the process within a second with status 0, as must SIGTERM.
#   window_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
begin_test "$@"

start_program "$program"
sleep 0.5 # let the window manager map and paint its frame before the screenshot

info=$(xwininfo -id "$WINDOW_ID")
grep -q 'Width: 336$' <<<"$info" || fail "client width is not 336: $info"
grep -q 'Height: 290$' <<<"$info" || fail "client height is not 290: $info"

[ "$(xprop -id "$WINDOW_ID" -notype _NET_WM_NAME)" = '_NET_WM_NAME = "Form1"' ] || fail "title"
hints=$(xprop -id "$WINDOW_ID" WM_NORMAL_HINTS)
grep -q 'minimum size: 336 by 290' <<<"$hints" || fail "minimum size: $hints"
grep -q 'maximum size: 336 by 290' <<<"$hints" || fail "maximum size: $hints"

# Motif hints: flags, functions, decorations. No minimise or maximise function or button; close,
# move and the title with its menu stay.
read -r flags functions decorations _ < <(xprop -id "$WINDOW_ID" -notype _MOTIF_WM_HINTS |
    sed 's/.*= //; s/,/ /g')
((flags & 1 && flags & 2)) || fail "Motif hints carry no functions or decorations: $flags"
((!(functions & 1) && !(functions & 8) && !(functions & 16))) || fail "minimise or maximise allowed"
((functions & 32 && functions & 4)) || fail "close or move not allowed"
((!(decorations & 1) && !(decorations & 32) && !(decorations & 64))) || fail "min/max buttons"
((decorations & 8 && decorations & 16)) || fail "no title or system menu"

# Screenshots: the whole frame as a user sees it, and the client area alone.
import -frame -window "$WINDOW_ID" "$ARTIFACTS/form1-window.png"
import -window "$WINDOW_ID" "$ARTIFACTS/form1.png"
[ "$(pixel "$ARTIFACTS/form1.png" 200 5)" = "255,255,255" ] || fail "window background is not white"
IFS=, read -r r g b <<<"$(pixel "$ARTIFACTS/form1.png" 17 31)"
((r < 255 && r > 200 && g > 200 && b > 200)) || fail "the 60 option is no light band: $r,$g,$b"

close_program
mv "$ARTIFACTS/program.log" "$ARTIFACTS/program-closed.log" # kept apart from the next run's
# Asked to end from outside (a logout, a service manager), it closes as cleanly.
start_program "$program"
kill -TERM "$PROGRAM_PID"
wait_exit "$PROGRAM_PID" 1 "after SIGTERM"
echo "window test passed; screenshots in $ARTIFACTS"
