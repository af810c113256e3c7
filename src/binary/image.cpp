// The probes that lexo_DctOpen applies to an image before either kind of
// dictionary sees it, and the envelope's scrambling.
#include "binary/image.h"

#include <string.h>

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
    uint32_t type = LoadU32(p);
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
    bool scrambled = memcmp(p, ENVELOPE_MAGIC_SCRAMBLED, 4) == 0;
    if (!scrambled && memcmp(p, ENVELOPE_MAGIC_OPEN, 4) != 0) return LEXO_OK;

    uint32_t length = LoadU32(p + ENVELOPE_LENGTH);
    if (length < ENVELOPE_HEADER_SIZE + IMAGE_HEADER_SIZE) return LEXO_CORRUPT();
    if (scrambled) {
        // Decide on a copy of the header first: a payload that cannot be
        // opened (a foreign byte order makes the length meaningless) is
        // never unscrambled over a length it does not have.
        unsigned char header[IMAGE_HEADER_SIZE];
        memcpy(header, p + ENVELOPE_HEADER_SIZE, sizeof header);
        Image_Unscramble(header, sizeof header);
        ResultCode rc = CheckEnvelopeContents(header, length);
        if (Lexo_Failed(rc)) return rc;
        Image_Unscramble(p + ENVELOPE_HEADER_SIZE, length - ENVELOPE_HEADER_SIZE);
        // Rewritten so that opening the same buffer again does not
        // unscramble it twice.
        memcpy(p, ENVELOPE_MAGIC_OPEN, 4);
    } else {
        ResultCode rc = CheckEnvelopeContents(p + ENVELOPE_HEADER_SIZE, length);
        if (Lexo_Failed(rc)) return rc;
    }
    *image = p + ENVELOPE_HEADER_SIZE;
    if (enveloped) *enveloped = 1;
    return LEXO_OK;
}
