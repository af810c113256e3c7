#!/usr/bin/env bash
# Runs the installed lexo tool through one PLS import/export case:
#   pls_test.sh CASE DATA WORK COMMAND...
# as tool_test.sh does (DATA the fixtures, WORK a scratch directory of the
# case's own, COMMAND the tool after an emulator when there is one). PLS
# documents are compared by what they say with pls_compare.py (python3's
# xml.etree); images byte for byte. Prints every failed expectation; exits 1
# if there was any.
set -u
CASE=$1
DATA=$2
WORK=$3
shift 3
TOOL=("$@")
PLS=$DATA/pls
TESTS=$(cd "$(dirname "$0")" && pwd)
COMPARE=$TESTS/pls_compare.py
rm -rf "$WORK"
mkdir -p "$WORK"
cd "$WORK" || exit 1

. "$TESTS/expect.sh"

differ() {
    ! cmp -s "$1" "$2" || fail "$3: $1 and $2 are the same"
}
# equivalent EXPECTED ACTUAL WHAT: the two documents say the same.
equivalent() {
    local why
    why=$(python3 "$COMPARE" "$1" "$2" 2>&1) || fail "$3: $2 is not equivalent to $1: $why"
}
not_equivalent() {
    ! python3 "$COMPARE" "$1" "$2" >/dev/null 2>&1 || fail "$3: $2 should differ from $1"
}
# sections TEXT: every data line of a text dictionary as
# "Content|Model|Engine|line", to see which sub-dictionary holds it.
sections() {
    tr -d '\r' <"$1" | awk '
        /^\[SubHeader\]$/ { content = ""; model = ""; engine = ""; data = 0; next }
        /^\[Data\]$/ { data = 1; next }
        /^Content = / && !data { content = substr($0, 11); next }
        /^Model = / && !data { model = substr($0, 9); next }
        /^Engine = / && !data { engine = substr($0, 10); next }
        data && NF { print content "|" model "|" engine "|" $0 }'
}
# The whole round trip of one document: import to an image, export, compare,
# import the export again: the same image.
roundtrip() { # roundtrip NAME FILE
    succeeds "$1: import" "${TOOL[@]}" import-pls "$2" -o "$1.lexo"
    ok "$1: export" "${TOOL[@]}" export-pls "$1.lexo" -o "$1.back.pls"
    equivalent "$2" "$1.back.pls" "$1: export after import"
    ok "$1: import the export" "${TOOL[@]}" import-pls "$1.back.pls" -o "$1.again.lexo"
    same_file "$1.lexo" "$1.again.lexo" "$1: image of the exported document"
    ok "$1: export again" "${TOOL[@]}" export-pls "$1.again.lexo" -o "$1.again.pls"
    same_file "$1.back.pls" "$1.again.pls" "$1: second export"
}

HEAD='<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon" alphabet="ipa" xml:lang="en">'

# refused NAME LINE:COL WORDS: the document on standard input is refused
# with exit status 2 and "FILE:LINE:COL: ...WORDS...", and leaves no output.
refused() {
    cat >"$1.pls"
    rm -f out.lexo
    run "${TOOL[@]}" import-pls "$1.pls" -o out.lexo
    expect_rc 2 "$1"
    expect_err "lexo: $1.pls:$2: " "$1: location"
    expect_err "$3" "$1: message"
    [ ! -e out.lexo ] || fail "$1: a refused document left out.lexo"
}

case_pls_help() {
    ok "--help" "${TOOL[@]}" --help
    expect_out "  import-pls " "--help lists import-pls"
    expect_out "  export-pls " "--help lists export-pls"
    for c in import-pls export-pls; do
        ok "$c --help" "${TOOL[@]}" "$c" --help
        grep -q "^usage: lexo $c" out.txt || fail "$c --help: no usage line"
        ok "help $c" "${TOOL[@]}" help "$c"
        grep -q "^usage: lexo $c" out.txt || fail "help $c: no usage line"
    done
    # The mapping is told where users look for it.
    run "${TOOL[@]}" import-pls --help
    expect_out 'LEXO_CONTENT_USERWORDS / LEXO_REPR_BINARY, Engine "pls"' "import-pls --help: layout records"
    expect_out "LEXO_CONTENT_ORTHOGRAPHIC / LEXO_REPR_SZ_STRING" "import-pls --help: aliases"
    run "${TOOL[@]}" import-pls "$PLS/full.pls"
    expect_rc 2 "import-pls without -o"
    expect_err "missing -o OUTPUT" "import-pls without -o"
    run "${TOOL[@]}" import-pls "$PLS/full.pls" -o x.lexo --bogus
    expect_rc 2 "import-pls with an unknown option"
    expect_err "Try 'lexo import-pls --help'." "import-pls with an unknown option"
    run "${TOOL[@]}" export-pls
    expect_rc 2 "export-pls without DICT"
    expect_err "missing DICT" "export-pls without DICT"
    run "${TOOL[@]}" import-pls missing.pls -o x.lexo
    expect_rc 2 "import-pls of a missing file"
    expect_err "lexo: missing.pls: cannot open" "import-pls of a missing file"
    [ ! -e x.lexo ] || fail "a refused command left x.lexo"
}

case_pls_roundtrip() {
    # Every element and attribute: several pronunciations with prefer and
    # per-phoneme alphabets, aliases among phonemes, several graphemes,
    # homographs with role, blank graphemes, text beyond Latin.
    roundtrip full "$PLS/full.pls"
    roundtrip faithful "$PLS/faithful.pls"
    succeeds "--image" "${TOOL[@]}" import-pls "$PLS/full.pls" --image -o full.img
    same_file full.lexo full.img "--image and .lexo"

    # Where each thing lands.
    ok "decompile" "${TOOL[@]}" decompile faithful.lexo -o faithful.dec.txt
    sections faithful.dec.txt >sections.txt
    for want in \
        'LEXO_CONTENT_BROAD_NARROWS|x-sampa||tomato	//t@"mA:t@U' \
        'LEXO_CONTENT_BROAD_NARROWS|ipa||Tomato	//təˈmɑːtəʊ' \
        'LEXO_CONTENT_BROAD_NARROWS|ipa||東京	//aˈθina' \
        'LEXO_CONTENT_ORTHOGRAPHIC|||BBC	"British Broadcasting Corporation"' \
        'LEXO_CONTENT_ORTHOGRAPHIC|||BBC	Beeb' \
        'LEXO_CONTENT_USERWORDS|x-sampa|pls|Αθήνα	'; do
        grep -qF -- "$want" sections.txt || fail "decompiled faithful.lexo lacks $want; it holds: $(cat sections.txt)"
    done
    grep -q '^Language = en-GB$' <(tr -d '\r' <faithful.dec.txt) || fail "the sub-dictionaries lack Language = en-GB"
    ! grep -q 'Language = ' <(tr -d '\r' <faithful.dec.txt | grep -v '^Language = en-GB$') ||
        fail "a sub-dictionary with another language"
    # Homographs: the first lexeme's pronunciation first.
    [ "$(grep -F '||read	' sections.txt | cut -d'|' -f4 | tr '\n' ' ')" = "read	//ri:d read	//red " ] ||
        fail "the pronunciations of read are not in document order: $(grep -F 'read' sections.txt)"

    # Text and image carry the same dictionary when every key survives
    # text; a text exports as well as an image.
    ok "import to text" "${TOOL[@]}" import-pls "$PLS/faithful.pls" -o faithful.txt
    ok "compile the text" "${TOOL[@]}" compile faithful.txt -o faithful.txt.lexo
    same_file faithful.lexo faithful.txt.lexo "import to text, then compile"
    ok "decompile, compile" "${TOOL[@]}" compile faithful.dec.txt -o faithful.dec.lexo
    same_file faithful.lexo faithful.dec.lexo "decompile, then compile"
    ok "export a text" "${TOOL[@]}" export-pls faithful.txt -o faithful.fromtext.pls
    same_file faithful.back.pls faithful.fromtext.pls "export of the text and of the image"

    # An imported lexicon keeps its alphabet whatever --alphabet says.
    run "${TOOL[@]}" export-pls faithful.lexo --alphabet ipa -o faithful.ipa.pls
    expect_rc 0 "export with another --alphabet"
    expect_err "warning: --alphabet ipa ignored: the lexicon's alphabet is x-sampa" "export with another --alphabet"
    same_file faithful.back.pls faithful.ipa.pls "export with another --alphabet"

    # --name names the dictionary, and the image with it re-imports alike.
    ok "--name" "${TOOL[@]}" import-pls "$PLS/faithful.pls" --name "Faithful" -o named.lexo
    differ faithful.lexo named.lexo "--name"
    ok "info --name" "${TOOL[@]}" info named.lexo
    expect_out "Faithful" "info shows the name"
    "${TOOL[@]}" export-pls named.lexo | "${TOOL[@]}" import-pls - --name Faithful -o named.again.lexo
    same_file named.lexo named.again.lexo "named round trip"

    # The comparison itself sees a change of order, text or attribute.
    sed 's/prefer="true" alphabet="ipa"/alphabet="ipa"/' "$PLS/faithful.pls" >changed.pls
    not_equivalent "$PLS/faithful.pls" changed.pls "a dropped prefer"
    sed 's/<grapheme>Tomato/<grapheme>TOMATO/' "$PLS/faithful.pls" >changed.pls
    not_equivalent "$PLS/faithful.pls" changed.pls "a changed grapheme"
}

case_pls_homographs() {
    roundtrip homographs "$PLS/homographs.pls"
    # "read" belongs to three lexemes; two of them declare the prefix pos
    # for another namespace.
    grep -c '<grapheme>read</grapheme>' homographs.back.pls | grep -qx 3 ||
        fail "export lost a lexeme of read: $(cat homographs.back.pls)"
    # The order of homographs is part of the dictionary: swapping the first
    # two lexemes gives another image, and its export keeps the swap.
    python3 - "$PLS/homographs.pls" swapped.pls <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
lexemes = re.findall(r"  <lexeme.*?</lexeme>\n", text, re.S)
assert len(lexemes) == 3
text = text.replace(lexemes[0] + lexemes[1], lexemes[1] + lexemes[0])
open(sys.argv[2], "w", encoding="utf-8").write(text)
PY
    roundtrip swapped swapped.pls
    differ homographs.lexo swapped.lexo "swapped homographs"
    not_equivalent "$PLS/homographs.pls" swapped.back.pls "swapped homographs"
    ok "decompile swapped" "${TOOL[@]}" decompile swapped.lexo -o swapped.txt
    [ "$(sections swapped.txt | grep -F '|ipa||read	' | cut -d'|' -f4 | tr '\n' ' ')" = "read	//ɹɛd read	//ɹiːd read	//lɛd " ] ||
        fail "swapped: the pronunciations of read are not in document order: $(sections swapped.txt)"
}

case_pls_blank_graphemes() {
    roundtrip blank "$PLS/blank.pls"
    grep -qF '<grapheme> egi </grapheme>' blank.back.pls || fail "export lost the blanks of ' egi '"
    grep -qF '<grapheme>egi</grapheme>' blank.back.pls || fail "export lost 'egi'"
    grep -qF '<phoneme> tuː wɜːdz </phoneme>' blank.back.pls || fail "export lost the blanks of a phoneme"
    # The image keeps them; text cannot, and says so for each such key.
    run "${TOOL[@]}" decompile blank.lexo -o blank.txt
    expect_rc 0 "decompile"
    expect_err 'warning: key " egi " cannot be written faithfully as text' "decompile warns about ' egi '"
    expect_err 'warning: key "  two  words " cannot be written faithfully' "decompile warns about '  two  words '"
    expect_err 'warning: key "tab\t" cannot be written faithfully' "decompile warns about 'tab<TAB>'"
    expect_no_err 'key "egi"' "decompile warns about a faithful key"
    [ "$(grep -c 'cannot be written faithfully' err.txt)" = 3 ] || fail "decompile: one warning per key: $(cat err.txt)"
    run "${TOOL[@]}" import-pls "$PLS/blank.pls" -o blank.import.txt
    expect_rc 0 "import to text"
    expect_err 'lexo: blank.import.txt: warning: key " egi " cannot be written faithfully' "import to text warns"
    # Faithful dictionaries decompile without a word.
    ok "decompile a faithful image" "${TOOL[@]}" compile "$DATA/full.txt" -o plain.lexo
    ok "decompile a faithful image" "${TOOL[@]}" decompile plain.lexo -o plain.txt
}

case_pls_non_latin() {
    roundtrip nonlatin "$PLS/nonlatin.pls"
    python3 - nonlatin.back.pls <<'PY' || fail "export of non-Latin text: $(cat nonlatin.back.pls)"
import sys
raw = open(sys.argv[1], "rb").read()
text = raw.decode("utf-8")  # strict: standard UTF-8 only
for want in ("東京", "とうきょう", "𠮷野家", "Αθήνα", "アテネ 😀", "toːkʲoː"):
    assert want in text, want
PY
    # The parser reads what XML allows: the same document in UTF-16 gives the
    # same image.
    python3 -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], encoding="utf-8").read().replace("UTF-8", "UTF-16", 1).encode("utf-16"))' "$PLS/nonlatin.pls" >utf16.pls
    succeeds "import UTF-16" "${TOOL[@]}" import-pls utf16.pls -o utf16.lexo
    same_file nonlatin.lexo utf16.lexo "UTF-16 document"
}

case_pls_stdio() {
    succeeds "import to a text file" "${TOOL[@]}" import-pls "$PLS/full.pls" -o full.txt
    "${TOOL[@]}" import-pls - -o - <"$PLS/full.pls" >stdout.txt 2>/dev/null || fail "import-pls - -o -"
    same_file full.txt stdout.txt "standard input to standard output"
    succeeds "import" "${TOOL[@]}" import-pls "$PLS/full.pls" -o full.lexo
    ok "export to standard output" "${TOOL[@]}" export-pls full.lexo
    equivalent "$PLS/full.pls" out.txt "export to standard output"
    "${TOOL[@]}" export-pls full.lexo -o - | "${TOOL[@]}" import-pls - -o piped.lexo 2>err.txt ||
        fail "export | import: $(cat err.txt)"
    same_file full.lexo piped.lexo "export piped into import"
    run "${TOOL[@]}" import-pls - -o x.lexo <<<'<lexicon'
    expect_rc 2 "a broken document on standard input"
    expect_err "lexo: standard input:1:" "a broken document on standard input"
}

case_pls_malformed() {
    refused mismatched 3:43 "not well-formed XML: mismatched tag" <<EOF
$HEAD
<lexeme><grapheme>a</grapheme><phoneme>a</phoneme></lexeme>
<lexeme><grapheme>b</grapheme><phoneme>b</phonem></lexeme>
</lexicon>
EOF
    refused unfinished 4:1 "not well-formed XML: no element found" <<EOF
$HEAD
<lexeme><grapheme>a</grapheme><phoneme>a</phoneme></lexeme>
<lexeme><grapheme>b
EOF
    refused entity 2:20 "not well-formed XML: undefined entity" <<EOF
$HEAD
<lexeme><grapheme>a&nbsp;</grapheme><phoneme>a</phoneme></lexeme></lexicon>
EOF
    refused junk 3:1 "not well-formed XML: junk after document element" <<EOF
$HEAD
<lexeme><grapheme>a</grapheme><phoneme>a</phoneme></lexeme></lexicon>
<lexicon/>
EOF
    refused unquoted 2:14 "not well-formed XML" <<EOF
$HEAD
<lexeme role=x><grapheme>a</grapheme><phoneme>a</phoneme></lexeme></lexicon>
EOF
    refused not_xml 1:1 "not well-formed XML" <<EOF
hello
EOF
    refused empty 1:1 "not well-formed XML: no element found" </dev/null
}

case_pls_rules() {
    refused no_version 1:1 '<lexicon> needs version="1.0"' <<'EOF'
<lexicon xmlns="http://www.w3.org/2005/01/pronunciation-lexicon" alphabet="ipa" xml:lang="en"/>
EOF
    refused version 2:1 '<lexicon> version must be "1.0", not "1.1"' <<'EOF'
<?xml version="1.0"?>
<lexicon version="1.1" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon" alphabet="ipa" xml:lang="en"/>
EOF
    refused no_lang 1:1 "<lexicon> needs xml:lang" <<'EOF'
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon" alphabet="ipa"/>
EOF
    refused no_alphabet 1:1 "<lexicon> needs alphabet" <<'EOF'
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon" xml:lang="en"/>
EOF
    refused root 2:3 "the root element must be a PLS <lexicon>, not <lexeme>" <<'EOF'

  <lexeme xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"/>
EOF
    refused no_grapheme 3:3 "<lexeme> without a <grapheme>" <<EOF
$HEAD
  <lexeme><grapheme>a</grapheme><phoneme>a</phoneme></lexeme>
  <lexeme>
  </lexeme>
</lexicon>
EOF
    refused no_phoneme 2:3 "<lexeme> without a <phoneme> or <alias>" <<EOF
$HEAD
  <lexeme>
    <grapheme>a</grapheme>
  </lexeme>
</lexicon>
EOF
    refused only_example 2:33 "<example> before any <phoneme> or <alias>" <<EOF
$HEAD
  <lexeme><grapheme>a</grapheme><example>a</example></lexeme>
</lexicon>
EOF
    refused phoneme_first 2:11 "<phoneme> before any <grapheme>" <<EOF
$HEAD
  <lexeme><phoneme>a</phoneme><grapheme>a</grapheme></lexeme>
</lexicon>
EOF
    refused grapheme_late 4:5 "<grapheme> after a phoneme or alias" <<EOF
$HEAD
  <lexeme><grapheme>a</grapheme>
    <alias>b</alias>
    <grapheme>c</grapheme>
  </lexeme>
</lexicon>
EOF
    refused example_early 2:63 "<phoneme> after an <example>" <<EOF
$HEAD
  <lexeme><grapheme>a</grapheme><phoneme>a</phoneme><example/><phoneme>b</phoneme></lexeme>
</lexicon>
EOF
    refused meta_late 3:3 "<meta> must come before the first <lexeme>" <<EOF
$HEAD
  <lexeme><grapheme>a</grapheme><phoneme>a</phoneme></lexeme>
  <meta name="a" content="b"/>
</lexicon>
EOF
    refused unknown_element 2:53 "<stress> cannot stand in <lexeme>" <<EOF
$HEAD
  <lexeme><grapheme>a</grapheme><phoneme>a</phoneme><stress/></lexeme>
</lexicon>
EOF
    # Columns count characters, not bytes.
    refused column_in_characters 2:54 "<bad> cannot stand in <lexeme>" <<EOF
$HEAD
<lexeme><grapheme>東京</grapheme><phoneme>ɹɛd</phoneme><bad/></lexeme></lexicon>
EOF
    refused foreign_element 2:3 "<x> cannot stand in <lexicon>" <<EOF
$HEAD
  <x xmlns="urn:other"/>
</lexicon>
EOF
    refused unknown_attribute 2:33 '<phoneme> has no attribute "stress"' <<EOF
$HEAD
  <lexeme><grapheme>a</grapheme><phoneme stress="1">a</phoneme></lexeme>
</lexicon>
EOF
    refused prefer 2:33 '<alias> prefer must be "true" or "false", not "maybe"' <<EOF
$HEAD
  <lexeme><grapheme>a</grapheme><alias prefer="maybe">a</alias></lexeme>
</lexicon>
EOF
    refused nested 2:22 "<b> inside <grapheme>: it holds text only" <<EOF
$HEAD
  <lexeme><grapheme>a<b/></grapheme><phoneme>a</phoneme></lexeme>
</lexicon>
EOF
    refused stray_text 2:11 "text outside <grapheme>, <phoneme> and <alias>" <<EOF
$HEAD
  <lexeme>oops<grapheme>a</grapheme><phoneme>a</phoneme></lexeme>
</lexicon>
EOF
    refused empty_grapheme 2:11 "empty <grapheme>" <<EOF
$HEAD
  <lexeme><grapheme></grapheme><phoneme>a</phoneme></lexeme>
</lexicon>
EOF
    # A lexeme whose only phoneme is empty has none left.
    refused empty_phoneme 2:3 "<lexeme> without a <phoneme> or <alias>" <<EOF
$HEAD
  <lexeme><grapheme>a</grapheme><phoneme>  </phoneme></lexeme>
</lexicon>
EOF
}

case_pls_dropped() {
    cat >dropped.pls <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://www.w3.org/2005/01/pronunciation-lexicon pls.xsd"
    alphabet="ipa" xml:lang="en-US">
  <meta name="author" content="A. Writer"/>
  <metadata><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><x>any <y/> XML</x></rdf:RDF></metadata>
  <lexeme>
    <grapheme>a</grapheme>
    <phoneme>eɪ</phoneme>
    <phoneme></phoneme>
    <example>A is a letter.</example>
    <example>So is b.</example>
  </lexeme>
  <lexeme>
    <grapheme>b</grapheme>
    <alias>bee</alias>
    <example>Bees.</example>
  </lexeme>
</lexicon>
EOF
    run "${TOOL[@]}" import-pls dropped.pls -o dropped.lexo
    expect_rc 0 "import"
    expect_err "lexo: dropped.pls:6:3: warning: <meta> dropped" "meta"
    expect_err "lexo: dropped.pls:7:3: warning: <metadata> dropped" "metadata"
    expect_err "lexo: dropped.pls:12:5: warning: <example> dropped" "example"
    expect_err "lexo: dropped.pls: warning: 3 <example> elements dropped in all" "example count"
    expect_err "lexo: dropped.pls:11:5: warning: empty <phoneme> dropped" "empty phoneme"
    expect_err "schemaLocation of <lexicon> dropped" "foreign attribute"
    ok "export" "${TOOL[@]}" export-pls dropped.lexo -o dropped.back.pls
    equivalent dropped.pls dropped.back.pls "what is kept"
    ! grep -qE '<(meta|metadata|example)' dropped.back.pls || fail "export holds dropped elements"

    printf '%s\n</lexicon>\n' "$HEAD" >none.pls
    run "${TOOL[@]}" import-pls none.pls -o none.lexo
    expect_rc 0 "a lexicon without lexemes"
    expect_err "warning: no lexemes" "a lexicon without lexemes"

    # A document in no namespace is taken as PLS, with a word about it.
    printf '<lexicon version="1.0" alphabet="ipa" xml:lang="en"><lexeme><grapheme>a</grapheme><phoneme>a</phoneme></lexeme></lexicon>' >nons.pls
    run "${TOOL[@]}" import-pls nons.pls -o nons.lexo
    expect_rc 0 "no namespace"
    expect_err "lexo: nons.pls:1:1: warning: <lexicon> is in no namespace" "no namespace"
}

case_pls_plain_export() {
    # A dictionary that never was PLS: one lexeme per key.
    run "${TOOL[@]}" export-pls "$DATA/full.txt" -o full.pls
    expect_rc 2 "several languages"
    expect_err "entries for several languages (de-DE, en-US)" "several languages"
    [ ! -e full.pls ] || fail "a refused export left full.pls"
    run "${TOOL[@]}" export-pls "$DATA/full.txt" --language en-US -o full.pls
    expect_rc 2 "no alphabet"
    expect_err "give it with --alphabet" "no alphabet"
    run "${TOOL[@]}" export-pls "$DATA/full.txt" --language en-US --alphabet x-arpabet -o full.pls
    expect_rc 0 "export of a plain text"
    expect_err "warning: sub-dictionary LEXO_CONTENT_ORTHOGRAPHIC, pos -1, language \"de-DE\"" "other language dropped"
    python3 - full.pls <<'PY' || fail "export of a plain dictionary: $(cat full.pls)"
import sys
import xml.etree.ElementTree as ET
ns = "{http://www.w3.org/2005/01/pronunciation-lexicon}"
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == ns + "lexicon"
assert root.get("alphabet") == "x-arpabet" and root.get("{http://www.w3.org/XML/1998/namespace}lang") == "en-US"
lexemes = {}
for lx in root.findall(ns + "lexeme"):
    g = [e.text for e in lx.findall(ns + "grapheme")]
    assert len(g) == 1, g
    lexemes[g[0]] = [(e.tag[len(ns):], e.text) for e in lx if e.tag != ns + "grapheme"]
assert lexemes["tomato"] == [("phoneme", "t ax0 m ey1 t ow0"), ("phoneme", "t ax0 m aa1 t ow0")], lexemes["tomato"]
assert lexemes["either"] == [("phoneme", "iy1 dh er0"), ("phoneme", "ay1 dh er0")], lexemes["either"]
assert lexemes["ice cream"] == [("phoneme", "ay1 s k r iy1 m")]
assert lexemes["Dr."] == [("alias", "Doctor")], lexemes["Dr."]
assert lexemes['say"'] == [("alias", 'a "quoted" word')], lexemes['say"']
PY
    # Imported, it exports to the same document.
    succeeds "import the export" "${TOOL[@]}" import-pls full.pls -o full.lexo
    ok "export again" "${TOOL[@]}" export-pls full.lexo -o full.again.pls
    equivalent full.pls full.again.pls "plain export, import, export"

    # A CMU import names no alphabet until asked.
    ok "import-cmudict" "${TOOL[@]}" import-cmudict "$DATA/cmudict.sample" -o cmu.txt --language en-US
    ok "export the CMU text" "${TOOL[@]}" export-pls cmu.txt --alphabet x-cmu -o cmu.pls
    python3 -c 'import sys, xml.etree.ElementTree as ET; r = ET.parse(sys.argv[1]).getroot(); assert len(r) > 0 and r.get("alphabet") == "x-cmu"' cmu.pls ||
        fail "export of the CMU text: $(head -c 600 cmu.pls)"
}

case_pls_large() {
    # Two ~100 MB documents, generated here. The dense one is nearly all
    # lexemes: importing it may take no more memory than compiling the same
    # dictionary from text, which holds the dictionary and its image too.
    # The sparse one is nearly all <example> text: its dictionary is small,
    # so memory must stay far below the document's size.
    [ -x /usr/bin/time ] || { fail "needs /usr/bin/time (Debian package time)"; return; }
    python3 - <<'PY'
pad = "padding " * 110
def write(path, dense):
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<lexicon version="1.0" '
                  'xmlns="http://www.w3.org/2005/01/pronunciation-lexicon" alphabet="ipa" xml:lang="en-US">\n')
        size, i, chunk = 0, 0, []
        while size < 100_000_000:
            if dense:
                s = ('  <lexeme>\n    <grapheme>w%dx</grapheme>\n    <phoneme prefer="true">t\u0259\u02c8me\u026a%d</phoneme>\n'
                     '    <phoneme>t\u0259\u02c8m\u0251\u02d0%d</phoneme>\n    <alias>w %d</alias>\n  </lexeme>\n') % (i, i, i, i)
            else:
                s = ('<lexeme><grapheme>w%d</grapheme><phoneme>t\u0259%d</phoneme><example>%s</example></lexeme>\n') % (i, i, pad)
            chunk.append(s)
            size += len(s.encode())
            i += 1
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))
        out.write("</lexicon>\n")
write("dense.pls", True)
write("sparse.pls", False)
PY
    # max_rss CMD...: runs it, prints its peak resident memory in kB.
    max_rss() {
        /usr/bin/time -f '%M' -o rss.txt "$@" >/dev/null 2>err.txt || fail "$* failed: $(head -c 600 err.txt)"
        tail -1 rss.txt
    }
    local dense sparse baseline
    dense=$(max_rss "${TOOL[@]}" import-pls dense.pls -o dense.lexo)
    "${TOOL[@]}" decompile dense.lexo -o dense.txt || fail "decompile dense.lexo"
    baseline=$(max_rss "${TOOL[@]}" compile dense.txt -o dense.compiled.lexo)
    same_file dense.lexo dense.compiled.lexo "dense: decompile, compile"
    [ "$dense" -le "$baseline" ] ||
        fail "dense: import-pls took $dense kB, more than compile of the same dictionary ($baseline kB)"
    sparse=$(max_rss "${TOOL[@]}" import-pls sparse.pls -o sparse.lexo)
    [ "$sparse" -le 65536 ] || fail "sparse: import-pls of a 100 MB document took $sparse kB (cap 65536 kB)"
    echo "pls_large: dense import $dense kB, compile $baseline kB, sparse import $sparse kB"
    rm -f dense.pls sparse.pls dense.txt dense.lexo dense.compiled.lexo sparse.lexo
}

run_case
