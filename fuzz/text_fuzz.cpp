// The input as a text stream, read in each of the three encodings into an
// empty editable dictionary, in pieces whose sizes the input gives. Whatever
// was read (also before a failure) is written as an image, which must open
// with the same contents, and as text, which must read back the same for
// everything the text form can hold.
//
// Input: byte 0 holds k (its low 3 bits), the next k bytes are the piece
// sizes (cycled; 0 stands for 1024, values above 127 for 8 × (v - 127)).
// With bit 3 of byte 0 set, the byte after them says which allocation of
// the read fails (bit 4: and every one after it): the read must then fail
// with a code, leak nothing and leave a dictionary that works. The rest is
// the stream.
#include "fuzz_host.h"

using namespace fuzzhost;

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

    // 3: not one of the three; the component may refuse it or read host
    // order, but must stay sound.
    for (int32_t format : {LEXO_TEXT_UTF8, LEXO_TEXT_UTF16LE, LEXO_TEXT_UTF16BE, 3}) {
        LeakGuard leaks;
        SafeHandle dct{};
        Check(T()->DctOpen(Instance(), nullptr, 0, nullptr, nullptr, &dct), "DctOpen (empty)");
        {
            PieceSource src;
            src.data = reinterpret_cast<const uint8_t*>(stream.data());
            src.size = stream.size();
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
