// The probes that lexo_DctOpen applies to an image before either kind of
// dictionary sees it, and the envelope's scrambling.
#include "binary/image.h"

#include <string.h>

#include <atomic>
#include <thread>

#include "binary/block_object.h"
#include "binary/byte_order.h"
#include "foundation/result_codes.h"

namespace {

uint32_t LoadU32(const unsigned char* p) { return ImageReader_Native(p, 4).U32(0); }

// Both the envelope length and the dictionary data size stand at offset 4,
// so one test decides whether what a layer holds fits in size bytes.
ResultCode CheckInnerFits(const unsigned char* inner, uint64_t size) {
    if (size < ENVELOPE_HEADER_SIZE || LoadU32(inner + ENVELOPE_LENGTH) > size) return LEXO_CORRUPT();
    return LEXO_OK;
}

// header: the (unscrambled) dictionary header carried by an envelope of
// length bytes.
ResultCode CheckEnvelopeContents(const unsigned char* header, uint32_t length) {
    ResultCode rc = CheckImageHeader(header);
    if (Lexo_Failed(rc)) return rc;
    if (LoadU32(header + HEADER_DATA_SIZE) > length - ENVELOPE_HEADER_SIZE) return LEXO_CORRUPT();
    return LEXO_OK;
}

// ---- The envelope's magic word, shared between threads ---------------------
//
// Several threads may open one scrambled buffer at once. Exactly one of them
// unscrambles it: it claims the envelope by turning the magic "_QVS" into
// "*QVS" in one compare-exchange, and publishes "-QVS" once the payload is
// plain; the others wait while they see the claim and then open the plain
// payload. An envelope at an address where the word cannot be accessed
// atomically is opened under a lock chosen by its address instead.

uint32_t MagicWord(const char (&magic)[4]) {
    uint32_t word;
    memcpy(&word, magic, 4);
    return word;
}

bool WordAligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % std::atomic_ref<uint32_t>::required_alignment == 0;
}

std::atomic_ref<uint32_t> MagicOf(const unsigned char* p) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<unsigned char*>(p)));
}

constexpr uint32_t kStripes = 64;
std::atomic<uint32_t> g_stripes[kStripes];

// Holds the lock of the stripe that p's address falls in.
class StripeGuard {
public:
    explicit StripeGuard(const void* p) : lock_(g_stripes[(reinterpret_cast<uintptr_t>(p) >> 4) % kStripes]) {
        while (lock_.exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
    }
    ~StripeGuard() { lock_.store(0, std::memory_order_release); }
    StripeGuard(const StripeGuard&) = delete;
    StripeGuard& operator=(const StripeGuard&) = delete;

private:
    std::atomic<uint32_t>& lock_;
};

// The first word of an image, read so that an envelope being claimed by
// another thread is seen either before or after the claim.
uint32_t LoadLeadWord(const unsigned char* p) {
    uint32_t word;
    if (WordAligned(p)) {
        word = MagicOf(p).load(std::memory_order_acquire);
    } else {
        StripeGuard guard(p);
        memcpy(&word, p, 4);
    }
    return ImageReader_Native(&word, 4).U32(0);
}

// Unscrambles the payload of the scrambled envelope p of length bytes, which
// the caller has claimed. Decides on a copy of the header first: a payload
// that cannot be opened (a foreign byte order makes the length meaningless)
// is never unscrambled over a length it does not have.
ResultCode UnscramblePayload(unsigned char* p, uint32_t length) {
    unsigned char header[IMAGE_HEADER_SIZE];
    memcpy(header, p + ENVELOPE_HEADER_SIZE, sizeof header);
    Image_Unscramble(header, sizeof header);
    ResultCode rc = CheckEnvelopeContents(header, length);
    if (Lexo_Failed(rc)) return rc;
    Image_Unscramble(p + ENVELOPE_HEADER_SIZE, length - ENVELOPE_HEADER_SIZE);
    return LEXO_OK;
}

// *isEnvelope = whether p starts with an envelope; the payload is plain on
// success. The atomic way, for an aligned magic word.
ResultCode OpenEnvelopeAtomic(unsigned char* p, uint32_t length, bool* isEnvelope) {
    const uint32_t scrambled = MagicWord(ENVELOPE_MAGIC_SCRAMBLED);
    const uint32_t claimed = MagicWord(ENVELOPE_MAGIC_CLAIMED);
    const uint32_t open = MagicWord(ENVELOPE_MAGIC_OPEN);
    std::atomic_ref<uint32_t> magic = MagicOf(p);
    for (;;) {
        uint32_t seen = magic.load(std::memory_order_acquire);
        if (seen == open) break;
        if (seen == claimed) {
            std::this_thread::yield();
            continue;
        }
        if (seen != scrambled) {
            *isEnvelope = false;
            return LEXO_OK;
        }
        if (length < ENVELOPE_HEADER_SIZE + IMAGE_HEADER_SIZE) return LEXO_CORRUPT();
        if (!magic.compare_exchange_weak(seen, claimed, std::memory_order_acquire, std::memory_order_relaxed)) continue;
        ResultCode rc = UnscramblePayload(p, length);
        // Rewritten so that opening the same buffer again does not
        // unscramble it twice; a refused payload is left as it was found.
        magic.store(Lexo_Succeeded(rc) ? open : scrambled, std::memory_order_release);
        if (Lexo_Failed(rc)) return rc;
        *isEnvelope = true;
        return LEXO_OK;
    }
    *isEnvelope = true;
    if (length < ENVELOPE_HEADER_SIZE + IMAGE_HEADER_SIZE) return LEXO_CORRUPT();
    return CheckEnvelopeContents(p + ENVELOPE_HEADER_SIZE, length);
}

// The same under the stripe lock, for a magic word at an unaligned address.
ResultCode OpenEnvelopeLocked(unsigned char* p, uint32_t length, bool* isEnvelope) {
    StripeGuard guard(p);
    const bool scrambled = memcmp(p, ENVELOPE_MAGIC_SCRAMBLED, 4) == 0;
    *isEnvelope = scrambled || memcmp(p, ENVELOPE_MAGIC_OPEN, 4) == 0;
    if (!*isEnvelope) return LEXO_OK;
    if (length < ENVELOPE_HEADER_SIZE + IMAGE_HEADER_SIZE) return LEXO_CORRUPT();
    if (!scrambled) return CheckEnvelopeContents(p + ENVELOPE_HEADER_SIZE, length);
    ResultCode rc = UnscramblePayload(p, length);
    if (Lexo_Succeeded(rc)) memcpy(p, ENVELOPE_MAGIC_OPEN, 4);
    return rc;
}

}  // namespace

void Image_Scramble(unsigned char* payload, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>(payload[i] + Image_ScrambleKey(i));
}

void Image_Unscramble(unsigned char* payload, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>(payload[i] - Image_ScrambleKey(i));
}

uint32_t NativeFormatByte() {
    return HostIsLittleEndian() ? FORMAT_LITTLE_ENDIAN | FORMAT_CHAR2 : FORMAT_BIG_ENDIAN | FORMAT_CHAR2;
}

ResultCode CheckImageHeader(const void* data) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t word0 = LoadU32(p);
    if (LoadU32(p + HEADER_DATA_SIZE) < IMAGE_HEADER_SIZE) return LEXO_CORRUPT();
    uint32_t format = Image_FormatByte(word0);
    if (!Image_VersionKnown(Image_Version(word0))) return LEXO_CORRUPT();
    if (LoadU32(p + HEADER_RESERVED) != 0) return LEXO_CORRUPT();
    if (format != 0 && format != NativeFormatByte()) return LEXO_CORRUPT();
    return LEXO_OK;
}

ResultCode UnwrapImage(void* heap, void** image) {
    if (image == nullptr || *image == nullptr) return LEXO_E_FAILED;
    const unsigned char* p = static_cast<const unsigned char*>(*image);
    // Bare dictionary data and envelopes can be shorter than a block
    // header: only a container is read beyond its first word.
    uint32_t type = LoadLeadWord(p);
    if (type != IMAGE_CONTAINER_TYPE && type != ByteSwap32(IMAGE_CONTAINER_TYPE)) return LEXO_OK;

    BinBlockReader reader;
    reader.Heap = heap;
    if (Lexo_Failed(BinBlockReader_Init(&reader, p))) {
        Object_Destroy(&reader);
        return LEXO_E_FAILED;
    }
    ResultCode result = LEXO_OK;
    if (BinBlock_GetType(&reader) == IMAGE_CONTAINER_TYPE) {
        const void* data = nullptr;
        uint32_t size = 0;
        if (!BinBlock_VersionCompatible(BinBlock_GetVersion(&reader), BinBlock_SupportedVersion(IMAGE_CONTAINER_TYPE)) ||
            !BinBlock_HasSubBlock(&reader, IMAGE_SUB_BLOCK_ID) ||
            Lexo_Failed(BinBlockReader_ClassOf(&reader)->FindSubBlock(&reader, IMAGE_SUB_BLOCK_ID, &data, &size))) {
            result = LEXO_E_FAILED;
        } else {
            result = CheckInnerFits(static_cast<const unsigned char*>(data), size);
            if (Lexo_Succeeded(result)) *image = const_cast<void*>(data);
        }
    }
    if (Lexo_Failed(Object_Destroy(&reader))) result = LEXO_E_FAILED;
    return result;
}

ResultCode OpenEnvelope(void** image, uint32_t* enveloped) {
    if (enveloped) *enveloped = 0;
    if (image == nullptr || *image == nullptr) return LEXO_OK;
    unsigned char* p = static_cast<unsigned char*>(*image);
    // Only the magic word is ever written by another open; the length
    // beside it is not.
    const uint32_t length = LoadU32(p + ENVELOPE_LENGTH);
    bool isEnvelope = false;
    ResultCode rc = WordAligned(p) ? OpenEnvelopeAtomic(p, length, &isEnvelope)
                                   : OpenEnvelopeLocked(p, length, &isEnvelope);
    if (Lexo_Failed(rc) || !isEnvelope) return rc;
    *image = p + ENVELOPE_HEADER_SIZE;
    if (enveloped) *enveloped = 1;
    return LEXO_OK;
}
