<?xml version="1.0" encoding="UTF-8"?>
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
         alphabet="ipa" xml:lang="en-US">
  <lexeme role="pos:verb" xmlns:pos="urn:example:pos">
    <grapheme>read</grapheme>
    <grapheme>Read</grapheme>
    <phoneme>ɹiːd</phoneme>
  </lexeme>
  <lexeme role="pos:past" xmlns:pos="urn:example:tense">
    <grapheme>read</grapheme>
    <phoneme>ɹɛd</phoneme>
  </lexeme>
  <lexeme role="pos:noun" xmlns:pos="urn:example:pos">
    <grapheme>lead</grapheme>
    <grapheme>read</grapheme>
    <phoneme>lɛd</phoneme>
    <alias>read</alias>
  </lexeme>
</lexicon>
