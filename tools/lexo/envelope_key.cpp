#include "envelope_key.h"

#include <vector>

#include "session.h"
#include "tool_error.h"

namespace lexo_tool {

namespace {

constexpr size_t kContainer = 32;
constexpr size_t kEnvelopeHeader = 8;

std::vector<unsigned char> WriteEmpty(SafeHandle dct, uint32_t flags) {
    uint32_t size = 0;
    Check(Lx().DctWriteBinary(dct, nullptr, &size, flags), "", "cannot learn the envelope's key");
    std::vector<unsigned char> image(size);
    Check(Lx().DctWriteBinary(dct, image.data(), &size, flags), "", "cannot learn the envelope's key");
    image.resize(size);
    return image;
}

}  // namespace

const EnvelopeKey& LibraryKeySource::Get() {
    if (known_) return key_;
    SafeHandle raw{};
    Check(Lx().DctOpen(Session::Get().instance(), nullptr, 0, nullptr, nullptr, &raw), "",
          "cannot learn the envelope's key");
    DctHandle dct(raw);
    std::vector<unsigned char> plain = WriteEmpty(dct.get(), 0);
    std::vector<unsigned char> scrambled = WriteEmpty(dct.get(), LEXO_WRITE_SCRAMBLE);
    // The dictionary data is the same in both; only the envelope's payload
    // differs, by the running key.
    size_t dataSize = plain.size() - kContainer;
    if (plain.size() <= kContainer + 2 || scrambled.size() < kContainer + kEnvelopeHeader + dataSize)
        throw ToolError("", "cannot learn the envelope's key: unexpected image sizes");
    const unsigned char* p = plain.data() + kContainer;
    const unsigned char* s = scrambled.data() + kContainer + kEnvelopeHeader;
    // The dictionary header's data size word is the one field that may
    // differ; every other byte must follow one running key.
    auto keyAt = [&](size_t i) { return static_cast<uint8_t>(s[i] - p[i]); };
    EnvelopeKey key{keyAt(0), static_cast<uint8_t>(keyAt(1) - keyAt(0))};
    uint8_t k = key.start;
    for (size_t i = 0; i < dataSize; ++i, k = static_cast<uint8_t>(k + key.step)) {
        if (i >= 4 && i < 8) continue;
        if (keyAt(i) != k) throw ToolError("", "cannot learn the envelope's key: the component scrambles differently");
    }
    key_ = key;
    known_ = true;
    return key_;
}

}  // namespace lexo_tool
