// The probes lexo_DctOpen applies before a dictionary sees an image, on
// arbitrary buffers of exactly the input's size: the scrambled test, the
// container, the envelope and the header test. Whatever they accept must lie
// inside the buffer, and an envelope opens once: a second pass only skips it.
#include "fuzz_host.h"

#include "binary/image.h"

using namespace fuzzhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return -1;
    LeakGuard leaks;
    Bytes buf(data, data + size);
    uint8_t* begin = buf.data();
    uint8_t* end = begin + size;

    uint32_t scrambled = 7;
    Check(T()->DctIsScrambled(begin, &scrambled), "DctIsScrambled");
    if (scrambled != (std::memcmp(begin, "_QVS", 4) == 0 ? 1u : 0u)) Fail("DctIsScrambled");
    if (T()->DctIsScrambled(begin, nullptr) != LEXO_E_NULL_POINTER) Fail("DctIsScrambled without out-pointer");

    Bytes again(buf);
    Image_Scramble(again.data(), uint32_t(size));
    Image_Unscramble(again.data(), uint32_t(size));
    if (again != buf) Fail("unscrambling does not undo scrambling");

    LexoImageFacts facts{};
    if (!LayoutPasses(data, size, &facts)) return 0;
    RsrcContext* rsrc = nullptr;
    Check(InitRsrcFunction(Instance(), &rsrc), "InitRsrcFunction");

    void* p = begin;
    if (!Ok(UnwrapImage(rsrc->Heap, &p))) {
        if (p != begin) Fail("a refused container moved the image");
        return 0;
    }
    uint8_t* inner = static_cast<uint8_t*>(p);
    if (inner < begin || inner + 8 > end) Fail("the container's contents lie outside the buffer");

    Bytes before(buf);
    uint32_t enveloped = 7;
    ResultCode rc = OpenEnvelope(&p, &enveloped);
    if (!Ok(rc)) {
        if (p != inner || buf != before) Fail("a refused envelope moved the image or changed bytes");
        return 0;
    }
    uint8_t* dictData = static_cast<uint8_t*>(p);
    if (dictData != inner + (enveloped ? 8 : 0)) Fail("OpenEnvelope moved the image by the wrong amount");
    if (dictData + 8 > end) Fail("the dictionary data lies outside the buffer");
    if (enveloped) {
        if (std::memcmp(inner, "-QVS", 4) != 0) Fail("an opened envelope is not marked open");
        Bytes opened(buf);
        void* q = inner;
        uint32_t second = 0;
        Check(OpenEnvelope(&q, &second), "OpenEnvelope on an opened envelope");
        if (q != dictData || second != 1 || buf != opened) Fail("an opened envelope was not only skipped");
    } else if (buf != before) {
        Fail("OpenEnvelope changed a buffer without envelope");
    }
    // The header test accepts exactly: version 3 to 5, reserved word 0,
    // format byte 0 or the host's own, and a data size that holds the
    // header (word 2 is read only then).
    ImageReader r = ImageReader_Native(dictData, IMAGE_HEADER_SIZE);
    const uint32_t word0 = r.U32(HEADER_FORMAT), dataSize = r.U32(HEADER_DATA_SIZE);
    const uint32_t format = Image_FormatByte(word0);
    bool acceptable = dataSize >= IMAGE_HEADER_SIZE && Image_VersionKnown(Image_Version(word0)) &&
                      (format == 0 || format == NativeFormatByte());
    if (acceptable) acceptable = r.U32(HEADER_RESERVED) == 0;
    const ResultCode header = CheckImageHeader(dictData);
    if (Ok(header) != acceptable) Fail("CheckImageHeader", header);
    if (!Ok(header) && header != LEXO_E_CORRUPT_BUFFER) Fail("CheckImageHeader code", header);
    return 0;
}
