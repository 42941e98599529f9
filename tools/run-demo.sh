#!/usr/bin/env bash
# Starts the most complete program we have on the demo set.
set -euo pipefail
build=${1:-build}
echo "Built everything in $build."
if [ -x "$build/bin/mkset" ] && [ -f tools/demo/demo.set.txt ]; then
  out="$build/demo"
  "$build/bin/mkset" tools/demo/demo.set.txt "$out"
  echo "The demo set is in $out."
else
  echo "No program opens sets yet; the libraries and their tests are in $build."
fi
