/*
 * Turns numeric codes, attributes and entry values into readable text for the commands to print.
 * Codes without a known name fall back to their number, and text taken from a dictionary passes
 * through a quoting helper. ValueText chooses its layout from representation and content together,
 * with a hexadecimal dump for the rest. The functions share no state and can be called in any
 * order.
 */
#include "describe.h"

#include <cstdio>
#include <cstring>

#include "image_summary.h"
#include "unicode.h"

namespace lexo_tool {

std::string ContentText(uint32_t content) {
    const char* name = ContentName(content);
    return name != nullptr ? name : "content " + std::to_string(content);
}

std::string RepresentationText(uint32_t representation) {
    const char* name = RepresentationName(representation);
    return name != nullptr ? name : "representation " + std::to_string(representation);
}

// model must point to 128 readable bytes. For "m1", a zero byte and padding, length is 2, so the
// padding is not shown; without a zero byte the whole block is.
std::string ModelText(const unsigned char* model) {
    const void* zero = std::memchr(model, 0, 128);
    size_t length = zero != nullptr ? static_cast<const unsigned char*>(zero) - model : 128;
    return QuoteBytes(model, length);
}

std::string AttributeText(int32_t pos, const char* language, const unsigned char* model, const char* engine) {
    std::string out = "pos " + std::to_string(pos);
    if (language != nullptr)
        out += ", language " + QuoteBytes(reinterpret_cast<const unsigned char*>(language), std::strlen(language));
    if (model != nullptr) out += ", model " + ModelText(model);
    if (engine != nullptr)
        out += ", engine " + QuoteBytes(reinterpret_cast<const unsigned char*>(engine), std::strlen(engine));
    return out;
}

std::string ValueText(const DctEntry& entry) {
    const auto* data = static_cast<const unsigned char*>(entry.Data);
    const size_t size = data != nullptr ? entry.DataSize : 0;
    const bool orthographic = entry.Content == LEXO_CONTENT_ORTHOGRAPHIC;
    // User words and speech units fall through to the byte dump even when marked as string lists.
    if (entry.Representation == LEXO_REPR_SZZ_STRING && entry.Content != LEXO_CONTENT_USERWORDS &&
        entry.Content != LEXO_CONTENT_SPEECHUNITS) {
        // The strings before the first empty one.
        std::string out = "strings:";
        // For a, 0, b, 0, 0 the loop takes "a", moves pos to 2, takes "b", moves to 4 and stops at
        // the empty string. Data that ends right after a string's zero also stops it, without the
        // unterminated note.
        size_t pos = 0;
        bool any = false;
        while (pos < size && data[pos] != 0) {
            const void* zero = std::memchr(data + pos, 0, size - pos);
            size_t end = zero != nullptr ? static_cast<const unsigned char*>(zero) - data : size;
            out += (any ? ", " : " ") + QuoteBytes(data + pos, end - pos);
            any = true;
            if (zero == nullptr) {
                out += " (unterminated)";
                return out;
            }
            pos = end + 1;
        }
        if (!any) out += " (none)";
        return out;
    }
    if (entry.Representation == LEXO_REPR_SZ_STRING && orthographic) {
        const void* zero = std::memchr(data, 0, size);
        size_t length = zero != nullptr ? static_cast<const unsigned char*>(zero) - data : size;
        return "text: " + QuoteBytes(data, length) + (zero == nullptr ? " (unterminated)" : "");
    }
    if (entry.Representation == LEXO_REPR_WSZ_STRING && orthographic) {
        std::u16string text;
        bool terminated = false;
        // The bound drops an odd last byte: size 5 gives units at 0 and 2. memcpy is used because
        // the data need not be aligned for char16_t.
        for (size_t i = 0; i + 1 < size; i += 2) {
            char16_t unit;
            std::memcpy(&unit, data + i, 2);
            if (unit == 0) {
                terminated = true;
                break;
            }
            text.push_back(unit);
        }
        return "text: " + QuoteWide(text) + (terminated ? "" : " (unterminated)");
    }
    std::string out = "bytes (" + std::to_string(size) + "):";
    // Holds a space, two digits and the closing zero.
    char buf[4];
    for (size_t i = 0; i < size; ++i) {
        snprintf(buf, sizeof buf, " %02X", data[i]);
        out += buf;
    }
    return out;
}

std::string WideText(const LexoWChar* text) {
    if (text == nullptr) return "(none)";
    std::u16string s;
    for (const LexoWChar* p = text; *p != 0; ++p) s.push_back(*p);
    return QuoteWide(s);
}

}  // namespace lexo_tool
