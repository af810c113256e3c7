<?xml version="1.0" encoding="UTF-8"?>
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
         xmlns:claws="http://www.example.com/claws7tags"
         alphabet="ipa" xml:lang="en-US">
  <meta name="author" content="someone"/>
  <metadata><rdf xmlns="urn:x">free <b>xml</b></rdf></metadata>
  <lexeme xml:id="tomato">
    <grapheme>tomato</grapheme>
    <phoneme prefer="true">təˈmeɪtoʊ</phoneme>
    <phoneme>təˈmɑːtoʊ</phoneme>
    <phoneme alphabet="x-sampa">t@"meItoU</phoneme>
    <example>I say tomato.</example>
  </lexeme>
  <lexeme role="claws:VVI claws:VV0">
    <grapheme>read</grapheme>
    <phoneme>ɹiːd</phoneme>
  </lexeme>
  <lexeme role="claws:VVD">
    <grapheme>read</grapheme>
    <phoneme>ɹɛd</phoneme>
    <phoneme alphabet="ipa" prefer="false">ɹɛd</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>W3C</grapheme>
    <grapheme>w3c</grapheme>
    <alias prefer="true">World Wide Web Consortium</alias>
    <phoneme>ˈdʌbəlju θriː siː</phoneme>
    <alias>W 3 C</alias>
  </lexeme>
  <lexeme>
    <grapheme> egi </grapheme>
    <grapheme>egi&#9;</grapheme>
    <phoneme>eɡi</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>東京</grapheme>
    <grapheme>Αθήνα</grapheme>
    <grapheme>𠮷野家</grapheme>
    <phoneme alphabet="x-sampa">toːkjoː</phoneme>
    <alias>Tōkyō &amp; &lt;Athens&gt; "q"</alias>
  </lexeme>
</lexicon>
