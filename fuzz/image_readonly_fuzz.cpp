// The input as a binary image, opened read-only in place in a buffer of
// exactly its size: looked up, walked, listed, described and written as
// text, then closed. Only inputs that pass the public layout check are
// opened (a host hands DctOpen no size): every one of those must open on a
// host of its byte order and width, and no read of it may leave the buffer;
// those that also pass the deep check must read without damage.
#include "fuzz_host.h"

using namespace fuzzhost;

namespace {

// Keys the input spells: up to eight, each a length byte and that many
// 16-bit units taken from where it stands.
std::vector<Wide> KeysFrom(const uint8_t* data, size_t size) {
    std::vector<Wide> keys = {u"", u"a", u"b", u"word", u"\xFFFF", Wide(300, u'k')};
    for (size_t at = 0, n = 0; n < 8 && at + 1 < size; ++n) {
        size_t len = data[at] % 12;
        Wide k;
        for (size_t i = 0; i < len && at + 2 + 2 * i < size; ++i) {
            char16_t c;
            std::memcpy(&c, data + at + 1 + 2 * i, 2);
            if (c) k.push_back(c);
        }
        keys.push_back(k);
        at += 1 + 2 * len + 7;
    }
    return keys;
}

void Exercise(SafeHandle dct, const uint8_t* data, size_t size, const Dump& d) {
    const unsigned char model[128] = {'m'};
    SubDctDesc filters[] = {
        {0xFFFFFFFFu, -1, nullptr, nullptr, nullptr},
        {LEXO_CONTENT_ORTHOGRAPHIC, -1, nullptr, nullptr, nullptr},
        {0xFFFFFFFFu, 0, "en", model, "e"},
        {size ? data[0] & 3u : 0u, size > 1 ? int32_t(data[1]) : 0, nullptr, nullptr, nullptr},
    };
    for (const Wide& key : KeysFrom(data, size)) {
        LookupAll(dct, key, nullptr);
        for (const SubDctDesc& f : filters) LookupAll(dct, key, &f);
    }
    size_t n = 0;
    for (const KeyEntries& k : d.keys) {
        if (++n > 64) break;
        LookupAll(dct, k.key, nullptr);
        Wide near = k.key;
        if (!near.empty()) near.back() = char16_t(near.back() + 1);
        LookupAll(dct, near, &filters[1]);
    }
    ListSubDcts(dct);
    for (int32_t format : {LEXO_TEXT_UTF8, HostUtf16()}) {
        std::string text;
        WriteText(dct, format, &text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LexoImageFacts facts{};
    if (!LayoutPasses(data, size, &facts)) return -1;
    const bool deep = DeepPasses(data, size);
    LeakGuard leaks;
    Bytes image(data, data + size);  // writable: a scrambled image opens in place

    uint32_t scrambled = 7;
    Check(T()->DctIsScrambled(image.data(), &scrambled), "DctIsScrambled");
    if (scrambled != (std::memcmp(data, "_QVS", 4) == 0 ? 1u : 0u)) Fail("DctIsScrambled");

    SafeHandle dct{reinterpret_cast<void*>(1), 1};
    ResultCode opened = T()->DctOpen(Instance(), image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &dct);
    if (!Ok(opened)) {
        if (dct.Pointer != nullptr) Fail("a failed open left a handle");
        if (facts.OpensHere) Fail("an image that passed the layout check does not open", opened);
        return 0;
    }
    Dump d = DumpOf(dct);
    if (deep && !d.complete) Fail("an image that passed the deep check does not read whole", d.failure);
    Exercise(dct, data, size, d);

    // The same buffer opened again (an envelope is now open and is only
    // skipped) reads the same.
    SafeHandle second{};
    ResultCode rc = T()->DctOpen(Instance(), image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &second);
    if (!Ok(rc)) Fail("an image that opened once does not open again", rc);
    Dump d2 = DumpOf(second);
    if (d.complete) ExpectSame(d, d2, "second open of the same buffer");
    if (d2.enveloped != d.enveloped) Fail("Enveloped differs between two opens");
    Check(T()->DctClose(second), "DctClose");
    Check(T()->DctClose(dct), "DctClose");
    return 0;
}
