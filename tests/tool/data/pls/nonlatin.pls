<?xml version="1.0" encoding="UTF-8"?>
<lexicon version="1.0" xmlns="http://www.w3.org/2005/01/pronunciation-lexicon"
         alphabet="ipa" xml:lang="ja-JP">
  <lexeme>
    <grapheme>東京</grapheme>
    <grapheme>とうきょう</grapheme>
    <phoneme>toːkʲoː</phoneme>
    <alias>トウキョウ</alias>
  </lexeme>
  <lexeme>
    <grapheme>𠮷野家</grapheme>
    <phoneme alphabet="x-sampa">jo_shinoja</phoneme>
  </lexeme>
  <lexeme>
    <grapheme>Αθήνα</grapheme>
    <phoneme>aˈθina</phoneme>
    <alias>アテネ 😀</alias>
  </lexeme>
</lexicon>
