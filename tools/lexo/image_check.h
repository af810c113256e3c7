// The tool's own reading of a binary image, independent of the component:
// locating its layers (container, envelope, dictionary data) with every
// declared size checked against the bytes that hold it, and a deep check of
// the dictionary data. Commands run it before they hand an image to the
// component, which trusts what an image declares.
//
// All offsets reported are byte offsets from the start of the file.
#ifndef LEXO_TOOL_IMAGE_CHECK_H
#define LEXO_TOOL_IMAGE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lexo_tool {

// The running key of the scrambled envelope: start value and step (mod 256).
struct EnvelopeKey {
    uint8_t start = 0;
    uint8_t step = 0;
};
void Unscramble(unsigned char* payload, size_t size, const EnvelopeKey& key);

struct ImageLayers {
    // Container (a type-64 block whose sub-block 256 holds the rest).
    bool container = false;
    bool containerSwapped = false;  // written on a host of the other byte order
    uint32_t containerSize = 0;     // block size field
    // The envelope, when there is one.
    bool enveloped = false;
    bool scrambled = false;  // magic "_QVS" (not unscrambled yet)
    size_t envelopeOffset = 0;
    uint32_t envelopeLength = 0;
    // The dictionary data.
    size_t dataOffset = 0;
    uint32_t dataSize = 0;  // header word 1
    uint32_t formatVersion = 0;
    uint32_t formatByte = 0;
    bool bigEndian = false;   // byte order of the dictionary data
    uint32_t charWidth = 2;   // 2 or 4 bytes per wide character
    // True when the component on this host opens it (its own byte order,
    // 2-byte characters).
    bool native = false;
};

// Whether the first bytes are those of an image: a container (block type 64
// in either byte order), an envelope ("_QVS", "-QVS"), or a dictionary
// header of a known format (version 3 to 5, format byte 0, 5, 6, 9 or 10).
bool LooksLikeImage(const unsigned char* data, size_t size);

// Locates the layers of an image of size bytes. A scrambled dictionary
// header is read through a copy unscrambled with key (key is asked for only
// then). Returns an empty string on success, else what does not fit, with
// *failureOffset where.
class KeySource {
public:
    virtual ~KeySource() = default;
    virtual const EnvelopeKey& Get() = 0;
};
std::string LocateLayers(const unsigned char* file, size_t size, KeySource& key, ImageLayers* layers,
                         size_t* failureOffset);

// A copy of the file whose envelope payload is unscrambled (magic "-QVS").
std::vector<unsigned char> UnscrambledCopy(const unsigned char* file, size_t size, const ImageLayers& layers,
                                           const EnvelopeKey& key);

struct ImageSubDct {
    size_t offset = 0;  // of its record
    uint32_t blockSize = 0;
    uint32_t keyEncoding = 0;
    uint32_t content = 0;
    uint32_t representation = 0;
    int32_t pos = 0;
    bool hasLanguage = false, hasModel = false, hasEngine = false;
    std::string language, model, engine;  // raw bytes (model: 128)
    uint32_t keyCount = 0;
    uint32_t entryCount = 0;
};

struct ImageModel {
    uint32_t keyCount = 0;
    uint32_t entryCount = 0;
    uint32_t subDctCount = 0;
    std::u16string name, description, extraInfo;
    bool hasExtraInfo = false;  // format versions 4 and 5
    std::vector<ImageSubDct> subDcts;
};

struct ImageProblem {
    int64_t subDct = -1;  // -1: not inside a sub-dictionary
    int64_t key = -1;     // -1: not about one key
    uint64_t offset = 0;
    std::string text;
};

struct ImageReport {
    ImageModel model;
    std::vector<ImageProblem> problems;  // the first kMaxKept of them
    uint64_t problemCount = 0;
    static constexpr size_t kMaxKept = 200;
};

// The deep check of the dictionary data located by layers, in file bytes
// whose envelope (if any) is unscrambled already.
ImageReport CheckImage(const unsigned char* file, size_t size, const ImageLayers& layers);

// "sub-dictionary 1, key 4, offset 0x1f0: text"
std::string FormatProblem(const ImageProblem& problem);

// Names for display.
const char* ContentName(uint32_t content);  // null when unknown
const char* RepresentationName(uint32_t representation);

}  // namespace lexo_tool

#endif
