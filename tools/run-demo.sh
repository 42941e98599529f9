#!/usr/bin/env bash
# Starts the most complete program we have on the demo set.
set -euo pipefail
build=${1:-build}
echo "Built everything in $build."
if [ -x "$build/bin/mkset" ] && [ -f tools/demo/demo.set.txt ]; then
  out="$build/demo"
  set_file=$("$build/bin/mkset" tools/demo/demo.set.txt "$out")
  echo "The demo set is in $out (open $set_file): a household and person survey, 8000"
  echo "households (HOUSEHLD, keyed by HHID) and their 20480 persons (PERSON, keyed by HHID and"
  echo "PERSNUM), with value labels, weights, a value index and record maps, a codebook document"
  echo "(CODEBOOK.TXT, searchable word by word) and its document outline (DEMO1.ACF)."
else
  echo "No program opens sets yet; the libraries and their tests are in $build."
fi
