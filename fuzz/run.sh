#!/bin/bash
# fuzz/run.sh <build dir> <seconds> [target...]: runs each fuzz target (all when none is named)
# for the given time on one core, from fresh seeds, the corpus kept from earlier runs and the
# inputs kept under tests/fuzz/inputs. Findings go to <build dir>/fuzz/findings/<target>/; copy
# one to tests/fuzz/inputs/<target>/ once it is mended, so `make test` replays it.
set -u
build=$1
seconds=$2
shift 2
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(set lzw btload gramox-recode gramox-table design selection projection projection-file dao-tables xls import-csv)
root=$(cd "$(dirname "$0")/.." && pwd)
# The targets rewrite a set file every run: in memory that costs nothing, on a disk it dominates.
base=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
status=0
for t in "${targets[@]}"; do
  work="$build/fuzz"
  mkdir -p "$work/seeds/$t" "$work/corpus/$t" "$work/findings/$t" "$root/tests/fuzz/inputs/$t"
  "$build/bin/fuzz_seeds" "$t" "$work/seeds/$t" || { status=1; continue; }
  echo "== fuzz-$t for ${seconds}s"
  # libFuzzer ends without the target's clean-up: each run gets a scratch folder removed here.
  scratch=$(mktemp -d "$base/nolkfuzz-run-XXXXXX")
  TMPDIR="$scratch" "$build/bin/fuzz-$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/findings/$t/" "$work/corpus/$t" "$work/seeds/$t" \
    "$root/tests/fuzz/inputs/$t" >"$work/$t.log" 2>&1
  rc=$?
  rm -rf "$scratch"
  grep -E "^stat::number_of_executed_units|^stat::average_exec_per_sec|^stat::new_units_added" "$work/$t.log" | tr '\n' ' '
  echo
  if [ $rc -ne 0 ]; then
    echo "fuzz-$t: finding, see $work/$t.log and $work/findings/$t/"
    status=1
  fi
done
exit $status
