#!/bin/sh
# The warning dialog on Windows (under Wine and Xvfb): the helper shows it and must stay until it is
# dismissed; the window carries the caption, and Return on its OK button ends the helper with 0.
# Driven from the Linux side because the window is only reachable through the X display here.
#   dialog_win_wtest.sh HELPER.exe
set -eu
helper=$1
caption="RZ warning test $$"
# The first window of a fresh Wine prefix takes a while (its desktop and fonts are set up then).
timeout 100 wine "$helper" warn "$caption" "A warning for the test" &
pid=$!
# The search walks every window of the display, which the other Windows tests share: one that goes
# away during the walk ends the search with an X error (BadWindow). So it is asked again until the
# dialog is found or 90 s have passed.
window=
deadline=$(($(date +%s) + 90))
while [ -z "$window" ] && [ "$(date +%s)" -lt "$deadline" ]; do
  window=$(xdotool search --name "^$caption\$" 2>/dev/null | head -n 1) || true
  [ -n "$window" ] || sleep 0.2
done
if [ -z "$window" ]; then
  echo "no window named '$caption' appeared" >&2
  kill "$pid" 2>/dev/null || true
  exit 1
fi
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the helper returned before the dialog was dismissed" >&2
  exit 1
fi
# A key that arrives while the box is still being drawn can be lost: press until the helper is gone.
tries=0
while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 40 ]; do
  xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
  tries=$((tries + 1))
  sleep 0.25
done
if ! wait "$pid"; then
  echo "the helper did not end cleanly after the dialog was dismissed" >&2
  exit 1
fi
