// The input as a text stream, read in each of the three encodings (as it is,
// and widened to 16-bit units of either order) into an empty editable
// dictionary, in pieces whose sizes the input gives. Whatever
// was read (also before a failure) is written as an image, which must open
// with the same contents, and as text, which must read back entry for entry
// as written (less only the blanks the format strips, each from its own
// entry), or be refused by the writer when it cannot be.
//
// Input: byte 0 holds k (its low 3 bits), the next k bytes are the piece
// sizes (cycled; 0 stands for 1024, values above 127 for 8 × (v - 127)).
// With bit 3 of byte 0 set, the byte after them says which allocation of
// the read fails (bit 4: and every one after it): the read must then fail
// with a code, leak nothing and leave a dictionary that works. The rest is
// the stream.
#include "fuzz_host.h"

using namespace fuzzhost;

namespace {

// The stream in 16-bit units: decoded when it is valid for the component's
// codec, else byte for unit; units in the given order.
std::string Widened(const std::string& stream, bool little) {
    std::vector<LexoWChar> units;
    if (stream.find('\0') == std::string::npos && Utf8_IsValid(stream.c_str())) {
        units.resize(Utf8_DecodedLength(stream.c_str()));
        Utf8_Decode(stream.c_str(), units.data());
        units.pop_back();
    } else {
        for (unsigned char c : stream) units.push_back(c);
    }
    std::string out;
    for (LexoWChar u : units) {
        out += char(little ? u & 0xFF : u >> 8);
        out += char(little ? u >> 8 : u & 0xFF);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return -1;
    size_t k = data[0] & 7u;
    const bool inject = (data[0] & 8u) != 0, repeat = (data[0] & 16u) != 0;
    size_t head = 1 + k + (inject ? 1 : 0);
    if (head > size) return -1;
    std::vector<uint32_t> pieces;
    for (size_t i = 0; i < k; ++i) {
        uint32_t v = data[1 + i];
        pieces.push_back(v == 0 ? 1024u : v < 128 ? v : 8u * (v - 127u));
    }
    const uint32_t failing = inject ? data[1 + k] : 0;
    std::string stream(reinterpret_cast<const char*>(data + head), size - head);

    // The stream as given, read as UTF-8 and as 16-bit units; then the same
    // text in 16-bit form, little- and big-endian; then as format 3, not one
    // of the three (the component may refuse it or read host order, but must
    // stay sound).
    const std::string le = Widened(stream, true), be = Widened(stream, false);
    const struct Pass {
        int32_t format;
        const std::string* bytes;
    } passes[] = {{LEXO_TEXT_UTF8, &stream}, {LEXO_TEXT_UTF16LE, &stream}, {LEXO_TEXT_UTF16LE, &le},
                  {LEXO_TEXT_UTF16BE, &be}, {3, &stream}};
    for (const Pass& pass : passes) {
        const int32_t format = pass.format;
        LeakGuard leaks;
        SafeHandle dct{};
        Check(T()->DctOpen(Instance(), nullptr, 0, nullptr, nullptr, &dct), "DctOpen (empty)");
        {
            PieceSource src;
            src.data = reinterpret_cast<const uint8_t*>(pass.bytes->data());
            src.size = pass.bytes->size();
            src.pieces = pieces;
            if (inject) {
                FailAfter fail(failing, repeat);
                T()->DctReadStream(dct, PieceSource::Read, format, &src);
            } else {
                T()->DctReadStream(dct, PieceSource::Read, format, &src);
            }
        }
        Dump d = DumpOf(dct);
        if (!d.complete) Fail("the walk of an editable dictionary failed");
        if (format <= LEXO_TEXT_UTF16BE) {
            CheckImageRoundTrip(dct, d, /*thorough=*/false);
            CheckTextRoundTrip(dct, d);
        }
        Check(T()->DctClose(dct), "DctClose");
    }
    return 0;
}
