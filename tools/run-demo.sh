#!/usr/bin/env bash
# Makes the demo set and starts the main program on it; without a display, says how to run it.
set -euo pipefail
build=${1:-build}
echo "Built everything in $build."
if [ -x "$build/bin/mkset" ] && [ -f tools/demo/demo.set.txt ]; then
  out="$build/demo"
  set_file=$("$build/bin/mkset" tools/demo/demo.set.txt "$out")
  set_file=$(realpath "$set_file")
  echo "The demo set is in $out (open $set_file): a household and person survey, 8000"
  echo "households (HOUSEHLD, keyed by HHID) and their 20480 persons (PERSON, keyed by HHID and"
  echo "PERSNUM), with value labels, weights, a value index and record maps, a codebook document"
  echo "(CODEBOOK.TXT, searchable word by word) and its document outline (DEMO1.ACF)."
  if [ -x "$build/bin/nolk2" ]; then
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
      echo "There is no display here, so the main program cannot show its window. Run it under a"
      echo "virtual X server instead, for example:"
      echo "  xvfb-run -s '-screen 0 1024x768x24' $build/bin/nolk2 StartupSet=$set_file"
      echo "or, on a machine with a display: make run"
      exit 0
    fi
    exec "$build/bin/nolk2" "StartupSet=$set_file"
  fi
else
  echo "No program opens sets yet; the libraries and their tests are in $build."
fi
