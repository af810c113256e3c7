#include "write_window.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace lexo_tool {

namespace {

// What the handler works on. Only the writing thread touches it, from the
// handler or outside the window's life.
struct Window {
    unsigned char* base = nullptr;
    size_t size = 0;
    size_t open[WriteWindow::kOpenPieces];  // piece indices, oldest at next
    size_t count = 0;
    size_t next = 0;
    bool handling = false;
    struct sigaction previous;
};
Window g_window;

unsigned char* PieceStart(size_t index) { return g_window.base + index * WriteWindow::kPiece; }

size_t PieceLength(size_t index) {
    const size_t from = index * WriteWindow::kPiece;
    return g_window.size - from < WriteWindow::kPiece ? g_window.size - from : WriteWindow::kPiece;
}

bool IsOpen(size_t index) {
    for (size_t i = 0; i < g_window.count; ++i)
        if (g_window.open[i] == index) return true;
    return false;
}

void Drop(size_t index) {
    madvise(PieceStart(index), PieceLength(index), MADV_DONTNEED);
    mprotect(PieceStart(index), PieceLength(index), PROT_NONE);
}

void StopHandling() {
    sigaction(SIGSEGV, &g_window.previous, nullptr);
    g_window.handling = false;
}

// Opens the piece that was touched, dropping the oldest open one first when
// the window is full; the access is made again on return. Anything else is
// not the window's: the handler before it gets the access made again.
void OnFault(int, siginfo_t* info, void*) {
    Window& w = g_window;
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    const uintptr_t base = reinterpret_cast<uintptr_t>(w.base);
    if (!w.handling || at < base || at - base >= w.size) {
        StopHandling();
        return;
    }
    const size_t index = (at - base) / WriteWindow::kPiece;
    if (!IsOpen(index)) {
        if (w.count == WriteWindow::kOpenPieces) {
            Drop(w.open[w.next]);
            w.open[w.next] = index;
            w.next = (w.next + 1) % WriteWindow::kOpenPieces;
        } else {
            w.open[w.count++] = index;
        }
        if (mprotect(PieceStart(index), PieceLength(index), PROT_READ | PROT_WRITE) == 0) return;
    }
    // A piece that cannot be opened, or an open one that faults: the write
    // goes on without a window, or fails as it would have.
    if (mprotect(w.base, w.size, PROT_READ | PROT_WRITE) == 0) w.count = 0;
    StopHandling();
}

}  // namespace

WriteWindow::WriteWindow(unsigned char* data, size_t size) {
    if (data == nullptr || size == 0 || g_window.handling) return;
    g_window.base = data;
    g_window.size = size;
    g_window.count = 0;
    g_window.next = 0;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_sigaction = OnFault;
    act.sa_flags = SA_SIGINFO;
    sigemptyset(&act.sa_mask);
    if (sigaction(SIGSEGV, &act, &g_window.previous) != 0) return;
    g_window.handling = true;
    if (mprotect(data, size, PROT_NONE) != 0) {
        StopHandling();
        return;
    }
    active_ = true;
}

WriteWindow::~WriteWindow() {
    if (!active_) return;
    // Accessible first, so that no access after the handler goes faults.
    mprotect(g_window.base, g_window.size, PROT_READ | PROT_WRITE);
    madvise(g_window.base, g_window.size, MADV_DONTNEED);
    if (g_window.handling) StopHandling();
    g_window.count = 0;
}

}  // namespace lexo_tool
