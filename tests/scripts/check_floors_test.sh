#!/usr/bin/env bash
# Runs check_floors.sh on small trees built here, one per case, and checks
# its verdict and the arrows it prints:
#   check_floors_test.sh CHECK_SCRIPT WORK
set -u
CHECK=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Every folder on a floor holds one header, so that includes resolve; the
# slots' folders are those SLOTS names (dctops when empty).
FOLDERS="foundation dictionary binary iterator manager text interface"

# build DIR LINK...: a tree where each LINK, FILE=INCLUDE, makes FILE hold
# the line `#include "INCLUDE"` (FILE=@LINE holds LINE as it is).
build() {
    local dir=$1
    shift
    rm -rf "$dir"
    local f
    for f in $FOLDERS ${SLOTS:-dctops}; do
        mkdir -p "$dir/$f"
        echo "// $f" >"$dir/$f/$f.h"
    done
    local link
    for link in "$@"; do
        local file=${link%%=*} inc=${link#*=}
        mkdir -p "$dir/$(dirname "$file")"
        if [ "${inc:0:1}" = "@" ]; then
            echo "${inc:1}" >>"$dir/$file"
        else
            echo "#include \"$inc\"" >>"$dir/$file"
        fi
    done
}

# expect NAME STATUS OUTPUT LINK...: the check on a tree of LINKs exits
# with STATUS and prints OUTPUT (a fixed string; empty: anything). Cases
# that pass must print no arrow.
expect() {
    local name=$1 status=$2 output=$3
    shift 3
    local dir="$WORK/$name"
    build "$dir" "$@"
    local out rc
    out=$(env ${SLOTS:+LEXO_SLOT_FOLDERS="$SLOTS"} bash "$CHECK" "$dir" 2>&1 </dev/null)
    rc=$?
    [ "$rc" = "$status" ] || fail "$name: status $rc, expected $status; output: $out"
    if [ -n "$output" ]; then
        grep -qF -- "$output" <<<"$out" || fail "$name: output lacks '$output'; it is: $out"
    fi
    if [ "$status" = 0 ] && grep -q -- ' -> ' <<<"$out"; then fail "$name: passed but printed an arrow: $out"; fi
}

SLOTS=""
# Downward and same-folder arrows, the allowed sideways one, public headers.
expect downward 0 "every arrow runs downwards" \
    "dictionary/d.cpp=foundation/foundation.h" \
    "binary/b.cpp=dictionary/dictionary.h" "binary/b.cpp=foundation/foundation.h" \
    "dctops/o.cpp=binary/binary.h" "dctops/o.cpp=dictionary/dictionary.h" \
    "iterator/i.cpp=dctops/dctops.h" "manager/m.cpp=dctops/dctops.h" "manager/m.cpp=binary/binary.h" \
    "text/t.cpp=iterator/iterator.h" "text/t.cpp=dctops/dctops.h" \
    "interface/t.cpp=iterator/iterator.h" "interface/t.cpp=manager/manager.h" "interface/t.cpp=text/text.h" \
    "interface/t.cpp=dctops/dctops.h" \
    "binary/b.cpp=binary.h" "binary/c.cpp=binary/binary.h" \
    "foundation/f.cpp=lexo/lexo.h" "foundation/f.cpp=@#include <lexo/lexo.h>" \
    "foundation/f.cpp=@// #include \"interface/interface.h\" in a comment is no arrow"

# Each upward or forbidden sideways arrow alone, as the check prints it.
while read -r name file inc arrow; do
    expect "$name" 1 "$file:1: $arrow (\"$inc\")" "$file=$inc" "dictionary/ok.cpp=foundation/foundation.h"
done <<'EOF'
dictionary_binary     dictionary/d.cpp  binary/binary.h        dictionary -> binary
foundation_dictionary foundation/f.h    dictionary/dictionary.h foundation -> dictionary
binary_slots          binary/b.cpp      dctops/dctops.h        binary -> dctops
slots_iterator        dctops/o.cpp      iterator/iterator.h    dctops -> iterator
iterator_interface    iterator/i.cpp    interface/interface.h  iterator -> interface
manager_interface     manager/m.cpp     interface/interface.h  manager -> interface
text_interface        text/t.cpp        interface/interface.h  text -> interface
iterator_text         iterator/i.cpp    text/text.h            iterator -> text
manager_iterator      manager/m.cpp     iterator/iterator.h    manager -> iterator
text_manager          text/t.cpp        manager/manager.h      text -> manager
iterator_manager      iterator/i.cpp    manager/manager.h      iterator -> manager
relative_upward       dictionary/d.cpp  ../binary/binary.h     dictionary -> binary
EOF

# Spacing inside the directive does not hide an arrow; every arrow is
# printed, not only the first.
expect spaced 1 "src/dictionary/d.cpp:1: dictionary -> binary" "dictionary/d.cpp=@  #  include \"binary/binary.h\""
expect several 1 "src/text/t.cpp:2: text -> interface" \
    "dictionary/d.cpp=binary/binary.h" "text/t.cpp=iterator/iterator.h" "text/t.cpp=interface/interface.h"
grep -qF 'src/dictionary/d.cpp:1: dictionary -> binary' <<<"$(bash "$CHECK" "$WORK/several" 2>&1)" ||
    fail "several: the first of two arrows is not printed"
# A folder on no floor, and a file outside every folder.
expect unknown_folder 1 "src/misc/x.cpp: in a folder that is on no floor" "misc/x.cpp=foundation/foundation.h"
expect loose_file 1 "src/x.cpp: in a folder that is on no floor" "x.cpp=foundation/foundation.h"
# Without a slots folder in the tree, the default name still has its floor.
expect slots_default 1 "src/dctops/o.cpp:1: dctops -> text" "dctops/o.cpp=text/text.h"

# Another name for the slots folder: it takes the slots' floor, and the
# default name is then on no floor.
SLOTS="ops"
expect named_slots_down 0 "" "iterator/i.cpp=ops/ops.h" "ops/o.cpp=binary/binary.h"
expect named_slots_up 1 "src/ops/o.cpp:1: ops -> manager" "ops/o.cpp=manager/manager.h"
expect named_slots_default_gone 1 "src/dctops/o.cpp: in a folder that is on no floor" "dctops/o.cpp=binary/binary.h"
SLOTS="ops dctops"
expect two_slot_folders 0 "" "iterator/i.cpp=ops/ops.h" "text/t.cpp=dctops/dctops.h" "ops/o.cpp=binary/binary.h"
SLOTS=""

out=$(bash "$CHECK" "$WORK/does-not-exist" 2>&1)
[ $? = 2 ] || fail "a missing tree: not a usage error: $out"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed expectations"
    exit 1
fi
echo "check_floors: ok"
