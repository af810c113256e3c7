/*
 * Turns the entries found for a word into output text in one of four formats. Two predicates on
 * content and representation decide whether the data is read as a list of strings, as one string
 * or as raw bytes in hexadecimal, and the one-line and JSON values share that choice. Found and
 * NotFound append to one buffer, which Take empties between words. Finish closes the JSON array
 * and takes the rest, so it comes once, after the last Found.
 */
#include "lookup_output.h"

#include <cstdio>
#include <cstring>

#include "describe.h"
#include "unicode.h"

namespace lexo_tool {

namespace {

// User words and speech units are left out although they share the representation, so
// EntryValueLine and JsonValue show them as hexadecimal bytes.
bool IsStringList(const DctEntry& e) {
    return e.Representation == LEXO_REPR_SZZ_STRING && e.Content != LEXO_CONTENT_USERWORDS &&
           e.Content != LEXO_CONTENT_SPEECHUNITS;
}
// The byte and the wide form both count; EntryString tells them apart again by the representation.
bool IsString(const DctEntry& e) {
    return e.Content == LEXO_CONTENT_ORTHOGRAPHIC &&
           (e.Representation == LEXO_REPR_SZ_STRING || e.Representation == LEXO_REPR_WSZ_STRING);
}

// Goes through UTF-16 to turn the component's own byte form into standard UTF-8.
std::string Standard(const unsigned char* bytes, size_t size) { return EncodeUtf8(DecodeLexoUtf8(bytes, size)); }

std::string CString(const char* text) {
    return text == nullptr ? std::string() : Standard(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// Tab-separated fields cannot hold tabs or line ends: escaped as \t \n \r,
// and so the backslash as \\.
std::string TsvField(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// Works on bytes, so UTF-8 sequences pass through unchanged. The unsigned type matters: as signed
// chars, bytes from 0x80 up would be negative and fall into the control-character branch.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A list becomes an array even when it holds one string or none; raw bytes become a JSON string of
// hexadecimal pairs.
std::string JsonValue(const DctEntry& e) {
    if (IsStringList(e)) {
        std::string out = "[";
        bool first = true;
        for (const std::string& s : EntryStrings(e)) {
            out += (first ? "" : ", ") + JsonString(s);
            first = false;
        }
        return out + "]";
    }
    if (IsString(e)) return JsonString(EntryString(e));
    return JsonString(EntryHex(e));
}

}  // namespace

std::vector<std::string> EntryStrings(const DctEntry& e) {
    std::vector<std::string> out;
    const auto* data = static_cast<const unsigned char*>(e.Data);
    // Null data counts as size zero, whatever DataSize says.
    const size_t size = data != nullptr ? e.DataSize : 0;
    size_t pos = 0;
    // An empty string ends the list. For the bytes a 0 b 0 0 the loop takes a at position 0 and b
    // at 2, then stops at 4 on the zero.
    while (pos < size && data[pos] != 0) {
        const void* zero = std::memchr(data + pos, 0, size - pos);
        // A last string without its zero runs to the end of the data; pos then becomes size + 1,
        // which ends the loop.
        size_t end = zero != nullptr ? static_cast<const unsigned char*>(zero) - data : size;
        out.push_back(Standard(data + pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::string EntryString(const DctEntry& e) {
    const auto* data = static_cast<const unsigned char*>(e.Data);
    const size_t size = data != nullptr ? e.DataSize : 0;
    if (e.Representation == LEXO_REPR_WSZ_STRING) {
        std::u16string text;
        // The test on i + 1 drops an odd last byte instead of reading past the data.
        for (size_t i = 0; i + 1 < size; i += 2) {
            char16_t unit;
            // Copied because the data need not be aligned for char16_t; the two bytes are taken in
            // the host's order.
            std::memcpy(&unit, data + i, 2);
            if (unit == 0) break;
            text.push_back(unit);
        }
        return EncodeUtf8(text);
    }
    // memchr is skipped at size zero, where data may be null. Without a zero byte the whole data
    // is the string.
    const void* zero = size != 0 ? std::memchr(data, 0, size) : nullptr;
    size_t length = zero != nullptr ? static_cast<const unsigned char*>(zero) - data : size;
    return Standard(data, length);
}

std::string EntryHex(const DctEntry& e) {
    const auto* data = static_cast<const unsigned char*>(e.Data);
    const size_t size = data != nullptr ? e.DataSize : 0;
    std::string out;
    // Exactly enough for a space, two digits and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < size; ++i) {
        snprintf(buf, sizeof buf, "%s%02X", i == 0 ? "" : " ", data[i]);
        out += buf;
    }
    return out;
}

std::string EntryValueLine(const DctEntry& e) {
    if (IsStringList(e)) {
        std::string out;
        for (const std::string& s : EntryStrings(e)) out += "//" + s;
        return out;
    }
    if (IsString(e)) return EntryString(e);
    return EntryHex(e);
}

LookupOutput::LookupOutput(LookupFormat format) : format_(format) {
    // The opening goes into the buffer at once, so a run that finds nothing still prints the
    // header row or, after Finish, an empty array.
    if (format_ == LookupFormat::Tsv) out_ = "word\tmatched\tdictionary\tcontent\trepresentation\tlanguage\tvalue\n";
    if (format_ == LookupFormat::Json) out_ = "[";
}

void LookupOutput::Found(const std::string& word, const std::string& matched, const std::string& dictionary,
                         const DctEntry* entries, uint32_t count) {
    switch (format_) {
    case LookupFormat::Terse:
        for (uint32_t i = 0; i < count; ++i) {
            out_ += word + "\t" + EntryValueLine(entries[i]);
            if (matched != word) out_ += "\t(matched " + matched + ")";
            out_ += "\n";
        }
        return;
    case LookupFormat::Text:
        out_ += word + ": found in " + dictionary;
        if (matched != word) out_ += " as " + matched;
        out_ += " (" + std::to_string(count) + (count == 1 ? " entry" : " entries") + ")\n";
        for (uint32_t i = 0; i < count; ++i) {
            const DctEntry& e = entries[i];
            out_ += "  [" + std::to_string(i + 1) + "] " + ContentText(e.Content) + " / " +
                    RepresentationText(e.Representation) + ", " +
                    AttributeText(e.Pos, e.Language, e.Model, e.Engine) + "\n";
            out_ += "      " + ValueText(e) + "\n";
        }
        return;
    case LookupFormat::Tsv:
        for (uint32_t i = 0; i < count; ++i) {
            const DctEntry& e = entries[i];
            out_ += TsvField(word) + "\t" + TsvField(matched) + "\t" + TsvField(dictionary) + "\t" +
                    ContentText(e.Content) + "\t" + RepresentationText(e.Representation) + "\t" +
                    TsvField(CString(e.Language)) + "\t" + TsvField(EntryValueLine(e)) + "\n";
        }
        return;
    case LookupFormat::Json:
        for (uint32_t i = 0; i < count; ++i) {
            const DctEntry& e = entries[i];
            // The separator stands before a record, not after it, so no comma trails the last one.
            // anyRecord_ is not reset by Take, which keeps the commas right across batches.
            out_ += std::string(anyRecord_ ? ",\n " : "\n ") + "{\"word\": " + JsonString(word) +
                    ", \"matched\": " + JsonString(matched) + ", \"dictionary\": " + JsonString(dictionary) +
                    ", \"content\": " + JsonString(ContentText(e.Content)) +
                    ", \"representation\": " + JsonString(RepresentationText(e.Representation)) +
                    ", \"language\": " + (e.Language != nullptr ? JsonString(CString(e.Language)) : "null") +
                    ", \"value\": " + JsonValue(e) + "}";
            anyRecord_ = true;
        }
        return;
    }
}

void LookupOutput::NotFound(const std::string& word) {
    if (format_ == LookupFormat::Text) out_ += word + ": not found\n";
}

std::string LookupOutput::Take() {
    std::string out;
    // The swap leaves the buffer empty, so text already handed out is not printed again.
    out.swap(out_);
    return out;
}

std::string LookupOutput::Finish() {
    // With no record the bracket closes right after the opening one, giving [] on a single line.
    if (format_ == LookupFormat::Json) out_ += anyRecord_ ? "\n]\n" : "]\n";
    return Take();
}

}  // namespace lexo_tool
