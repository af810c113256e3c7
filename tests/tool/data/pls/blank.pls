<?xml version="1.0" encoding="UTF-8"?>
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
         alphabet="ipa" xml:lang="ja-JP">
  <lexeme>
    <grapheme> egi </grapheme>
    <phoneme>eɡi</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>egi</grapheme>
    <phoneme>ˈeːɡi</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>  two  words </grapheme>
    <grapheme>tab&#9;</grapheme>
    <phoneme> tuː wɜːdz </phoneme>
  </lexeme>
</lexicon>
