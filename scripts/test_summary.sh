#!/usr/bin/env bash
# Sums the totals of the test runs of "make test" into one closing line:
#   test_summary.sh NAME=LOG...
# Each LOG is the output ctest wrote with -O for that run; a run whose log
# is missing did not get as far as its tests. Prints one line per run's
# totals and, last, "total: N passed, N failed" (plus skipped, when any).
set -u
all_passed=0 all_failed=0 all_skipped=0
parts=()
for arg in "$@"; do
    name=${arg%%=*}
    log=${arg#*=}
    if [ ! -f "$log" ]; then
        parts+=("$name not run")
        continue
    fi
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
    if [ -z "$line" ]; then
        parts+=("$name unfinished")
        continue
    fi
    failed=$(echo "$line" | sed -E 's/.*, ([0-9]+) tests? failed out of.*/\1/')
    total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
    # ctest lists skipped tests among those that did not run.
    skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .*\(Skipped\)' "$log")
    passed=$((total - failed - skipped))
    all_passed=$((all_passed + passed))
    all_failed=$((all_failed + failed))
    all_skipped=$((all_skipped + skipped))
    part="$name $passed/$total"
    [ "$failed" -gt 0 ] && part+=" ($failed failed)"
    [ "$skipped" -gt 0 ] && part+=" ($skipped skipped)"
    parts+=("$part")
done
joined=$(printf '%s, ' "${parts[@]}")
echo "runs: ${joined%, }"
if [ "$all_skipped" -gt 0 ]; then
    echo "total: $all_passed passed, $all_failed failed, $all_skipped skipped"
else
    echo "total: $all_passed passed, $all_failed failed"
fi
[ "$all_failed" = 0 ]
