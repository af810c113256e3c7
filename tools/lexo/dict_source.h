// A dictionary named on the command line: a text, read into an editable
// dictionary, or a binary image, mapped into memory, checked, and opened
// read-only in place. Which of the two a file is, its content decides.
#ifndef LEXO_TOOL_DICT_SOURCE_H
#define LEXO_TOOL_DICT_SOURCE_H

#include <lexo/lexo.h>

#include <memory>
#include <string>

#include "files.h"
#include "image_summary.h"
#include "session.h"

namespace lexo_tool {

class Progress;

enum class FileKind { Text, Image, Unknown };
// By the first bytes: a text begins with an optional byte-order mark and
// "[Header]" after blanks; an image with a container (block type 64 in
// either byte order), an envelope ("_QVS" or "-QVS") or a dictionary header
// of a known format.
FileKind KindOf(const unsigned char* data, size_t size);

class DictSource {
public:
    // foreignOk: an image for another host is checked and described, but not
    // opened (handle() is then not open).
    static std::unique_ptr<DictSource> Open(const std::string& path, bool foreignOk = false,
                                            Progress* progress = nullptr);
    ~DictSource();

    const std::string& path() const { return path_; }
    FileKind kind() const { return kind_; }
    int textFormat() const { return textFormat_; }
    bool opened() const { return dct_.open(); }
    SafeHandle handle() const { return dct_.get(); }
    // Images only.
    const ImageLayers& layers() const { return layers_; }
    const ImageModel& model() const { return model_; }
    size_t fileSize() const { return fileSize_; }

private:
    DictSource() = default;
    std::string path_;
    FileKind kind_ = FileKind::Unknown;
    int textFormat_ = -1;
    size_t fileSize_ = 0;
    ImageLayers layers_;
    ImageModel model_;
    // The mapping outlives the handle: members go in reverse order.
    std::unique_ptr<MappedFile> map_;
    DctHandle dct_;
};

// Checks an image at depth; throws ToolError naming the first problem.
ImageReport CheckBeforeUse(const std::string& path, const unsigned char* data, size_t size, uint32_t depth);

}  // namespace lexo_tool

#endif
