#!/usr/bin/env bash
# Runs the installed lexo tool through one test case:
#   tool_test.sh CASE DATA WORK COMMAND...
# DATA is the fixtures (tests/tool/data), WORK a scratch directory of the
# case's own, COMMAND the tool (after an emulator when the build is for
# another machine). Prints every failed expectation; exits 1 if there was
# any. Byte values the cases patch or expect follow the byte order of the
# host the tool runs on, which the first image it writes shows.
#
# The image of small.txt is the one whose layout is known byte for byte:
# container at 0x00, dictionary data at 0x20, the record at 0x44, the key
# offsets at 0x74, the keys "a", "b" at 0x80, the data offsets 1, -4, 14 at
# 0x84, the filler at 0x90, then the values "x" at 0x92, sizes and values
# "y", "zz" of key b from 0x94.
set -u
CASE=$1
DATA=$2
WORK=$3
shift 3
TOOL=("$@")
TESTS=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1

. "$TESTS/expect.sh"

# patch FILE OFFSET HEX: overwrites bytes in place, e.g. patch f 130 61.
patch() {
    local bytes
    bytes=$(echo "$3" | sed 's/\(..\)/\\x\1/g')
    printf "$bytes" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# bytes FILE OFFSET COUNT: the bytes as hex, no spaces.
bytes() {
    od -An -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'
}

# The host's byte order, from the container the tool writes (its block type
# 64 comes first, in the writer's order); OTHER is the order of foreign
# images.
"${TOOL[@]}" compile "$DATA/small.txt" -o order-probe.img >/dev/null 2>&1
case "$(bytes order-probe.img 0 4)" in
40000000) ORDER=little OTHER=big ;;
00000040) ORDER=big OTHER=little ;;
*)
    echo "FAIL [$CASE]: the tool does not compile small.txt"
    exit 1
    ;;
esac
rm -f order-probe.img
# hex32 VALUE / hex16 VALUE: the bytes of an integer in the host's order.
hex32() {
    local v
    v=$(printf '%08x' "$1")
    if [ "$ORDER" = little ]; then echo "${v:6:2}${v:4:2}${v:2:2}${v:0:2}"; else echo "$v"; fi
}
hex16() {
    local v
    v=$(printf '%04x' "$1")
    if [ "$ORDER" = little ]; then echo "${v:2:2}${v:0:2}"; else echo "$v"; fi
}
# format_word FORMAT-BYTE IMAGE-ORDER: the first word of a version 5
# dictionary header as stored.
format_word() {
    local v
    v=$(printf '%02x000005' "$1")
    if [ "$2" = little ]; then echo "${v:6:2}${v:4:2}${v:2:2}${v:0:2}"; else echo "$v"; fi
}
if [ "$ORDER" = little ]; then NATIVE_FORMAT=5 OTHER_FORMAT=6; else NATIVE_FORMAT=6 OTHER_FORMAT=5; fi

case_help() {
    ok "--help" "${TOOL[@]}" --help
    for c in compile decompile lookup info verify import-cmudict; do
        expect_out "  $c " "--help lists $c"
    done
    for c in compile decompile lookup info verify import-cmudict; do
        run "${TOOL[@]}" "$c" --help
        expect_rc 0 "$c --help"
        grep -q "^usage: lexo $c" out.txt || fail "$c --help: no usage line"
        run "${TOOL[@]}" help "$c"
        expect_rc 0 "help $c"
        grep -q "^usage: lexo $c" out.txt || fail "help $c: no usage line"
    done
    ok "--version" "${TOOL[@]}" --version
    grep -qE '^lexo [0-9]+\.[0-9]+\.[0-9]+$' out.txt || fail "--version: $(cat out.txt)"
    run "${TOOL[@]}"
    expect_rc 2 "no command"
    expect_err "usage: lexo COMMAND" "no command"
    run "${TOOL[@]}" frobnicate
    expect_rc 2 "unknown command"
    expect_err "lexo: unknown command 'frobnicate'" "unknown command"
    run "${TOOL[@]}" compile "$DATA/small.txt" -o x.img --bogus
    expect_rc 2 "unknown option"
    expect_err "lexo compile: unknown option --bogus" "unknown option"
    expect_err "Try 'lexo compile --help'." "unknown option"
    run "${TOOL[@]}" compile "$DATA/small.txt"
    expect_rc 2 "compile without -o"
    expect_err "missing -o OUTPUT" "compile without -o"
    run "${TOOL[@]}" compile "$DATA/small.txt" -o x.img --byte-order middle
    expect_rc 2 "bad --byte-order"
    expect_err "--byte-order must be one of native, little, big" "bad --byte-order"
    run "${TOOL[@]}" lookup "$DATA/small.txt"
    expect_rc 2 "lookup without -w"
    [ ! -e x.img ] || fail "a refused command left x.img"
    ok "compile" "${TOOL[@]}" compile "$DATA/small.txt" -o small.img
    run "${TOOL[@]}" compile small.img -o x.img
    expect_rc 2 "compile an image"
    expect_err "lexo: small.img: a binary image, not a text" "compile an image"
}

case_compile() {
    ok "compile" "${TOOL[@]}" compile "$DATA/small.txt" -o small.img
    [ "$(wc -c <small.img)" = 160 ] || fail "compile: image of $(wc -c <small.img) bytes, expected 160"
    [ "$(bytes small.img 32 4)" = "$(format_word $NATIVE_FORMAT $ORDER)" ] ||
        fail "compile: format word $(bytes small.img 32 4)"
    [ "$(bytes small.img 128 4)" = 61006200 ] || fail "compile: keys $(bytes small.img 128 4)"
    ok "compile again" "${TOOL[@]}" compile "$DATA/small.txt" -o again.img
    same_file small.img again.img "compiling twice"
    ok "compile full" "${TOOL[@]}" compile "$DATA/full.txt" -o full.img
    ok "compile full again" "${TOOL[@]}" compile "$DATA/full.txt" -o full2.img
    same_file full.img full2.img "compiling full twice"
    ok "verify full" "${TOOL[@]}" verify full.img

    ok "other order" "${TOOL[@]}" compile "$DATA/small.txt" -o other.img --byte-order $OTHER
    [ "$(bytes other.img 32 4)" = "$(format_word $OTHER_FORMAT $OTHER)" ] ||
        fail "other order: format word $(bytes other.img 32 4)"
    ok "verify other order" "${TOOL[@]}" verify other.img
    expect_out "$OTHER-endian, 2-byte characters" "verify other order"
    ok "4-byte characters" "${TOOL[@]}" compile "$DATA/small.txt" -o wide.img --char-width 4
    [ "$(bytes wide.img 32 4)" = "$(format_word $((NATIVE_FORMAT + 4)) $ORDER)" ] ||
        fail "char-width 4: format word $(bytes wide.img 32 4)"
    ok "own order explicit" "${TOOL[@]}" compile "$DATA/small.txt" -o own.img --byte-order $ORDER
    same_file small.img own.img "--byte-order $ORDER on this host"
    ok "scramble" "${TOOL[@]}" compile "$DATA/small.txt" -o s.img --scramble
    [ "$(bytes s.img 32 4)" = 5f515653 ] || fail "scramble: no _QVS at 32"
    ok "verify scrambled" "${TOOL[@]}" verify s.img
    expect_out "scrambled envelope" "verify scrambled"

    # Binary entries cannot change byte order: refused, nothing written,
    # an existing output left as it was.
    cp small.img keep.img
    run "${TOOL[@]}" compile "$DATA/full.txt" -o keep.img --byte-order $OTHER
    expect_rc 2 "other order with binary entries"
    expect_err "lexo: $DATA/full.txt: cannot write the image: " "other order with binary entries"
    same_file small.img keep.img "a failed compile keeps the old output"
    ! ls -A | grep -q 'lexo-' || fail "temporary files left: $(ls -A)"

    # The encoding: a byte-order mark decides, --from overrides.
    ok "decompile to UTF-16" "${TOOL[@]}" decompile small.img -o small16.txt --to utf16le
    ok "compile UTF-16" "${TOOL[@]}" compile small16.txt -o from16.img
    same_file small.img from16.img "UTF-16 text compiles to the same image"
    ok "compile --from utf16le" "${TOOL[@]}" compile small16.txt -o from16b.img --from utf16le
    same_file small.img from16b.img "--from utf16le"
    ok "decompile to UTF-16BE" "${TOOL[@]}" decompile small.img -o small16be.txt --to utf16be
    ok "compile UTF-16BE" "${TOOL[@]}" compile small16be.txt -o from16be.img
    same_file small.img from16be.img "UTF-16BE text"
}

case_decompile() {
    ok "compile" "${TOOL[@]}" compile "$DATA/small.txt" -o small.img
    ok "decompile to stdout" "${TOOL[@]}" decompile small.img
    same_file out.txt "$DATA/small.expected.txt" "decompile output"
    ok "decompile -o" "${TOOL[@]}" decompile small.img -o small.txt
    same_file small.txt "$DATA/small.expected.txt" "decompile -o"
    ok "decompile a text" "${TOOL[@]}" decompile "$DATA/small.txt"
    same_file out.txt "$DATA/small.expected.txt" "decompile of the text itself"
    ok "decompile --to utf16le" "${TOOL[@]}" decompile small.img -o u16.txt --to utf16le
    [ "$(bytes u16.txt 0 6)" = fffe5b004800 ] || fail "UTF-16LE text starts $(bytes u16.txt 0 6)"
    ok "decompile --to utf16be" "${TOOL[@]}" decompile small.img -o u16be.txt --to utf16be
    [ "$(bytes u16be.txt 0 6)" = feff005b0048 ] || fail "UTF-16BE text starts $(bytes u16be.txt 0 6)"
    ok "compile scrambled" "${TOOL[@]}" compile "$DATA/small.txt" -o s.img --scramble
    ok "decompile scrambled" "${TOOL[@]}" decompile s.img
    same_file out.txt "$DATA/small.expected.txt" "decompile of a scrambled image"
    run "${TOOL[@]}" decompile small.img --to latin1
    expect_rc 2 "decompile --to latin1"
}

case_roundtrip() {
    for flags in "" "--scramble"; do
        ok "compile $flags" "${TOOL[@]}" compile "$DATA/full.txt" -o a.img $flags
        ok "decompile $flags" "${TOOL[@]}" decompile a.img -o a.txt
        ok "compile again $flags" "${TOOL[@]}" compile a.txt -o b.img $flags
        same_file a.img b.img "compile, decompile, compile ($flags)"
        ok "decompile again $flags" "${TOOL[@]}" decompile b.img -o b.txt
        same_file a.txt b.txt "the text written twice ($flags)"
    done
    ok "import" "${TOOL[@]}" import-cmudict "$DATA/cmudict.sample" -o cmu.txt
    ok "compile cmu" "${TOOL[@]}" compile cmu.txt -o cmu.img
    ok "decompile cmu" "${TOOL[@]}" decompile cmu.img -o cmu2.txt
    ok "compile cmu again" "${TOOL[@]}" compile cmu2.txt -o cmu2.img
    same_file cmu.img cmu2.img "cmu round trip"
}

case_lookup() {
    ok "compile full" "${TOOL[@]}" compile "$DATA/full.txt" -o full.img
    ok "compile override" "${TOOL[@]}" compile "$DATA/override.txt" -o over.img
    # Each kind of value, read from the image.
    ok "lookup values" "${TOOL[@]}" lookup full.img -w tomato -w Str. -w 'say"' -w hello
    expect_out "tomato: found in full.img (2 entries)" "lookup tomato"
    expect_out '[1] LEXO_CONTENT_BROAD_NARROWS / LEXO_REPR_SZZ_STRING, pos -1, language "en-US"' "tomato entry 1"
    expect_out 'strings: "t ax0 m ey1 t ow0", "t ax0 m aa1 t ow0"' "SZZ value"
    expect_out '[2] LEXO_CONTENT_USERWORDS / LEXO_REPR_BINARY, pos -1, engine "test-engine"' "tomato entry 2"
    expect_out "bytes (4): 01 02 0A FF" "BINARY value"
    expect_out 'text: "Straße"' "WSZ value"
    expect_out 'language "de-DE"' "WSZ attributes"
    expect_out 'text: "a \"quoted\" word"' "SZ value with quotes"
    expect_out 'model "voice-1"' "model attribute"
    expect_out "bytes (19): 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12" "continued BINARY value"
    # A word outside ASCII and one with a space, from the text itself.
    ok "lookup in text" "${TOOL[@]}" lookup "$DATA/full.txt" -w café -w 'ice cream'
    expect_out "café: found in $DATA/full.txt (1 entry)" "non-ASCII word"
    expect_out 'strings: "k ae0 f ey1"' "non-ASCII word's value"
    expect_out "ice cream: found in" "word with a space"

    # The first dictionary that has the word answers.
    ok "override first" "${TOOL[@]}" lookup over.img full.img -w tomato -w café
    expect_out "tomato: found in over.img (1 entry)" "override answers"
    expect_out 'strings: "t ow1 m ey0 t ow0"' "override's value"
    expect_out "café: found in full.img" "base answers what the override lacks"
    ok "base first" "${TOOL[@]}" lookup full.img over.img -w tomato
    expect_out "tomato: found in full.img (2 entries)" "order reversed"
    ok "text and image mixed" "${TOOL[@]}" lookup "$DATA/override.txt" full.img -w tomato
    expect_out "tomato: found in $DATA/override.txt (1 entry)" "text dictionary in front"

    # Filters.
    ok "--content" "${TOOL[@]}" lookup full.img -w tomato --content USERWORDS
    expect_out "tomato: found in full.img (1 entry)" "--content USERWORDS"
    expect_no_out "BROAD_NARROWS" "--content USERWORDS"
    ok "--language" "${TOOL[@]}" lookup full.img -w tomato --language en-US
    expect_out "(1 entry)" "--language en-US"
    ok "--model" "${TOOL[@]}" lookup full.img -w hello --model voice-1
    expect_out "hello: found in" "--model voice-1"
    run "${TOOL[@]}" lookup full.img -w hello --model voice-2
    expect_rc 1 "--model voice-2"
    run "${TOOL[@]}" lookup full.img -w tomato --content NOSUCH
    expect_rc 2 "--content NOSUCH"

    # Found nowhere: status 1, the other words still answered.
    run "${TOOL[@]}" lookup over.img full.img -w nosuchword -w tomato
    expect_rc 1 "word found nowhere"
    expect_out "nosuchword: not found" "word found nowhere"
    expect_out "tomato: found in over.img" "word found nowhere"
    expect_quiet "word found nowhere"
}

case_info() {
    ok "compile" "${TOOL[@]}" compile "$DATA/full.txt" -o full.img
    ok "info image" "${TOOL[@]}" info full.img
    cp out.txt info1.txt
    expect_out 'name:             "Test dictionary"' "name"
    expect_out 'description:      "Every content type, a word outside ASCII, several pronunciations"' "description"
    expect_out "extra info:       (none)" "extra info"
    expect_out "enveloped:        no" "enveloped"
    expect_out "keys:             11" "key count"
    expect_out "entries:          13" "entry count"
    expect_out "sub-dictionaries: 5" "sub-dictionary count"
    expect_out "format:           version 5, $ORDER-endian, 2-byte characters" "format"
    expect_out "container:        type 64, block size $(wc -c <full.img)" "container"
    expect_out "[2] LEXO_CONTENT_ORTHOGRAPHIC / LEXO_REPR_WSZ_STRING" "sub-dictionary 2"
    expect_out 'pos -1, language "de-DE"' "sub-dictionary 2 attributes"
    expect_out "keys 5, entries 6" "sub-dictionary 0 counts"
    expect_out "UTF-8 keys, block of" "key encoding"
    ok "info again" "${TOOL[@]}" info full.img
    same_file out.txt info1.txt "info is deterministic"

    ok "info text" "${TOOL[@]}" info "$DATA/full.txt"
    expect_out "kind:             text, UTF-8" "text kind"
    expect_out "keys:             11" "text key count"
    expect_out "entries:          13" "text entry count"
    expect_out "[4] LEXO_CONTENT_SPEECHUNITS / LEXO_REPR_BINARY" "text sub-dictionary 4"
    expect_out "keys 5, entries 6" "text sub-dictionary counts"
    expect_no_out "block of" "text has no image layout"

    ok "compile scrambled" "${TOOL[@]}" compile "$DATA/small.txt" -o s.img --scramble
    ok "info scrambled" "${TOOL[@]}" info s.img
    expect_out "enveloped:        yes (scrambled)" "scrambled"
    ok "compile wide keys" "${TOOL[@]}" compile "$DATA/small.txt" -o w.img --char-width 4
    ok "info 4-byte characters" "${TOOL[@]}" info w.img
    expect_out "4-byte characters (for other hosts)" "4-byte characters"
    expect_out 'name:             "D"' "name read from a foreign image"
}

case_verify() {
    ok "compile" "${TOOL[@]}" compile "$DATA/small.txt" -o small.img
    ok "verify good" "${TOOL[@]}" verify small.img
    expect_out "small.img: ok: format version 5, $ORDER-endian, 2-byte characters, 1 sub-dictionary, 2 keys, 3 entries" \
        "verify summary"

    # One fault at a time, each at a known place.
    cp small.img order.img
    patch order.img 130 61 # key "b" becomes "a"
    run "${TOOL[@]}" verify order.img
    expect_rc 1 "keys out of order"
    expect_out 'order.img: sub-dictionary 0, key "a", offset 0x82: keys out of order: it does not sort after "a"' \
        "keys out of order"
    expect_out "order.img: 1 problem" "keys out of order count"

    cp small.img unterminated.img
    patch unterminated.img 147 71 # the zero after "x"
    run "${TOOL[@]}" verify unterminated.img
    expect_rc 1 "unterminated value"
    expect_out 'sub-dictionary 0, key "a", offset 0x92: the value (2 bytes) does not end in a zero byte' \
        "unterminated value"

    cp small.img count.img
    patch count.img 104 "$(hex32 4)" # the record's entry count
    run "${TOOL[@]}" verify count.img
    expect_rc 1 "entry count"
    expect_out "sub-dictionary 0, offset 0x68: the record counts 4 entries, the data area holds 3" "entry count"

    cp small.img keycount.img
    patch keycount.img 44 "$(hex32 5)" # the header's key count
    run "${TOOL[@]}" verify keycount.img
    expect_rc 1 "key count"
    expect_out "offset 0x2C: the header counts 5 keys, the sub-dictionaries hold 2 distinct keys" "key count"

    # Keys shared by sub-dictionaries are counted once, those of one alone
    # too: a, b, c, d, e in three sub-dictionaries are five keys.
    {
        printf '[Header]\nName = shared\n\n'
        printf '[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_SZ_STRING\n\n[Data]\n'
        printf 'a\tx\nc\tx\ne\tx\n\n'
        printf '[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_SZ_STRING\nLanguage = fr\n\n[Data]\n'
        printf 'b\tx\nc\tx\nd\tx\n\n'
        printf '[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_SZZ_STRING\n\n[Data]\n'
        printf 'a\t//a\ne\t//e\n'
    } >shared.txt
    ok "compile shared keys" "${TOOL[@]}" compile shared.txt -o shared.img
    ok "verify shared keys" "${TOOL[@]}" verify shared.img
    patch shared.img 44 "$(hex32 6)" # the header's key count, within what each sub-dictionary alone allows
    run "${TOOL[@]}" verify shared.img
    expect_rc 1 "key count over shared keys"
    expect_out "offset 0x2C: the header counts 6 keys, the sub-dictionaries hold 5 distinct keys" "key count over shared keys"

    cp small.img overrun.img
    patch overrun.img 140 "$(hex32 40)" # the data area end, 14 -> 40
    run "${TOOL[@]}" verify overrun.img
    expect_rc 1 "data area overrun"
    expect_out "sub-dictionary 0, offset 0x8C: the data area end 40 lies past the end of the data" "data area overrun"

    cp small.img list.img
    patch list.img 148 "$(hex16 9)" # size of b's first value, 2 -> 9
    run "${TOOL[@]}" verify list.img
    expect_rc 1 "value list"
    expect_out 'sub-dictionary 0, key "b", offset 0x94: value 0 (9 bytes) runs past the end of the key'"'"'s values' \
        "value list"

    cp small.img keyoffset.img
    patch keyoffset.img 120 "$(hex32 9)" # key 1 starts past the key area
    run "${TOOL[@]}" verify keyoffset.img
    expect_rc 1 "key offset"
    expect_out "sub-dictionary 0, key 0, offset 0x74: the key's offsets 0..9 do not frame a key inside the key area" \
        "key offset"

    # The same faults in a scrambled image are found through the envelope.
    ok "compile scrambled" "${TOOL[@]}" compile "$DATA/full.txt" -o s.img --scramble
    ok "verify scrambled" "${TOOL[@]}" verify s.img
    cp s.img s-before.img
    ok "verify again" "${TOOL[@]}" verify s.img
    same_file s.img s-before.img "verify leaves a scrambled file unchanged"

    # The other commands refuse a damaged image before the component sees it.
    run "${TOOL[@]}" lookup order.img -w a
    expect_rc 2 "lookup on a damaged image"
    expect_err 'lexo: order.img: the image is damaged: sub-dictionary 0, key "a", offset 0x82: keys out of order' \
        "lookup on a damaged image"

    # Format version 3 has no ExtraInfo; small.txt's table lands where it
    # was, so the same bytes are a sound version 3 image.
    cp small.img v3.img
    patch v3.img 32 "$(format_word $NATIVE_FORMAT $ORDER | sed 's/05/03/')"
    ok "verify version 3" "${TOOL[@]}" verify v3.img
    expect_out "format version 3" "verify version 3"
    ok "lookup version 3" "${TOOL[@]}" lookup v3.img -w b
    expect_out 'text: "zz"' "lookup version 3"

    run "${TOOL[@]}" verify "$DATA/small.txt"
    expect_rc 2 "verify a text"
    expect_err "a text dictionary, not an image" "verify a text"
}

case_import_cmudict() {
    ok "import" "${TOOL[@]}" import-cmudict "$DATA/cmudict.sample" -o cmu.txt --language en-US
    same_file cmu.txt "$DATA/cmudict.expected.txt" "imported text"
    ok "compile" "${TOOL[@]}" compile cmu.txt -o cmu.img
    ok "lookup" "${TOOL[@]}" lookup cmu.img -w TOMATO -w '"QUOTE' -w ZÜRICH -w A
    expect_out "TOMATO: found in cmu.img (3 entries)" "alternates as entries"
    expect_out '[1] LEXO_CONTENT_BROAD_NARROWS / LEXO_REPR_SZZ_STRING, pos -1, language "en-US"' "imported tags"
    # Alternates keep file order.
    awk '/^TOMATO/{f=1} f&&/strings/{print; n++} n==3{exit}' out.txt >tomato.txt
    printf '      strings: "T AH0 M EY1 T OW2"\n      strings: "T AH0 M AA1 T OW2"\n      strings: "T OW0 M EY1 T OW2"\n' >want.txt
    same_file tomato.txt want.txt "alternates in file order"
    expect_out '"QUOTE: found in cmu.img (1 entry)' "quoted key word"
    expect_out "ZÜRICH: found in cmu.img (1 entry)" "non-ASCII key word"
    ok "info" "${TOOL[@]}" info cmu.img
    expect_out "keys:             6" "imported key count"
    expect_out "entries:          10" "imported entry count"

    printf 'GOOD  G UH1 D\nBAD\n' >bad.dict
    run "${TOOL[@]}" import-cmudict bad.dict -o bad.txt
    expect_rc 2 "a word without phones"
    expect_err "lexo: bad.dict: line 2: no phones after the word" "a word without phones"
    [ ! -e bad.txt ] || fail "a failed import left its output"
    printf ';;; only comments\n' >empty.dict
    ok "no entries" "${TOOL[@]}" import-cmudict empty.dict -o empty.txt
    ok "compile no entries" "${TOOL[@]}" compile empty.txt -o empty.img
}

case_missing_file() {
    for cmd in "compile nofile.txt -o x.img" "decompile nofile.img" "lookup nofile.img -w a" "info nofile.img" \
        "verify nofile.img" "import-cmudict nofile.dict -o x.txt"; do
        run "${TOOL[@]}" $cmd
        expect_rc 2 "$cmd"
        expect_err "lexo: nofile." "$cmd"
        expect_err ": cannot open: No such file or directory" "$cmd"
    done
    ok "compile" "${TOOL[@]}" compile "$DATA/small.txt" -o small.img
    run "${TOOL[@]}" lookup small.img nofile.img -w a
    expect_rc 2 "second dictionary missing"
    expect_err "lexo: nofile.img: cannot open" "second dictionary missing"
    : >empty.img
    run "${TOOL[@]}" info empty.img
    expect_rc 2 "empty file"
    expect_err "lexo: empty.img: the file is empty" "empty file"
    echo "just some words" >words.txt
    run "${TOOL[@]}" lookup words.txt -w a
    expect_rc 2 "neither text nor image"
    expect_err "lexo: words.txt: not a dictionary" "neither text nor image"
    [ ! -e x.img ] && [ ! -e x.txt ] || fail "outputs left behind"
}

case_truncated_image() {
    ok "compile" "${TOOL[@]}" compile "$DATA/full.txt" -o full.img
    size=$(wc -c <full.img)
    for keep in 100 500 $((size - 4)); do
        head -c "$keep" full.img >cut.img
        for cmd in "lookup cut.img -w tomato" "info cut.img" "decompile cut.img"; do
            run "${TOOL[@]}" $cmd
            expect_rc 2 "$cmd ($keep bytes)"
            expect_err "lexo: cut.img: the image is damaged: offset 0x24: truncated: the dictionary header declares $((size - 35)) bytes of data, $((keep - 32)) are given" \
                "$cmd ($keep bytes)"
        done
        run "${TOOL[@]}" verify cut.img
        expect_rc 1 "verify ($keep bytes)"
        expect_out "cut.img: offset 0x24: truncated: the dictionary header declares" "verify ($keep bytes)"
    done
    head -c 10 full.img >tiny.img
    run "${TOOL[@]}" info tiny.img
    expect_rc 2 "10 bytes"
    expect_err "truncated: the container header needs 24 bytes, the image holds 10" "10 bytes"
    # The dictionary data without its container is cut the same way.
    tail -c +33 full.img | head -c 200 >bare.img
    run "${TOOL[@]}" info bare.img
    expect_rc 2 "bare data cut"
    expect_err "the dictionary header declares" "bare data cut"
    expect_err "bytes of data, 200 are given" "bare data cut"
}

case_declared_size() {
    ok "compile" "${TOOL[@]}" compile "$DATA/small.txt" -o small.img
    cp small.img data.img
    patch data.img 36 "$(hex32 255)" # dictionary data size 126 -> 255
    run "${TOOL[@]}" lookup data.img -w a
    expect_rc 2 "data size"
    expect_err "lexo: data.img: the image is damaged: offset 0x24: truncated: the dictionary header declares 255 bytes of data, 128 are given" \
        "data size"
    run "${TOOL[@]}" verify data.img
    expect_rc 1 "verify data size"

    # The container's block size is the capacity of the writer's buffer,
    # not the image's size: a file that holds the whole image but not the
    # rest of that buffer opens, and reads as the full image does.
    cp small.img block.img
    patch block.img 8 "$(hex32 4096)" # container block size 160 -> 4096
    run "${TOOL[@]}" lookup block.img -w a
    expect_rc 0 "container size"
    expect_out "a: found in block.img (1 entry)" "container size"
    patch block.img 8 "$(hex32 140)" # container block size 160 -> 140: sub-block 256 no longer fits
    run "${TOOL[@]}" info block.img
    expect_rc 2 "container size below the sub-block"
    expect_err "offset 0x8: the container holds no sub-block 256 within its 140 bytes" "container size below the sub-block"

    cp small.img sub.img
    patch sub.img 28 "$(hex32 4096)" # sub-block size 128 -> 4096
    run "${TOOL[@]}" decompile sub.img
    expect_rc 2 "sub-block size"
    expect_err "offset 0x8: the container holds no sub-block 256 within its 160 bytes" "sub-block size"

    ok "compile scrambled" "${TOOL[@]}" compile "$DATA/small.txt" -o s.img --scramble
    cp s.img env.img
    patch env.img 36 "$(hex32 4096)" # envelope length 134 -> 4096
    run "${TOOL[@]}" lookup env.img -w a
    expect_rc 2 "envelope length"
    expect_err "truncated: the envelope declares 4096 bytes, 136 are given" "envelope length"
    run "${TOOL[@]}" verify env.img
    expect_rc 1 "verify envelope length"

    # Offsets inside the data are checked too, before the image is used.
    cp small.img table.img
    patch table.img 52 "$(hex32 64)" # sub-dictionary count 1 -> 64
    run "${TOOL[@]}" lookup table.img -w a
    expect_rc 2 "sub-dictionary table"
    expect_err "the table of 64 sub-dictionaries runs past the end of the data" "sub-dictionary table"
}

case_text_error() {
    run "${TOOL[@]}" compile "$DATA/format_error.txt" -o out.img
    expect_rc 2 "format error"
    expect_err "lexo: $DATA/format_error.txt:12:6: a pronunciation list" "format error"
    [ ! -e out.img ] || fail "a failed compile left its output"
    run "${TOOL[@]}" lookup "$DATA/format_error.txt" -w one
    expect_rc 2 "format error in lookup"
    expect_err "lexo: $DATA/format_error.txt:12:6: a pronunciation list" "format error in lookup"

    # Errors on the first line, on a key line, at the end, deep in a long
    # text (past the first pieces the reader takes), and in UTF-16.
    printf 'Header]\nName = x\n' >first.txt
    run "${TOOL[@]}" compile first.txt -o x.img
    expect_err "lexo: first.txt:1:1: " "first line"
    printf '[Header]\nName = x\n\nColour = blue\n' >key.txt
    run "${TOOL[@]}" compile key.txt -o x.img
    expect_err "lexo: key.txt:4:1: unknown key" "unknown key"
    printf '[Header]\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\n\n\n' >end.txt
    run "${TOOL[@]}" compile end.txt -o x.img
    expect_err "lexo: end.txt:3:36: " "sub-header without data"
    {
        printf '[Header]\n\n[SubHeader]\nContent = LEXO_CONTENT_USERWORDS\nRepresentation = LEXO_REPR_BINARY\n\n[Data]\n'
        i=0
        while [ $i -lt 3000 ]; do
            printf 'w%d\t0A 0B\n' $i
            i=$((i + 1))
        done
        printf 'bad\t0A 0G\n'
    } >long.txt
    run "${TOOL[@]}" compile long.txt -o x.img
    expect_err "lexo: long.txt:3008:8: bad hexadecimal pair" "error deep in the text"
    # small.txt has 11 lines; a twelfth "[SubHeader]" ends its data and the
    # text ends before the "[Data]" that must follow.
    ok "decompile for UTF-16" "${TOOL[@]}" decompile "$DATA/small.txt" --to utf16le -o u16.txt
    printf '[\0S\0u\0b\0H\0e\0a\0d\0e\0r\0]\0\n\0' >>u16.txt
    run "${TOOL[@]}" compile u16.txt -o x.img
    expect_rc 2 "UTF-16 error"
    expect_err "lexo: u16.txt:12:11: " "UTF-16 error"
    printf '[Header]\nName = ok\n\xff\xfe\n' >utf.txt
    run "${TOOL[@]}" compile utf.txt -o x.img
    expect_rc 2 "invalid UTF-8"
    expect_err "lexo: utf.txt:3:1: not UTF-8" "invalid UTF-8"
    [ ! -e x.img ] || fail "a failed compile left x.img"
}

# A text of several megabytes, read in pieces: characters of two, three
# and four bytes fall across every place the text is cut, and the image is
# the one the same text gives as UTF-16 (read whole) and from standard
# input; an error far past the first pieces names its line and column.
case_large_text() {
    python3 - <<'PY' || fail "cannot generate the text"
import random
rng = random.Random(7)
alphabet = "abcdefgh\u00e9\u00fc\u0101\u4e2d\u6587\u3042\U0001F600\U00010400"
seen = set()
with open("large.txt", "w", encoding="utf-8", newline="") as out:
    out.write("[Header]\nName = large \u00e9\n\n[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\n"
              "Representation = LEXO_REPR_SZ_STRING\n\n[Data]\n")
    while len(seen) < 90000:
        key = "".join(rng.choice(alphabet) for _ in range(rng.randint(3, 14)))
        if key in seen:
            continue
        seen.add(key)
        out.write("%s\t%s\u00e0\U0001F601\n" % (key, key[::-1]))
PY
    [ "$(wc -c <large.txt)" -gt 3000000 ] || fail "large.txt is only $(wc -c <large.txt) bytes"
    ok "compile large" "${TOOL[@]}" compile large.txt -o large.img
    ok "verify large" "${TOOL[@]}" verify large.img
    python3 -c "
import sys
t = open('large.txt', encoding='utf-8', newline='').read()
open('large16.txt', 'wb').write(b'\xff\xfe' + t.encode('utf-16-le'))
" || fail "cannot convert to UTF-16"
    ok "compile large UTF-16" "${TOOL[@]}" compile large16.txt -o large16.img
    same_file large.img large16.img "the UTF-8 text in pieces and the UTF-16 text"
    "${TOOL[@]}" compile - -o stdin.img <large.txt >out.txt 2>err.txt
    rc=$?
    expect_rc 0 "compile large from standard input"
    same_file large.img stdin.img "the text from standard input"
    ok "decompile large" "${TOOL[@]}" decompile large.img -o back.txt
    ok "compile back" "${TOOL[@]}" compile back.txt -o back.img
    same_file large.img back.img "decompiled and compiled again"

    cp large.txt broken.txt
    printf '[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_SZZ_STRING\n\n[Data]\n\xc3\xa9t\xc3\xa9\t//ok\nbad\tnone\n' >>broken.txt
    local lines
    lines=$(wc -l <broken.txt)
    run "${TOOL[@]}" compile broken.txt -o x.img
    expect_rc 2 "error far into a large text"
    expect_err "lexo: broken.txt:$lines:5: a pronunciation list" "error far into a large text"
    [ ! -e x.img ] || fail "a failed compile left x.img"
}

case_foreign_image() {
    ok "compile other order" "${TOOL[@]}" compile "$DATA/small.txt" -o be.img --byte-order $OTHER --char-width 4
    run "${TOOL[@]}" lookup be.img -w a
    expect_rc 2 "lookup on an image of the other order"
    expect_err "lexo: be.img: the image is written for $OTHER-endian hosts with 4-byte characters" \
        "lookup on an image of the other order"
    ok "info other order" "${TOOL[@]}" info be.img
    expect_out "format:           version 5, $OTHER-endian, 4-byte characters (for other hosts)" "info other order"
    expect_out "keys 2, entries 3" "info other order counts"
    ok "verify other order" "${TOOL[@]}" verify be.img
    ok "compile other order scrambled" "${TOOL[@]}" compile "$DATA/small.txt" -o bes.img --byte-order $OTHER --scramble
    ok "verify other order scrambled" "${TOOL[@]}" verify bes.img
    expect_out "$OTHER-endian, 2-byte characters, scrambled envelope" "verify other order scrambled"
    # One bit of the record's block size, inside the scrambled payload.
    cp bes.img bes2.img
    patch bes2.img 79 "$(printf '%02x' $((0x$(bytes bes.img 79 1) ^ 1)))"
    run "${TOOL[@]}" verify bes2.img
    expect_rc 1 "damaged scrambled image of the other order"
}

case_scrambled() {
    ok "compile" "${TOOL[@]}" compile "$DATA/full.txt" -o s.img --scramble
    cp s.img original.img
    ok "lookup" "${TOOL[@]}" lookup s.img -w tomato -w Str.
    expect_out "tomato: found in s.img (2 entries)" "lookup in a scrambled image"
    expect_out 'text: "Straße"' "lookup in a scrambled image"
    same_file s.img original.img "the file is not unscrambled on disk"
    ok "info" "${TOOL[@]}" info s.img
    expect_out "enveloped:        yes (scrambled)" "info scrambled"
    # A bare envelope (no container) opens too.
    tail -c +33 s.img >bare.img
    ok "lookup bare envelope" "${TOOL[@]}" lookup bare.img -w tomato
    expect_out "tomato: found in bare.img (2 entries)" "bare envelope"
    ok "info bare envelope" "${TOOL[@]}" info bare.img
    expect_out "container:        none" "bare envelope has no container"
}

# Every byte of two images damaged in turn: whatever the damage, verify and
# lookup answer 0, 1 or 2 (damage to the first word makes the file no image
# at all), without a sanitizer report, a crash or a leak (status 70).
case_corruption() {
    ok "compile" "${TOOL[@]}" compile "$DATA/small.txt" -o small.img
    ok "compile scrambled" "${TOOL[@]}" compile "$DATA/small.txt" -o s.img --scramble
    local image size i flipped status
    for image in small.img s.img; do
        size=$(wc -c <"$image")
        i=0
        while [ $i -lt "$size" ]; do
            cp "$image" bad.img
            flipped=$(printf '%02x' $((0x$(bytes "$image" $i 1) ^ 0xFF)))
            patch bad.img $i "$flipped"
            "${TOOL[@]}" verify bad.img >out.txt 2>err.txt
            status=$?
            [ $status -le 2 ] || fail "verify, $image byte $i: status $status: $(head -c 300 err.txt)"
            "${TOOL[@]}" lookup bad.img -w a -w b >out.txt 2>err.txt
            status=$?
            [ $status -le 2 ] || fail "lookup, $image byte $i: status $status: $(head -c 300 err.txt)"
            if [ $status -le 1 ] && [ -s err.txt ]; then fail "lookup, $image byte $i: $(head -c 300 err.txt)"; fi
            i=$((i + 1))
        done
    done
}

# ---- Inputs that are not files, outputs that name inputs, temporaries ------

# no_temporaries WHAT: no temporary output file is left in the directory.
no_temporaries() {
    local left
    left=$(find . -maxdepth 1 -name '.*.lexo-*' | head -5)
    [ -z "$left" ] || fail "$1: temporary files left: $left"
}

# A cap on the address space, where this build runs under one at all:
# sanitizers reserve more than any cap allows, and an emulator's own
# reservations vary from run to run, so it gets none. Every run here is
# also bounded in time.
MEMORY_CAP_KB=262144
CAPPED=0
if [ ${#TOOL[@]} = 1 ] && (ulimit -v $MEMORY_CAP_KB && "${TOOL[@]}" --version) >/dev/null 2>&1; then CAPPED=1; fi
capped() { # capped CMD...: runs CMD under the cap (when there is one) and a time limit
    if [ $CAPPED = 1 ]; then
        (ulimit -v $MEMORY_CAP_KB && exec timeout 300 "$@")
    else
        timeout 300 "$@"
    fi
}

case_endless_input() {
    # Devices are refused before anything is read.
    for cmd in "info /dev/zero" "compile /dev/zero -o x.img" "lookup /dev/zero -w a" "decompile /dev/zero" \
        "verify /dev/zero" "import-cmudict /dev/zero -o x.txt" "lookup $DATA/small.txt /dev/zero -w zz"; do
        capped "${TOOL[@]}" $cmd >out.txt 2>err.txt
        rc=$?
        expect_rc 2 "$cmd"
        expect_err "lexo: /dev/zero: is a device, not a file" "$cmd"
    done
    capped "${TOOL[@]}" info - </dev/zero >out.txt 2>err.txt
    rc=$?
    expect_rc 2 "info - on /dev/zero"
    expect_err "lexo: standard input: is a device, not a file" "info - on /dev/zero"

    # A pipe without end stops at the default limit, or where the cap
    # leaves no more memory, with a message saying which. (Without a cap
    # the default limit would cost a gigabyte; the smaller limits below
    # show the same path.)
    if [ $CAPPED = 1 ]; then
        cat /dev/zero | capped "${TOOL[@]}" info - >out.txt 2>err.txt
        rc=${PIPESTATUS[1]}
        expect_rc 2 "an endless pipe"
        grep -qE "^lexo: standard input: (out of memory after reading|more than 1 GiB, the limit)" err.txt ||
            fail "an endless pipe under a cap: $(head -c 300 err.txt)"
    fi
    for cmd in "info -" "compile - -o x.img" "lookup - -w a" "decompile -" "verify -"; do
        cat /dev/zero | capped "${TOOL[@]}" --stream-limit 3M $cmd >out.txt 2>err.txt
        rc=${PIPESTATUS[1]}
        expect_rc 2 "endless pipe, 3M: $cmd"
        expect_err "lexo: standard input: more than 3 MiB, the limit for an input that is not a regular file" \
            "endless pipe, 3M: $cmd"
    done
    # A pipe is also a path, and = joins the option to its value.
    mkfifo fifo
    cat /dev/zero >fifo 2>/dev/null &
    local writer=$!
    capped "${TOOL[@]}" --stream-limit=64K lookup fifo -w a >out.txt 2>err.txt
    rc=$?
    # A writer still waiting for a reader would hold the test open.
    kill $writer 2>/dev/null
    wait $writer 2>/dev/null
    expect_rc 2 "endless fifo"
    expect_err "lexo: fifo: more than 64 KiB, the limit" "endless fifo"

    # Up to the limit a pipe is read whole: the same image as from the file.
    local size
    size=$(wc -c <"$DATA/full.txt")
    ok "compile full.txt" "${TOOL[@]}" compile "$DATA/full.txt" -o file.img
    capped "${TOOL[@]}" --stream-limit "$size" compile - -o pipe.img <"$DATA/full.txt" >out.txt 2>err.txt
    rc=$?
    expect_rc 0 "a regular stdin at the limit"
    cat "$DATA/full.txt" | capped "${TOOL[@]}" --stream-limit "$size" compile - -o pipe.img >out.txt 2>err.txt
    rc=${PIPESTATUS[1]}
    expect_rc 0 "a pipe exactly at the limit"
    same_file file.img pipe.img "a pipe at the limit"
    cat "$DATA/full.txt" | capped "${TOOL[@]}" --stream-limit $((size - 1)) compile - -o short.img >out.txt 2>err.txt
    rc=${PIPESTATUS[1]}
    expect_rc 2 "a pipe one byte over the limit"
    expect_err "lexo: standard input: more than $((size - 1)) bytes, the limit" "a pipe one byte over the limit"
    # Images come through pipes too, a scrambled one included (it is
    # unscrambled in the tool's own pages).
    ok "compile scrambled" "${TOOL[@]}" compile "$DATA/full.txt" -o s.img --scramble
    cat s.img | capped "${TOOL[@]}" lookup - -w tomato >out.txt 2>err.txt
    rc=${PIPESTATUS[1]}
    expect_rc 0 "lookup in a scrambled image from a pipe"
    expect_out "tomato: found in - (2 entries)" "lookup in a scrambled image from a pipe"

    for bad in x 12x -1 0 "" 99999999999999999999 16E; do
        run "${TOOL[@]}" --stream-limit "$bad" info "$DATA/small.txt"
        expect_rc 2 "--stream-limit '$bad'"
        expect_err "lexo: --stream-limit" "--stream-limit '$bad'"
    done
    cat "$DATA/small.txt" | "${TOOL[@]}" --stream-limit 18446744073709551615 info - >out.txt 2>err.txt
    rc=${PIPESTATUS[1]}
    expect_rc 0 "the largest --stream-limit"
    run "${TOOL[@]}" --stream-limit
    expect_rc 2 "--stream-limit without a size"
    expect_err "lexo: --stream-limit needs a size" "--stream-limit without a size"
    [ ! -e x.img ] && [ ! -e x.txt ] && [ ! -e short.img ] || fail "a refused input left an output"
    no_temporaries "refused inputs"
}

case_same_file() {
    cp "$DATA/small.txt" src.txt
    ln src.txt hard.txt
    ln -s src.txt sym.txt
    ln -s "$(pwd)/src.txt" abs.txt
    mkdir sub
    ln -s ../src.txt sub/up.txt
    for out in src.txt ./src.txt "$(pwd)/src.txt" hard.txt sym.txt abs.txt sub/up.txt sub/../src.txt; do
        run "${TOOL[@]}" compile src.txt -o "$out"
        expect_rc 2 "compile src.txt -o $out"
        expect_err "lexo: $out: is a file this command reads (the same file, or a link to it)" "compile src.txt -o $out"
        same_file src.txt "$DATA/small.txt" "compile src.txt -o $out"
    done
    # The input named through a link, or given on standard input.
    run "${TOOL[@]}" compile sym.txt -o src.txt
    expect_rc 2 "compile sym.txt -o src.txt"
    expect_err "lexo: src.txt: is a file this command reads" "compile sym.txt -o src.txt"
    "${TOOL[@]}" compile - -o hard.txt <src.txt >out.txt 2>err.txt
    rc=$?
    expect_rc 2 "compile - -o hard.txt <src.txt"
    expect_err "lexo: hard.txt: is a file this command reads" "compile - -o hard.txt <src.txt"
    same_file src.txt "$DATA/small.txt" "compile through links"
    [ -L sym.txt ] && [ -L abs.txt ] && [ -f hard.txt ] && [ ! -L hard.txt ] || fail "a link was replaced"

    # The other commands that write.
    ok "compile" "${TOOL[@]}" compile src.txt -o small.img
    cp small.img keep.img
    ln small.img small-hard.img
    for out in small.img small-hard.img; do
        run "${TOOL[@]}" decompile small.img -o $out
        expect_rc 2 "decompile small.img -o $out"
        expect_err "lexo: $out: is a file this command reads" "decompile small.img -o $out"
    done
    "${TOOL[@]}" decompile small.img >>small.img 2>err.txt
    rc=$?
    expect_rc 2 "decompile small.img >>small.img"
    expect_err "lexo: standard output: is a file this command reads" "decompile small.img >>small.img"
    same_file small.img keep.img "decompile onto its input"
    cp "$DATA/cmudict.sample" c.dict
    run "${TOOL[@]}" import-cmudict c.dict -o c.dict
    expect_rc 2 "import-cmudict c.dict -o c.dict"
    expect_err "lexo: c.dict: is a file this command reads" "import-cmudict c.dict -o c.dict"
    same_file c.dict "$DATA/cmudict.sample" "import-cmudict onto its input"

    # A copy of the input is another file, and a directory is no output.
    cp src.txt copy.txt
    ok "compile src.txt -o copy.txt" "${TOOL[@]}" compile src.txt -o copy.txt
    same_file copy.txt small.img "compile onto a copy of the input"
    run "${TOOL[@]}" compile src.txt -o sub
    expect_rc 2 "compile -o a directory"
    expect_err "lexo: sub: is a directory" "compile -o a directory"
    no_temporaries "refused outputs"
}

# gen FILE N: a text of N entries.
gen() {
    awk -v n="$2" 'BEGIN {
        print "[Header]\nName = big\n\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS"
        print "Representation = LEXO_REPR_SZZ_STRING\n\n[Data]"
        for (i = 0; i < n; i++) printf "w%08d\t//w er1 d %d\n", i, i
    }' >"$1"
}

case_killed() {
    # A signal that ends a compile while its temporary file exists takes the
    # file with it, and the run dies of that signal. The input grows until
    # a run is caught in the act.
    local entries=300000 sig num caught attempt pid i status left
    for sig in TERM INT HUP; do
        num=$(kill -l $sig)
        caught=0
        for attempt in 1 2 3 4 5; do
            gen big.txt $entries
            rm -f big.img
            # Background jobs start with SIGINT ignored; the tool leaves an
            # ignored signal alone, so it gets its default back here.
            env --default-signal=INT "${TOOL[@]}" compile big.txt -o big.img >out.txt 2>err.txt &
            pid=$!
            i=0
            while [ $i -lt 6000 ] && [ -z "$(find . -maxdepth 1 -name '.big.img.lexo-*')" ] &&
                kill -0 $pid 2>/dev/null; do
                sleep 0.005
                i=$((i + 1))
            done
            [ -n "$(find . -maxdepth 1 -name '.big.img.lexo-*')" ] && kill -$sig $pid
            { wait $pid; } 2>/dev/null
            status=$?
            if [ -e big.img ] || [ $status = 0 ]; then
                entries=$((entries * 2))
                continue
            fi
            caught=1
            [ $status = $((128 + num)) ] ||
                fail "SIG$sig: exit status $status, expected $((128 + num)); stderr: $(head -c 300 err.txt)"
            no_temporaries "SIG$sig"
            break
        done
        [ $caught = 1 ] || fail "SIG$sig: no run was caught while its temporary file existed"
    done
}

case_big_image() {
    # An image larger than the part of the output's mapping that the tool
    # keeps in memory while it writes (8 MiB), whose pieces are filled first
    # and written again after they were dropped: every byte must reach the
    # file, the same as through a buffer of the tool's own (standard output).
    gen big.txt 300000
    ok "compile big" "${TOOL[@]}" compile big.txt -o big.img
    [ "$(wc -c <big.img)" -gt $((9 << 20)) ] || fail "big.img is only $(wc -c <big.img) bytes"
    ok "compile big to standard output" "${TOOL[@]}" compile big.txt -o -
    same_file out.txt big.img "the image through the output's mapping and through standard output"
}

case_error_paths() {
    # Failures after the temporary file was made remove it: a text error
    # found while reading, and an image the writer refuses (binary entries
    # in the other byte order).
    run "${TOOL[@]}" compile "$DATA/format_error.txt" -o out.img
    expect_rc 2 "format error"
    no_temporaries "format error"
    run "${TOOL[@]}" compile "$DATA/full.txt" -o out.img --byte-order "$OTHER"
    expect_rc 2 "binary entries in the other order"
    expect_err "cannot write the image" "binary entries in the other order"
    no_temporaries "binary entries in the other order"
    [ ! -e out.img ] || fail "a failed compile left its output"
    # A damaged image, and an output that cannot take the text.
    ok "compile" "${TOOL[@]}" compile "$DATA/full.txt" -o full.img
    cp full.img bad.img
    patch bad.img 40 ffffffff
    run "${TOOL[@]}" decompile bad.img -o bad.txt
    expect_rc 2 "decompile a damaged image"
    [ ! -e bad.txt ] || fail "decompile a damaged image left its output"
    if [ -w /dev/full ]; then
        "${TOOL[@]}" decompile full.img >/dev/full 2>err.txt
        rc=$?
        expect_rc 2 "decompile to a full device"
        expect_err "lexo: standard output: cannot write" "decompile to a full device"
    fi
    no_temporaries "failed runs"
}

case_fsync() {
    # The temporary file reaches the disk before it takes the output's
    # name, and the directory after.
    if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
        echo "SKIP [$CASE]: no working strace"
        exit 77
    fi
    # LeakSanitizer cannot run under a tracer.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o trace.txt \
        "${TOOL[@]}" compile "$DATA/small.txt" -o small.img >out.txt 2>err.txt
    rc=$?
    expect_rc 0 "compile under strace"
    local here sync ren dir
    here=$(pwd -P)
    sync=$(grep -nE 'f(data)?sync\([0-9]+<[^>]*/\.small\.img\.lexo-[^>]*>\) += 0' trace.txt | head -1 | cut -d: -f1)
    ren=$(grep -nE 'rename(at2?)?\(.*\.small\.img\.lexo-.*small\.img.*= 0' trace.txt | head -1 | cut -d: -f1)
    dir=$(grep -nF "sync(" trace.txt | grep -F "<$here>" | head -1 | cut -d: -f1)
    [ -n "$sync" ] || fail "no fsync of the temporary file: $(cat trace.txt)"
    [ -n "$ren" ] || fail "no rename of the temporary file: $(cat trace.txt)"
    [ -n "$sync" ] && [ -n "$ren" ] && [ "$sync" -lt "$ren" ] || fail "the rename comes before the fsync"
    [ -n "$dir" ] && [ -n "$ren" ] && [ "$dir" -gt "$ren" ] || fail "no fsync of the directory after the rename"
}

run_case
