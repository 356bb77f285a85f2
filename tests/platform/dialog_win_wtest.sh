#!/bin/sh
# The warning dialog on Windows (under Wine and Xvfb): the helper shows it and must stay until it is
# dismissed; the window carries the caption, and Return on its OK button ends the helper with 0.
# Driven from the Linux side because the window is only reachable through the X display here.
#   dialog_win_wtest.sh HELPER.exe
set -eu
helper=$1
caption="RZ warning test $$"
timeout 60 wine "$helper" warn "$caption" "A warning for the test" &
pid=$!
window=$(timeout 30 xdotool search --sync --name "^$caption\$" | head -n 1) || {
  echo "no window named '$caption' appeared" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
}
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the helper returned before the dialog was dismissed" >&2
  exit 1
fi
xdotool windowfocus --sync "$window"
xdotool key Return
if ! wait "$pid"; then
  echo "the helper did not end cleanly after the dialog was dismissed" >&2
  exit 1
fi
