#!/usr/bin/env bash
# Runs a test program on an X server of its own with a window manager (openbox), for the tests
# whose subject needs one: focus, stacking and placement are the window manager's, not Qt's.
# Listing the tests needs no display. The server and the window manager end with the program.
set -u
for arg in "$@"; do
  [ "$arg" = --gtest_list_tests ] && exec "$@"
done
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "under-wm: $tool is not installed (make deps installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nolk-wm.XXXXXX") || exit 1
xpid= wpid=
finish() {
  [ -n "$wpid" ] && kill "$wpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xpid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xpid" 2>/dev/null || break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "under-wm: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$work/display")"

# openbox runs its startup command once it manages the screen.
openbox --sm-disable --startup "touch $work/ready" >"$work/openbox.log" 2>&1 &
wpid=$!
for _ in $(seq 200); do
  [ -e "$work/ready" ] && break
  kill -0 "$wpid" 2>/dev/null || break
  sleep 0.05
done
[ -e "$work/ready" ] || { echo "under-wm: openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }

QT_QPA_PLATFORM=xcb "$@"
