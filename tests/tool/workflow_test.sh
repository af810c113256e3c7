#!/usr/bin/env bash
# The lexicon workflow through the installed lexo tool, one case per run:
#   workflow_test.sh CASE DATA WORK COMMAND...
# DATA is tests/tool/data, WORK a scratch directory of the case's own,
# COMMAND the tool (after an emulator when the build is for another
# machine). Prints every failed expectation; exits 1 if there was any, 77
# when the case cannot run here (a cross build for the package cases).
set -u
CASE=$1
DATA=$(cd "$2" && pwd)
WORK=$3
shift 3
TOOL=("$@")
SOURCE=$(cd "$DATA/../../.." && pwd)
# The private prefix the tool was installed into: PREFIX/bin/lexo.
PREFIX=$(cd "$(dirname "${TOOL[${#TOOL[@]} - 1]}")/.." && pwd)
TESTS=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1

. "$TESTS/expect.sh"

# has_bytes FILE PRINTF-PATTERN: the file holds those bytes somewhere.
has_bytes() {
    local want
    want=$(printf "$2" | od -An -tx1 | tr -d ' \n')
    od -An -tx1 "$1" | tr -d ' \n' | grep -q "$want"
}
is_utf8() {
    python3 -c 'import sys; open(sys.argv[1], "rb").read().decode("utf-8")' "$1" 2>/dev/null
}

# A text with the word W as a key and as a value of every string kind.
text_with() {
    printf '[Header]\nName = u\n\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_SZZ_STRING\n\n[Data]\n'
    printf "$1"'\t//'"$1"'//x\n'
    printf '\n[SubHeader]\nLanguage = '"$1"'\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_SZ_STRING\n\n[Data]\n'
    printf "$1"'\t'"$1"'\n'
    printf '\n[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_WSZ_STRING\n\n[Data]\n'
    printf "$1"'\t'"$1"'\n'
}

# Standard UTF-8 in and out; the component's own form read too and written
# on request; images the same whatever the encoding.
case_utf8() {
    # name | as standard UTF-8 | as the component writes it
    local rows=(
        'four-byte|\xf0\xa0\xae\xb7|\xed\xa1\x82\xed\xbe\xb7'
        'emoji|\xf0\x9f\x98\x80|\xed\xa0\xbd\xed\xb8\x80'
        'U+007F|a\x7fb|a\xc1\xbfb'
        'U+07FF|\xdf\xbf|\xe0\x9f\xbf'
        'mixed|\xc3\xa9\x7f\xf0\x9f\x98\x80z|\xc3\xa9\xc1\xbf\xed\xa0\xbd\xed\xb8\x80z'
    )
    local row name std lexo
    for row in "${rows[@]}"; do
        IFS='|' read -r name std lexo <<<"$row"
        text_with "$std" >std.txt
        text_with "$lexo" >lexo.txt
        ok "$name: compile standard" "${TOOL[@]}" compile std.txt -o std.img
        ok "$name: compile the component's form" "${TOOL[@]}" compile lexo.txt -o lexo.img
        same_file std.img lexo.img "$name: both spellings give one image"

        ok "$name: decompile" "${TOOL[@]}" decompile std.img -o out.txt
        is_utf8 out.txt || fail "$name: decompiled text is not valid UTF-8"
        iconv -f UTF-8 -t UTF-16 out.txt >/dev/null 2>&1 || fail "$name: iconv refuses the decompiled text"
        has_bytes out.txt "\n$std\t//$std//x\r" || fail "$name: the key and list not in standard UTF-8"
        has_bytes out.txt "\n$std\t$std\r" || fail "$name: a string value not in standard UTF-8"
        has_bytes out.txt "Language = $std\r" || fail "$name: a key-line value not in standard UTF-8"

        ok "$name: decompile --to utf8-lexo" "${TOOL[@]}" decompile std.img --to utf8-lexo -o out-lexo.txt
        has_bytes out-lexo.txt "\n$lexo\t//$lexo//x\r" || fail "$name: the component's form not written on request"
        ! is_utf8 out-lexo.txt || fail "$name: the component's form passed for standard UTF-8"

        local to
        for to in utf8 utf8-lexo utf16le utf16be; do
            ok "$name: decompile --to $to" "${TOOL[@]}" decompile std.img --to $to -o back.$to
            ok "$name: compile back from $to" "${TOOL[@]}" compile back.$to -o back.img
            same_file back.img std.img "$name: decompile --to $to, compile: the same image"
        done

        # The word typed in standard UTF-8 finds the entries; the values come
        # back as standard UTF-8.
        local word
        word=$(printf "$std")
        ok "$name: lookup" "${TOOL[@]}" lookup std.img "$word" --format json
        python3 - "$word" out.txt <<'EOF' || fail "$name: lookup values"
import json, sys
word = sys.argv[1].encode("utf-8", "surrogateescape").decode("utf-8")
records = json.load(open(sys.argv[2], encoding="utf-8"))
assert [r["value"] for r in records] == [[word, "x"], word, word], records
assert records[1]["language"] == word, records
EOF
    done

    # Handed over as it is, a standard U+007F is a byte the component's
    # form does not have: the component refuses the line, and says so.
    printf '[Header]\n\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_SZZ_STRING\n\n[Data]\nok\t//o\n  a\x7fb\t//x\n' >del.txt
    run "${TOOL[@]}" compile del.txt --from utf8-lexo -o del.img
    expect_rc 2 "U+007F as one byte, --from utf8-lexo"
    expect_err "lexo: del.txt:9:3: a character on this line is not in the component's UTF-8 form (" "raw U+007F"
    expect_err "0x81E02105)" "raw U+007F: the component's code"
    ok "U+007F as one byte, standard" "${TOOL[@]}" compile del.txt -o del.img

    # From standard input, to standard output.
    run "${TOOL[@]}" compile - -o - <std.txt
    expect_rc 0 "compile - -o -"
    same_file out.txt std.img "compile from standard input"

    # A surrogate without its partner has no standard spelling: written in
    # the three-byte form, with a warning, and read back the same.
    python3 -c 'import sys; sys.stdout.buffer.write(("\ufeff[Header]\n\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_SZZ_STRING\n\n[Data]\nx\ud800y\t//a\n").encode("utf-16-le", "surrogatepass"))' >lone.txt
    ok "a lone surrogate in UTF-16" "${TOOL[@]}" compile lone.txt -o lone.img
    run "${TOOL[@]}" decompile lone.img -o lone.out
    expect_rc 0 "decompile a lone surrogate"
    expect_err "lexo: lone.img: warning: 1 unpaired surrogate written in the three-byte form" "a lone surrogate"
    has_bytes lone.out '\nx\xed\xa0\x80y\t//a\r' || fail "a lone surrogate's three bytes"
    ok "compile it back" "${TOOL[@]}" compile lone.out -o lone.back.img
    same_file lone.back.img lone.img "a lone surrogate round trip"

    # Bytes that are neither form: an error at their place.
    printf '[Header]\nName = a\xffb\n' >bad.txt
    run "${TOOL[@]}" compile bad.txt -o bad.img
    expect_rc 2 "a stray byte"
    expect_err "lexo: bad.txt:2:9: not UTF-8: the byte 0xFF" "a stray byte"
    # The component's form handed over as it is reads the same.
    text_with 'a\xc1\xbfb' >lexo.txt
    ok "--from utf8-lexo" "${TOOL[@]}" compile lexo.txt --from utf8-lexo -o raw.img
    text_with 'a\x7fb' >std.txt
    ok "compile standard again" "${TOOL[@]}" compile std.txt -o std.img
    same_file raw.img std.img "--from utf8-lexo"
}

# Broken texts: where the tool says the fault is and what it says.
case_diagnostics() {
    local sub='[Header]\n\n[SubHeader]\n'
    local szz='Content = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_SZZ_STRING\n\n[Data]\n'
    local bin='Content = LEXO_CONTENT_USERWORDS\nRepresentation = LEXO_REPR_BINARY\n\n[Data]\n'
    # name | text | place | words that must be in the message (;-separated)
    local rows=(
        "unknown key|[Header]\nName = x\n  Colour = blue\n|3:3|unknown key \"Colour\";the keys are Name, Description, Language, Engine, Model, Content, Representation, POS, NbrSubDct"
        "key without =|[Header]\nName = x\nColour\n|3:1|unknown key \"Colour\";KEY = VALUE"
        "unknown section|[Header]\n[Subheader]\n|2:1|unknown section \"[Subheader]\";[SubHeader] and [Data]"
        "content name|${sub}Content = LEXO_CONTENT_BROAD\n|4:11|\"LEXO_CONTENT_BROAD\" is not a content type;LEXO_CONTENT_BROAD_NARROWS, LEXO_CONTENT_USERWORDS, LEXO_CONTENT_ORTHOGRAPHIC, LEXO_CONTENT_SPEECHUNITS"
        "representation name|${sub}Content = LEXO_CONTENT_BROAD_NARROWS\nRepresentation =   SZZ\n|5:20|\"SZZ\" is not a representation;LEXO_REPR_SZZ_STRING, LEXO_REPR_BINARY, LEXO_REPR_SZ_STRING, LEXO_REPR_WSZ_STRING"
        "list without //|${sub}${szz}tomato\t//t ax0\npotato\tp ax0 t\n|9:8|pronunciation list;\"//\";\"p ax0 t\""
        "bad hex pair|${sub}${bin}hi\t0A 0G 1B\n|8:7|bad hexadecimal pair \"0G\";like 0A"
        "tab between pairs|${sub}${bin}hi\t0A\t0B\n|8:6|a tab between hexadecimal pairs"
        "digit before backslash|${sub}${bin}hi\t0A 0\\\\\n\t0B\n|8:7|a single hexadecimal digit before the continuation backslash"
        "bad hex on a continuation line|${sub}${bin}hi\t0A 0B \\\\\n\n   0C zz\n|10:7|bad hexadecimal pair \"zz\""
        "wrong representation|${sub}Content = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_BINARY\n\n[Data]\n\nword\t00\n|9:1|takes representation LEXO_REPR_SZZ_STRING;not LEXO_REPR_BINARY"
        "no content|${sub}[Data]\nword\t//w\n|5:1|no Content is given"
        "sub-header after sub-header|${sub}${szz}a\t//a\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\n[SubHeader]\n|11:1|[SubHeader] out of place;no [Data] section"
        "text ends in a sub-header|${sub}Content = LEXO_CONTENT_BROAD_NARROWS\n\n|4:36|the text ends inside the [SubHeader] section of line 3;must be followed by [Data]"
        "key line in a data section|${sub}${szz}a\t//a\n  Language = fr\n|9:3|a key line \"Language\" inside a [Data] section;belong in a [SubHeader] section"
        "key line in a binary section|${sub}${bin}Model = m\n|8:1|a key line \"Model\" inside a [Data] section"
        "first line|Header]\nName = x\n|1:1|the first line must be [Header]"
        "key line cut off|[Header]\nName = x\nDescription = y|3:15|cut off by the end of the text;ends with a line feed"
        "model too long|${sub}Model = $(printf 'm%.0s' $(seq 129))\n|4:9|the Model text is 129 bytes long;at most 128"
        "columns count characters|${sub}${szz}\xc3\xa9t\xc3\xa9\t\xf0\x9f\x98\x80x\n|8:5|pronunciation list;\"😀x\""
    )
    local row name text place words w
    for row in "${rows[@]}"; do
        IFS='|' read -r name text place words <<<"$row"
        printf "$text" >t.txt
        run "${TOOL[@]}" compile t.txt -o t.img
        expect_rc 2 "$name"
        [ ! -e t.img ] || fail "$name: a failed compile left its output"
        [ "$(wc -l <err.txt)" = 1 ] || fail "$name: more than one line on standard error: $(cat err.txt)"
        expect_err "lexo: t.txt:$place: " "$name"
        IFS=';' read -r -a parts <<<"$words"
        for w in "${parts[@]}"; do expect_err "$w" "$name"; done
        # The component's own code and text stay in the message.
        grep -qE '\(.+, 0x81E0[0-9A-F]{4}\)$' err.txt || fail "$name: no component code in: $(cat err.txt)"

        # The same in UTF-16 of both orders: the same place.
        local order
        for order in LE BE; do
            iconv -f UTF-8 -t "UTF-16$order" t.txt >t16.txt
            run "${TOOL[@]}" compile t16.txt --from "utf16$(echo $order | tr A-Z a-z)" -o t.img
            expect_rc 2 "$name, UTF-16$order"
            expect_err "lexo: t16.txt:$place: " "$name, UTF-16$order"
        done
    done
    # What the component refuses but is no rule of the text itself still
    # names the line where the reader stopped.
    printf '[Header]\nName = ok\n' >fine.txt
    ok "a correct text" "${TOOL[@]}" compile fine.txt -o fine.img
}

# A quote left open in a key word or a string value: a warning at the
# quote, an error with --strict.
case_quote_warning() {
    local sub='[Header]\n\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_SZZ_STRING\n\n[Data]\n'
    printf "${sub}"'one\t//w ah1 n\n  "two\t//t uw1\nthree\t//th r iy1\nfour\t//f ao1 r\n' >open.txt
    run "${TOOL[@]}" compile open.txt -o open.img
    expect_rc 0 "an open quote reads"
    expect_err "lexo: open.txt:9:3: warning: the quote opened here runs over the end of its line: the key word goes on to the end of the text" "open quote"
    [ "$(wc -l <err.txt)" = 1 ] || fail "one warning expected: $(cat err.txt)"
    run "${TOOL[@]}" compile open.txt -o strict.img --strict
    expect_rc 2 "--strict"
    expect_err "lexo: open.txt:9:3: the quote opened here" "--strict"
    [ ! -e strict.img ] || fail "--strict left an image"

    # Closed on a later line: the warning names that line.
    printf "${sub}"'"New\nYork"\t//n uw1\nok\t//ow1 k ey1\n' >later.txt
    run "${TOOL[@]}" compile later.txt -o later.img
    expect_rc 0 "a quote closed later"
    expect_err "lexo: later.txt:8:1: warning: the quote opened here runs over the end of its line: the key word goes on to line 9" "closed later"

    printf '[Header]\n\n[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_SZ_STRING\n\n[Data]\nNYC\t"New York\nLA\tLos Angeles\n' >value.txt
    run "${TOOL[@]}" compile value.txt -o value.img
    expect_rc 0 "an open quote in a value"
    expect_err "lexo: value.txt:8:5: warning: the quote opened here runs over the end of its line: the value goes on" "value"

    # Lines that read, but not as they look.
    printf '[Header]\n\n[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_SZ_STRING\n\n[Data]\nNYC\tNew\n[Data]\nLA\tLos Angeles\nLanguage = de\nSF\n\tSan Francisco\n' >odd.txt
    run "${TOOL[@]}" compile odd.txt -o odd.img
    expect_rc 0 "odd lines read"
    expect_err 'lexo: odd.txt:9:1: warning: "[Data]" inside a [Data] section is a key word, not a section: its value is read from the next line' "[Data] in data"
    expect_err 'lexo: odd.txt:11:1: warning: this reads as the entry "Language" with the value "= de"' "key line in data"
    expect_err 'lexo: odd.txt:12:1: warning: the key word "SF" stands alone on its line' "a key word alone"
    [ "$(wc -l <err.txt)" = 3 ] || fail "three warnings: $(cat err.txt)"
    run "${TOOL[@]}" compile odd.txt -o odd.img --strict
    expect_rc 2 "odd lines, --strict"

    # Many: the first ones listed, the rest counted.
    {
        printf "${sub}"
        for i in $(seq 60); do printf '"w%d\nx"\t//a\n' "$i"; done
    } >many.txt
    run "${TOOL[@]}" compile many.txt -o many.img
    expect_rc 0 "many open quotes"
    [ "$(grep -c ': warning: the quote opened here' err.txt)" = 50 ] || fail "50 warnings listed: $(wc -l <err.txt)"
    expect_err "lexo: many.txt: warning: 10 more warnings of these kinds" "the rest counted"

    # Quotes closed on their line: silent.
    printf "${sub}"'"New York"\t//n uw1\n"a\\"b"\t//x\n' >fine.txt
    ok "closed quotes" "${TOOL[@]}" compile fine.txt -o fine.img --strict
}

# docs/text-format.md is what "lexo help format" prints, and its example
# compiles to what it says.
case_format_doc() {
    ok "help format" "${TOOL[@]}" help format
    same_file out.txt "$SOURCE/docs/text-format.md" "lexo help format"
    awk '/^## A complete example/{f=1; next} f&&/^```$/{n++; next} f&&n==1{print}' \
        "$SOURCE/docs/text-format.md" >example.txt
    [ -s example.txt ] || fail "no example in docs/text-format.md"
    ok "the example compiles" "${TOOL[@]}" compile example.txt -o example.lexo --strict
    ok "example info" "${TOOL[@]}" info example.lexo
    expect_out '"Example dictionary"' "example name"
    expect_out "sub-dictionaries: 4" "example sub-dictionaries"
    ok "example lookup" "${TOOL[@]}" lookup example.lexo 'New York' 'say"' z.B. 𠮷野家 hello --format json
    python3 - out.txt <<'EOF' || fail "the example's values"
import json, sys
r = {x["word"]: x for x in json.load(open(sys.argv[1], encoding="utf-8"))}
assert r["New York"]["value"] == ["n uw1 y ao1 r k"], r["New York"]
assert r['say"']["value"] == ["s ey1"], r['say"']
assert r["z.B."]["value"] == "zum Beispiel" and r["z.B."]["language"] == "de-DE", r["z.B."]
assert r["𠮷野家"]["value"] == "よしのや" and r["𠮷野家"]["representation"] == "LEXO_REPR_WSZ_STRING"
assert len(r["hello"]["value"].split()) == 19, r["hello"]
EOF
}

# Lookup from arguments, files and standard input, in every format.
case_lookup_batch() {
    ok "compile" "${TOOL[@]}" compile "$DATA/full.txt" -o full.lexo
    ok "compile override" "${TOOL[@]}" compile "$DATA/override.txt" -o over.lexo

    ok "terse" "${TOOL[@]}" lookup full.lexo tomato Str.
    printf 'tomato\t//t ax0 m ey1 t ow0//t ax0 m aa1 t ow0\ntomato\t01 02 0A FF\nStr.\tStraße\n' >want.txt
    same_file out.txt want.txt "terse lines"

    run "${TOOL[@]}" lookup full.lexo tomato nosuch
    expect_rc 1 "a word found nowhere"
    expect_err "lexo lookup: not found: nosuch" "a word found nowhere"
    expect_out "tomato" "the found word still printed"

    printf 'tomato\r\n\n  café  \nice cream\nnosuch\n' >words.txt
    local fmt
    for fmt in terse tsv json text; do
        run "${TOOL[@]}" lookup -d over.lexo -d full.lexo - --format $fmt <words.txt
        expect_rc 1 "stdin, $fmt"
        cp out.txt "stdin.$fmt"
        run "${TOOL[@]}" lookup over.lexo full.lexo -f words.txt --format $fmt
        expect_rc 1 "-f, $fmt"
        same_file out.txt "stdin.$fmt" "-f FILE and standard input, $fmt"
    done
    python3 - stdin.json stdin.tsv <<'EOF' || fail "json and tsv parsed back"
import csv, json, sys
records = json.load(open(sys.argv[1], encoding="utf-8"))
keys = ["word", "matched", "dictionary", "content", "representation", "language", "value"]
assert all(sorted(r) == sorted(keys) for r in records), records
words = [r["word"] for r in records]
assert words[0] == "tomato" and "café" in words and "ice cream" in words and "nosuch" not in words, words
tomato = [r for r in records if r["word"] == "tomato"]
# the override dictionary answers for tomato: its entries only
assert {r["dictionary"] for r in tomato} == {"over.lexo"}, tomato
full = [r for r in records if r["dictionary"] == "full.lexo"]
assert full, records
for r in records:
    if r["representation"] == "LEXO_REPR_SZZ_STRING":
        assert isinstance(r["value"], list) and all(isinstance(v, str) for v in r["value"]), r
rows = list(csv.reader(open(sys.argv[2], encoding="utf-8", newline=""), delimiter="\t", quoting=csv.QUOTE_NONE))
assert rows[0] == keys, rows[0]
assert len(rows) - 1 == len(records), (len(rows), len(records))
for row, r in zip(rows[1:], records):
    assert row[0] == r["word"] and row[2] == r["dictionary"] and row[3] == r["content"], (row, r)
    assert row[5] == (r["language"] or ""), (row, r)
    value = "".join("//" + v for v in r["value"]) if isinstance(r["value"], list) else r["value"]
    assert row[6] == value.replace("\\", "\\\\").replace("\t", "\\t"), (row, value)
EOF
    expect_out "tomato: found in over.lexo" "text layout"
    grep -qF "nosuch: not found" stdin.text || fail "text layout: not found line"

    # --ignore-case: as given, lower-cased, capitalised; the match is named.
    printf '[Header]\n\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_SZZ_STRING\n\n[Data]\nparis\t//p1\nParis\t//p2\nnice\t//n1\nÉcole\t//e1\nмосква\t//m1\nÄrger\t//a1\nσοφία\t//s1\nđuro\t//d1\n' >case.txt
    ok "compile case" "${TOOL[@]}" compile case.txt -o case.lexo
    ok "-i" "${TOOL[@]}" lookup case.lexo Paris PARIS NICE éCOLE МОСКВА ärger ΣΟΦΊΑ ĐURO -i --format json
    python3 - out.txt <<'EOF' || fail "--ignore-case"
import json, sys
got = [(r["word"], r["matched"], r["value"]) for r in json.load(open(sys.argv[1], encoding="utf-8"))]
assert got == [("Paris", "Paris", ["p2"]), ("PARIS", "paris", ["p1"]), ("NICE", "nice", ["n1"]),
               ("éCOLE", "École", ["e1"]), ("МОСКВА", "москва", ["m1"]), ("ärger", "Ärger", ["a1"]),
               ("ΣΟΦΊΑ", "σοφία", ["s1"]), ("ĐURO", "đuro", ["d1"])], got
EOF
    ok "-i terse" "${TOOL[@]}" lookup case.lexo PARIS -i
    printf 'PARIS\t//p1\t(matched paris)\n' >want.txt
    same_file out.txt want.txt "-i terse"
    run "${TOOL[@]}" lookup case.lexo PARIS
    expect_rc 1 "without -i the case counts"

    # -w keeps its layout.
    ok "-w" "${TOOL[@]}" lookup full.lexo -w tomato
    expect_out "tomato: found in full.lexo (2 entries)" "-w layout"
    run "${TOOL[@]}" lookup full.lexo - - </dev/null
    expect_rc 2 "standard input twice"
    run "${TOOL[@]}" lookup full.lexo --format xml tomato
    expect_rc 2 "an unknown format"
}

case_cmudict() {
    printf ';;; a comment line\nHELLO  HH AH0 L OW1 # a greeting\nHELLO(2)  HH EH0 L OW1\n#HASH-MARK  HH AE1 SH M AA2 R K\nÉCOLE  EY0 K OW1 L  #french\nd'"'"'artagnan  D AA2 R T AE1 N Y AH0 # foreign\n' >c.dict
    ok "text" "${TOOL[@]}" import-cmudict c.dict -o c.txt --name "CMU sample" --language en-US
    grep -q '#' <(grep -v '^#HASH' c.txt | tr -d '\r') && fail "a comment kept: $(cat c.txt)"
    grep -qF $'HELLO\t//HH AH0 L OW1\r' c.txt || fail "comment not stripped from HELLO"
    grep -qF $'#HASH-MARK\t//HH AE1 SH M AA2 R K\r' c.txt || fail "a word that begins with # lost"
    grep -qF $'Name = CMU sample\r' c.txt || fail "--name"
    ok "compile" "${TOOL[@]}" compile c.txt -o via-text.lexo

    ok "image by extension" "${TOOL[@]}" import-cmudict c.dict -o direct.lexo --name "CMU sample" --language en-US
    same_file direct.lexo via-text.lexo "an image written directly is the compiled text"
    ok "--image" "${TOOL[@]}" import-cmudict c.dict -o direct.img --image --name "CMU sample" --language en-US
    same_file direct.img via-text.lexo "--image"
    ok "info" "${TOOL[@]}" info direct.lexo
    expect_out 'name:             "CMU sample"' "name in the image"

    ok "--lower" "${TOOL[@]}" import-cmudict c.dict -o lower.lexo --lower
    ok "lookup lower" "${TOOL[@]}" lookup lower.lexo hello école "d'artagnan" '#hash-mark'
    printf "hello\t//HH AH0 L OW1\nhello\t//HH EH0 L OW1\nécole\t//EY0 K OW1 L\nd'artagnan\t//D AA2 R T AE1 N Y AH0\n#hash-mark\t//HH AE1 SH M AA2 R K\n" >want.txt
    same_file out.txt want.txt "--lower"
    run "${TOOL[@]}" lookup lower.lexo HELLO
    expect_rc 1 "--lower leaves no upper case"
    ok "--keep-case" "${TOOL[@]}" import-cmudict c.dict -o keep.lexo --keep-case
    ok "lookup kept" "${TOOL[@]}" lookup keep.lexo HELLO ÉCOLE
    run "${TOOL[@]}" import-cmudict c.dict -o x.lexo --lower --keep-case
    expect_rc 2 "--lower with --keep-case"

    ok "from standard input to standard output" "${TOOL[@]}" import-cmudict - -o - --name "CMU sample" --language en-US <c.dict
    same_file out.txt c.txt "- for input and output"

    printf 'GOOD  G UH1 D\nBAD # only a comment\n' >bad.dict
    run "${TOOL[@]}" import-cmudict bad.dict -o bad.lexo
    expect_rc 2 "a word with a comment but no phones"
    expect_err "lexo: bad.dict: line 2: no phones after the word" "a word with a comment but no phones"
    [ ! -e bad.lexo ] || fail "a failed import left its image"
}

# The package from outside: a C host that dlopen()s liblexo.so by path.
case_dlopen() {
    [ ${#TOOL[@]} = 1 ] || { echo "dlopen: not for a cross build"; exit 77; }
    local lib
    lib=$(ls "$PREFIX"/lib*/liblexo.so "$PREFIX"/lib*/*/liblexo.so 2>/dev/null | head -1)
    [ -n "$lib" ] || { fail "no liblexo.so under $PREFIX"; exit 1; }
    cc -std=c99 -Wall -Wextra -Werror -I"$PREFIX/include" -o dlopen_host "$SOURCE/tests/tool/dlopen_host.c" -ldl ||
        { fail "the dlopen host does not build"; exit 1; }
    # Nothing points the loader at the prefix: liblexo.so's RUNPATH must.
    run env -u LD_LIBRARY_PATH ./dlopen_host "$lib"
    expect_rc 0 "dlopen by absolute path"
    expect_out "hello: 1 entry, first pronunciation h ax0 l ow1" "dlopen host lookup"
    expect_out "live blocks: 0" "dlopen host cleanup"
    # Moved elsewhere, the pair still loads: the path is relative to the library.
    mkdir -p moved
    cp -P "$(dirname "$lib")"/lib*.so* moved/
    run env -u LD_LIBRARY_PATH ./dlopen_host "$PWD/moved/liblexo.so"
    expect_rc 0 "dlopen of a moved copy"
}

# The CMake package: SameMinorVersion while at 0.x; no tests when lexo is
# a subproject.
case_package() {
    [ ${#TOOL[@]} = 1 ] || { echo "package: not for a cross build"; exit 77; }
    local version_file
    version_file=$(ls "$PREFIX"/lib*/cmake/lexo/lexoConfigVersion.cmake "$PREFIX"/lib*/*/cmake/lexo/lexoConfigVersion.cmake 2>/dev/null | head -1)
    [ -n "$version_file" ] || { fail "no lexoConfigVersion.cmake under $PREFIX"; exit 1; }
    local have
    have=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$version_file")
    local major=${have%%.*} rest=${have#*.}
    local minor=${rest%%.*}
    [ "$major" = 0 ] || { echo "package: version $have is past 0.x"; exit 77; }
    # request | compatible
    local rows=("$major.$minor|TRUE" "$major.$minor.0|TRUE" "$major.$((minor + 1))|FALSE" "$major|FALSE")
    [ "$minor" -gt 0 ] && rows+=("$major.$((minor - 1))|FALSE")
    local row want request
    for row in "${rows[@]}"; do
        IFS='|' read -r request want <<<"$row"
        cat >check.cmake <<EOF
set(PACKAGE_FIND_VERSION "$request")
string(REPLACE "." ";" parts "$request")
list(LENGTH parts n)
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
set(PACKAGE_FIND_VERSION_MINOR 0)
set(PACKAGE_FIND_VERSION_PATCH 0)
if(n GREATER 1)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
endif()
set(PACKAGE_FIND_VERSION_COUNT \${n})
set(CMAKE_SIZEOF_VOID_P 8)
include("$version_file")
if(PACKAGE_VERSION_COMPATIBLE)
  message("TRUE")
else()
  message("FALSE")
endif()
EOF
        run cmake -P check.cmake
        grep -qx "$want" err.txt || fail "find_package(lexo $request) against $have: expected compatible=$want, got $(cat err.txt)"
    done

    mkdir -p parent
    cat >parent/CMakeLists.txt <<EOF
cmake_minimum_required(VERSION 3.20)
project(parent C CXX)
enable_testing()
add_subdirectory("$SOURCE" lexo)
EOF
    run cmake -S parent -B parent/build
    expect_rc 0 "lexo as a subproject configures"
    run ctest --test-dir parent/build -N
    expect_out "Total Tests: 0" "no tests of lexo's in a parent project"
    run cmake -S parent -B parent/build -DLEXO_BUILD_TESTS=ON
    run ctest --test-dir parent/build -N
    grep -q "tool_install" out.txt || fail "LEXO_BUILD_TESTS=ON brings the tests back"
}

run_case
