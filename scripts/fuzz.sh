#!/usr/bin/env bash
# Runs every fuzz target at once for SECONDS seconds each (default 60), each
# over a working corpus in fuzz/corpus-work/TARGET that starts from its seeds
# and regressions and keeps what the run finds. Failing inputs land in
# fuzz/corpus-work/TARGET-failures/; add each to fuzz/regressions/TARGET/
# once its fault is fixed. Exits non-zero when any target failed.
#   scripts/fuzz.sh BUILD_DIR [SECONDS] [TARGET...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?build directory}
seconds=${2:-60}
shift 2 || shift $#
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(image_readonly image_editable text probes)

declare -A max_len=([image_readonly]=16384 [image_editable]=16384 [text]=16384 [probes]=4096)
pids=()
for t in "${targets[@]}"; do
  work=fuzz/corpus-work/$t
  mkdir -p "$work" "$work-failures"
  dict=()
  [ -f fuzz/$t.dict ] && dict=(-dict=fuzz/$t.dict)
  "$build/fuzz/${t}_fuzz" "$work" fuzz/corpus/$t fuzz/regressions/$t "${dict[@]}" \
    -max_total_time="$seconds" -max_len="${max_len[$t]:-16384}" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work-failures/" >"$work.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then result=clean; else result=FAILED; status=1; fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "fuzz/corpus-work/$t.log" | tail -n 1)
  echo "fuzz $t: $result, ${execs:-?} executions in ${seconds}s (log fuzz/corpus-work/$t.log)"
  if [ "$result" = FAILED ]; then
    grep -m 5 -E 'ERROR|fuzz host:|SUMMARY|Test unit written' "fuzz/corpus-work/$t.log" | sed 's/^/  /'
  fi
done
exit $status
