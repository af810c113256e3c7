#include "dict_source.h"

#include <cinttypes>
#include <cstdio>

#include <lexo/lexo_check.h>

#include "progress.h"
#include "text_io.h"
#include "tool_error.h"

namespace lexo_tool {

namespace {

std::string HostDescription() {
    const uint16_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1 ? "little-endian" : "big-endian";
}

}  // namespace

FileKind KindOf(const unsigned char* data, size_t size) {
    if (ProbeTextFormat(data, size) >= 0) return FileKind::Text;
    if (LooksLikeImage(data, size)) return FileKind::Image;
    return FileKind::Unknown;
}

ImageReport CheckBeforeUse(const std::string& path, const unsigned char* data, size_t size, uint32_t depth) {
    ImageReport report = ExamineImage(data, size, depth);
    if (!report.problems.empty()) {
        std::string text = "the image is damaged: " + report.problems.front();
        if (report.problems.size() > 1)
            text += " (and " + std::to_string(report.problems.size() - 1) + " more; 'lexo verify' lists them)";
        throw ToolError(path, text);
    }
    return report;
}

std::unique_ptr<DictSource> DictSource::Open(const std::string& path, bool foreignOk,
                                             Progress* progress) {
    std::unique_ptr<DictSource> source(new DictSource());
    source->path_ = path;
    source->map_ = std::make_unique<MappedFile>(path, MappedFile::Mode::ReadOnly);
    const unsigned char* data = source->map_->data();
    const size_t size = source->map_->size();
    source->fileSize_ = size;
    source->kind_ = KindOf(data, size);
    const HostInstance instance = Session::Get().instance();

    if (source->kind_ == FileKind::Unknown) {
        if (size == 0) throw ToolError(path, "the file is empty");
        throw ToolError(path, "not a dictionary: neither a text (\"[Header]\" first) nor a binary image");
    }
    if (source->kind_ == FileKind::Text) {
        source->textFormat_ = TextFormatOf(data, size);
        SafeHandle raw{};
        Check(Lx().DctOpen(instance, nullptr, 0, nullptr, nullptr, &raw), path, "cannot open a dictionary");
        source->dct_ = DctHandle(raw);
        ReadText(source->dct_.get(), data, size, source->textFormat_, path, progress);
        return source;
    }

    // An image is used in place, so the component must not meet anything
    // it would read beyond: every layer and offset is checked first, and
    // deeply, so that a damaged key or value is named before any lookup.
    ImageReport report = CheckBeforeUse(path, data, size, LEXO_CHECK_DEEP);
    source->layers_ = report.layers;
    source->model_ = std::move(report.model);
    const ImageLayers& layers = source->layers_;
    if (!layers.native) {
        if (foreignOk) return source;
        throw ToolError(path, std::string("the image is written for ") + (layers.bigEndian ? "big" : "little") +
                                  "-endian hosts with " + std::to_string(layers.charWidth) +
                                  "-byte characters; the component opens only images for this host (" +
                                  HostDescription() + ", 2-byte characters)");
    }
    if (layers.scrambled && !source->map_->privatePages()) {
        // The component unscrambles in place: it gets pages of its own, and
        // the file stays as it is. (A stream's bytes are already the tool's
        // own pages, and cannot be read a second time.)
        source->map_.reset();
        source->map_ = std::make_unique<MappedFile>(path, MappedFile::Mode::PrivateCopy);
        if (source->map_->size() != size) throw ToolError(path, "the file changed while it was read");
    }
    SafeHandle raw{};
    Check(Lx().DctOpen(instance, source->map_->data(), LEXO_OPEN_READONLY, nullptr, nullptr, &raw), path,
          "cannot open the image");
    source->dct_ = DctHandle(raw);
    return source;
}

DictSource::~DictSource() = default;

}  // namespace lexo_tool
