<?xml version="1.0" encoding="UTF-8"?>
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
         xmlns:claws="http://www.example.com/claws7tags"
         alphabet="x-sampa" xml:lang="en-GB">
  <lexeme xml:id="l1">
    <grapheme>tomato</grapheme>
    <grapheme>Tomato</grapheme>
    <phoneme>t@"mA:t@U</phoneme>
    <phoneme prefer="true" alphabet="ipa">təˈmɑːtəʊ</phoneme>
  </lexeme>
  <lexeme role="claws:VVI">
    <grapheme>read</grapheme>
    <phoneme>ri:d</phoneme>
  </lexeme>
  <lexeme role="claws:VVD">
    <grapheme>read</grapheme>
    <phoneme>red</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>BBC</grapheme>
    <alias>British Broadcasting Corporation</alias>
    <alias prefer="false">Beeb</alias>
  </lexeme>
  <lexeme>
    <grapheme>Αθήνα</grapheme>
    <grapheme>東京</grapheme>
    <phoneme alphabet="ipa">aˈθina</phoneme>
  </lexeme>
</lexicon>
