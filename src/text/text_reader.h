// The text reader: the body of lexo_DctReadStream. A section state machine
// over the tokens of text_input.h that adds one entry per data line through
// lexo_DctAdd and sets the header strings through lexo_DctSetInfo once the
// whole text has been read. It changes the dictionary through those two
// slots only, on the caller's handle, under the lock the slot holds.
#ifndef LEXO_TEXT_TEXT_READER_H
#define LEXO_TEXT_TEXT_READER_H

#include <lexo/lexo.h>

#include "text/text_input.h"

// Reads the text from `read` into the dictionary. result is the dictionary's
// NotifyResult. Entries added before a failure stay; Name, Description and
// ExtraInfo change only after a complete read; every buffer of the reader is
// released on every path.
ResultCode TextReader_Run(SafeHandle dct, HostInstance instance, ReadStream read, int32_t format, void* streamData,
                          uint32_t* result);

// Inner steps, exposed for tests. The template is the DctEntry that key
// lines fill and every data line reuses; its Language, Model and Engine are
// the reader's heap blocks. The header record holds the reader's own copies
// of Name, Description and ExtraInfo.

// Key lines up to the next section line or the end of the stream. *endToken
// is that section line ("[Data]" or "[SubHeader]"), valid until the next
// token is read; *ended when the stream ended instead.
ResultCode ReadKeySection(TextReader* reader, DctInfo* header, DctEntry* tmpl, RsrcContext* rsrc,
                          const LexoWChar** endToken, bool* ended);
// Data lines up to a "[SubHeader]" line (*ended false) or the end (*ended true).
ResultCode ReadDataSection(TextReader* reader, DctEntry* tmpl, SafeHandle dct, bool* ended);
// Fills the template's Data (pointing into reader->valueBuf) and DataSize
// from the value of one data line, by the template's Content.
ResultCode ReadValue(TextReader* reader, DctEntry* tmpl);
// 1 when text begins with two hexadecimal digits (either case), their value
// in *value; else 0.
uint32_t ParseHexPair(const char* text, unsigned char* value);

// A key of key lines and what reading its value does.
struct HeaderKey {
    const char* Name;
    ResultCode (*Handler)(RsrcContext* rsrc, DctInfo* header, DctEntry* tmpl, const LexoWChar* value);
};
// Searched in order by exact comparison of the whole key token.
extern const HeaderKey HeaderKeyTable[9];

// Frees what the template owns (Language, Model, Engine) and sets it null.
void TextReader_ClearAttributes(RsrcContext* rsrc, DctEntry* tmpl);

#endif
