#!/usr/bin/env python3
"""Compares two PLS documents by what they say, not how they are written:
   pls_compare.py EXPECTED ACTUAL  -> exit 0 when equivalent, else 1 with the
   first difference. The lexicon's attributes; then lexeme by lexeme its
   xml:id, its role (names resolved through their namespaces), its graphemes,
   and its phonemes and aliases in order with their text and attributes. What
   a lexo dictionary does not keep (meta, metadata, example, empty phonemes
   and aliases, attributes of <lexicon> from other namespaces such as
   xsi:schemaLocation) is left out of both before comparing."""
import sys
import xml.etree.ElementTree as ET

PLS = "{http://www.w3.org/2005/01/pronunciation-lexicon}"
XML = "{http://www.w3.org/XML/1998/namespace}"


def local(tag):
    if tag.startswith(PLS):
        return tag[len(PLS):]
    return tag if not tag.startswith("{") else None


def read(path):
    scopes = [{}]
    pending = {}  # the declarations of the element about to start
    lexicon = None
    lexemes = []
    for event, item in ET.iterparse(path, events=("start-ns", "start", "end")):
        if event == "start-ns":
            pending[item[0]] = item[1]
            continue
        if event == "start":
            scope = dict(scopes[-1])
            scope.update(pending)
            pending = {}
            scopes.append(scope)
            if local(item.tag) == "lexicon":
                lexicon = {k: v for k, v in item.attrib.items() if not k.startswith("{") or k.startswith(XML)}
            elif local(item.tag) == "lexeme":
                role = item.get("role")
                if role is not None:
                    names = []
                    for name in role.split():
                        prefix, _, rest = name.rpartition(":")
                        names.append("{%s}%s" % (scopes[-1].get(prefix, "?" + prefix), rest) if prefix else name)
                    role = " ".join(names)
                lexemes.append({"id": item.get(XML + "id"), "role": role})
            continue
        scopes.pop()
        if local(item.tag) != "lexeme":
            continue
        lx = lexemes[-1]
        lx["graphemes"] = [g.text or "" for g in item if local(g.tag) == "grapheme"]
        items = []
        for child in item:
            kind = local(child.tag)
            if kind in ("phoneme", "alias") and (child.text or "").strip(" \t\r\n"):
                items.append((kind, child.text, sorted(child.attrib.items())))
        lx["items"] = items
        item.clear()
    return lexicon, lexemes


def main():
    (a_lex, a), (b_lex, b) = read(sys.argv[1]), read(sys.argv[2])
    problems = []
    if a_lex != b_lex:
        problems.append("lexicon attributes %r != %r" % (a_lex, b_lex))
    if len(a) != len(b):
        problems.append("%d lexemes != %d" % (len(a), len(b)))
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            problems.append("lexeme %d: %r != %r" % (i + 1, x, y))
            break
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
