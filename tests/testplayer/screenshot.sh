#!/bin/bash
# Shows TSL2Test on a virtual X display, has it save a picture of its window
# and checks that the window and its Japanese texts were drawn.
#
#   screenshot.sh TSL2TEST OUTPUT.png [COPY.png]
#
# COPY.png, when given, receives the picture too once it has passed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
output=$2
copy=${3:-}

rm -f "$output"
# The window opens the built-in synthesizer at start: it may use an audio
# output that exists, but must not start a JACK server of its own.
# xvfb-run -a takes a free display number, so that parallel runs do not meet.
JACK_NO_START_SERVER=1 QT_QPA_PLATFORM=xcb timeout 100 xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" \
  "$program" --screenshot "$output"
/usr/bin/python3 "$here/check_screenshot.py" "$output"
if [ -n "$copy" ]; then
  cp "$output" "$copy"
fi
