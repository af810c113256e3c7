# Expectations shared by the tool's shell tests, sourced by each script
# after it has moved into its scratch directory. A case calls these and
# counts what failed; run_case runs the case the script was asked for.

failures=0
fail() {
    echo "FAIL [$CASE]: $*"
    failures=$((failures + 1))
}

# run CMD...: stdout in out.txt, stderr in err.txt, status in $rc.
run() {
    "$@" >out.txt 2>err.txt
    rc=$?
}
expect_rc() {
    [ "$rc" = "$1" ] || fail "$2: exit status $rc, expected $1; stderr: $(head -c 600 err.txt)"
}
expect_out() {
    grep -qF -- "$1" out.txt || fail "$2: standard output lacks '$1'; it holds: $(head -c 600 out.txt)"
}
expect_no_out() {
    ! grep -qF -- "$1" out.txt || fail "$2: standard output holds '$1'"
}
expect_err() {
    grep -qF -- "$1" err.txt || fail "$2: standard error lacks '$1'; it holds: $(head -c 600 err.txt)"
}
expect_no_err() {
    ! grep -qF -- "$1" err.txt || fail "$2: standard error holds '$1'"
}
expect_quiet() {
    [ ! -s err.txt ] || fail "$1: unexpected standard error: $(head -c 600 err.txt)"
}
ok() { # ok WHAT CMD...: must succeed quietly
    local what=$1
    shift
    run "$@"
    expect_rc 0 "$what"
    expect_quiet "$what"
}
succeeds() { # succeeds WHAT CMD...: must succeed; warnings allowed
    local what=$1
    shift
    run "$@"
    expect_rc 0 "$what"
}
same_file() {
    cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"
}

# Runs case_$CASE; exits 1 when an expectation failed, 2 for an unknown case.
run_case() {
    if ! declare -F "case_$CASE" >/dev/null; then
        echo "unknown case $CASE"
        exit 2
    fi
    "case_$CASE"
    if [ "$failures" -gt 0 ]; then
        echo "$CASE: $failures failed expectations"
        exit 1
    fi
    echo "$CASE: ok"
}
