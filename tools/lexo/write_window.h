// A bounded window of resident pages over an output file's shared mapping,
// for as long as the component writes an image into it.
//
// The component fills its buffer first and then writes it at a few cursors
// that each move forward (the tables, the keys, the values). The mapping is
// cut into pieces that are inaccessible until touched: the first access to
// a piece makes it accessible, and when more than a few pieces are open the
// one opened longest ago is dropped from this process. Its bytes stay in the
// file's page cache, and a later access maps them again. So the image never
// sits in memory beside the dictionary, however fast it is written, and the
// pages it holds at any time are bounded by the window, not by timing.
//
// One window at a time, on the thread that writes; the accesses arrive as
// SIGSEGV while it lasts. A fault outside the window goes to the handler
// that was there before.
#ifndef LEXO_TOOL_WRITE_WINDOW_H
#define LEXO_TOOL_WRITE_WINDOW_H

#include <cstddef>

namespace lexo_tool {

class WriteWindow {
public:
    // A piece holds whole folios of the page cache (they are at most 2 MiB
    // and aligned to their size in the file), so that a fault maps a folio
    // at once: cutting one into pieces costs a fault per page. The image is
    // written at four cursors at a time, which four open pieces cover.
    static constexpr size_t kPiece = size_t(2) << 20;
    static constexpr size_t kOpenPieces = 4;

    // data: a shared file mapping of size bytes, page-aligned; null opens
    // no window. Should the window not be had, the mapping stays as it was.
    WriteWindow(unsigned char* data, size_t size);
    // The whole mapping is accessible again, and none of it resident.
    ~WriteWindow();
    WriteWindow(const WriteWindow&) = delete;
    WriteWindow& operator=(const WriteWindow&) = delete;

private:
    bool active_ = false;
};

}  // namespace lexo_tool

#endif
