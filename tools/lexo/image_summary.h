// What the tool tells about an image beyond what the component answers:
// the check's reports (lexo_CheckImage), and a summary of the layers and
// the sub-dictionary records read from the image's bytes, so that images
// written for other hosts can be described too. The layout itself comes
// from the component's format header; the summary is read only after the
// image passed the check, through the component's bounded reader.
//
// All offsets are byte offsets from the start of the file.
#ifndef LEXO_TOOL_IMAGE_SUMMARY_H
#define LEXO_TOOL_IMAGE_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lexo_tool {

struct ImageLayers {
    bool container = false;
    bool containerSwapped = false;  // written on a host of the other byte order
    uint32_t containerSize = 0;     // block size field
    bool enveloped = false;
    bool scrambled = false;  // magic "_QVS": opening it unscrambles the buffer
    size_t dataOffset = 0;
    uint32_t dataSize = 0;  // header word 1
    uint32_t formatVersion = 0;
    bool bigEndian = false;
    uint32_t charWidth = 2;
    bool native = false;  // the component on this host opens it
    uint64_t imageSize = 0;
};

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
    std::vector<ImageSubDct> subDcts;
};

struct ImageReport {
    std::vector<std::string> problems;  // one line each, as the check words them
    ImageLayers layers;                 // filled when there are no problems
    ImageModel model;
};

// Whether the first bytes are those of an image: a container (block type 64
// in either byte order), an envelope ("_QVS", "-QVS"), or a dictionary
// header of a known format.
bool LooksLikeImage(const unsigned char* data, size_t size);

// Runs the component's check at depth (LEXO_CHECK_LAYOUT or _DEEP) over the
// size bytes; when it passes, summarises the image. A deep examination also
// counts the distinct keys of all sub-dictionaries against the header.
ImageReport ExamineImage(const unsigned char* data, size_t size, uint32_t depth);

// Names for display; null when unknown.
const char* ContentName(uint32_t content);
const char* RepresentationName(uint32_t representation);

}  // namespace lexo_tool

#endif
