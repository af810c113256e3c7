#!/usr/bin/env bash
# Runs the benchmarks group by group, each group in a process of its own so
# that no group inherits the heap another one left behind (the lexicon table
# one path and lexicon at a time: after a build benchmark has churned the
# heap, the same text write runs up to twice as long), then lexo compile of
# a generated text, then prints the summary tables.
#   scripts/bench_run.sh BUILD_DIR
# Environment: BENCH_SCALE (5..7, the largest scaling size is 10^BENCH_SCALE),
# BENCH_FILTER (a regex: run only the benchmarks it matches, in one process),
# BENCH_COMPILE (0 skips the compile run), COMPILE_ENTRIES.
set -euo pipefail
build=$1
bench=$build/bench/lexo_bench
out=$build/bench-results
rm -rf "$out"
mkdir -p "$out"
export LEXO_BENCH_SCALE=${BENCH_SCALE:-6}

run() {  # name regex
  echo "== $1"
  "$bench" --benchmark_counters_tabular=true --benchmark_filter="$2" \
    --benchmark_out="$out/$1.json" --benchmark_out_format=json
}

filter=${BENCH_FILTER:-.}
if [ "$filter" != . ]; then
  run selected "$filter"
else
  for path in TextWrite TextRead Build; do
    for set in cmudict french japanese; do
      run "$path-$set" "^$path/[a-z]+/$set\$"
    done
  done
  run order 'WriteOrder/'
  run scale '^Scale'
  run editable '^(Build|Lookup|Memory)/[a-z]+/[0-9]+$'
  run image '^(RoOpenClose|RoLookup|RoLookupCold|ImageVsText)/'
fi

compile=()
if [ "${BENCH_COMPILE:-1}" != 0 ]; then
  "$(dirname "$0")/bench_compile.sh" "$build/tools/lexo" "$build/compile" "${COMPILE_ENTRIES:-4000000}"
  compile=(--compile "$build/compile/compile.json")
fi
"$(dirname "$0")/bench_summary.py" "${compile[@]}" "$out"/*.json
