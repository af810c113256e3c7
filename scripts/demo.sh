#!/usr/bin/env bash
# The main job of the lexo tool on the two example dictionaries:
#   scripts/demo.sh LEXO OUTDIR
# compiles both, shows what one holds, looks words up through both (the
# override first), and turns an image back into text that compiles to the
# same image.
set -euo pipefail
LEXO=$1
OUT=$2
mkdir -p "$OUT"

step() {
    printf '\n== %s\n' "$1"
}
show() {
    printf '$ lexo'
    printf ' %s' "$@"
    printf '\n'
    "$LEXO" "$@"
}

step "Compile the two example text dictionaries into binary images"
show compile examples/user.txt -o "$OUT/user.lexo"
show compile examples/override.txt -o "$OUT/override.lexo"
ls -l "$OUT/user.lexo" "$OUT/override.lexo" | awk '{print "  " $5 " bytes  " $NF}'

step "What the user dictionary holds"
show info "$OUT/user.lexo"
show verify "$OUT/user.lexo"

step "Look words up, the override dictionary first: its words win"
# Status 1 only says that a word was found nowhere (xyzzy, on purpose).
show lookup "$OUT/override.lexo" "$OUT/user.lexo" \
    -w tomato -w Zürich -w Dr. -w café -w hello -w xyzzy || [ $? -eq 1 ]

step "The same words in the user dictionary alone"
show lookup "$OUT/user.lexo" -w tomato -w Zürich -w Dr.

step "Back to text, and the text compiles to the same image"
show decompile "$OUT/user.lexo" -o "$OUT/user.decompiled.txt"
head -n 12 "$OUT/user.decompiled.txt" | sed 's/\r$//; s/^/  | /'
echo "  | ..."
show compile "$OUT/user.decompiled.txt" -o "$OUT/user.again.lexo"
if cmp -s "$OUT/user.lexo" "$OUT/user.again.lexo"; then
    echo "$OUT/user.lexo and $OUT/user.again.lexo are identical: the text reads the same."
else
    echo "demo: the decompiled text gave a different image" >&2
    exit 1
fi
