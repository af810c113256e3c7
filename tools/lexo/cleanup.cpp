#include "cleanup.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace lexo_tool {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A command writes one output at a time; a few slots leave room.
struct Slot {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};
Slot g_slots[4];

sigset_t EndingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals) sigaddset(&set, sig);
    return set;
}

void OnEndingSignal(int sig) {
    for (Slot& s : g_slots)
        if (s.used) unlink(s.path);
    // Die of the signal as if there had been no handler, so that the
    // parent sees what ended the run: the default action is restored and
    // the signal, blocked while this handler runs, arrives on return.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

void InstallHandler() {
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = OnEndingSignal;
    act.sa_mask = EndingSet();
    for (int sig : kEndingSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0) continue;
        // nohup and background jobs start with some of them ignored.
        if (old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &act, nullptr);
    }
}

}  // namespace

SignalBlock::SignalBlock() {
    sigset_t set = EndingSet();
    sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalBlock::~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

int Cleanup_Add(const char* path) {
    static std::once_flag installed;
    std::call_once(installed, InstallHandler);
    const size_t n = std::strlen(path);
    if (n >= PATH_MAX) return -1;
    for (int i = 0; i < static_cast<int>(sizeof g_slots / sizeof g_slots[0]); ++i) {
        Slot& s = g_slots[i];
        if (s.used) continue;
        std::memcpy(s.path, path, n + 1);
        // The path is complete before the handler may look at it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        s.used = 1;
        return i;
    }
    return -1;
}

void Cleanup_Remove(int slot) {
    if (slot < 0) return;
    g_slots[slot].used = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace lexo_tool
