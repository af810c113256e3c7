/*
 * Draws a one-line progress display that overwrites itself on standard error. Update and Stage
 * pass the amount to Draw once the job has run long enough, and Update also spaces its redraws.
 * Finish, which the destructor calls too, erases the line and turns the display off for good.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace lexo_tool {

namespace {

constexpr auto kDelay = std::chrono::seconds(1);
constexpr auto kRedraw = std::chrono::milliseconds(200);

void FormatAmount(char* buf, size_t size, uint64_t bytes) {
    if (bytes >= (1u << 20))
        snprintf(buf, size, "%.1f MB", static_cast<double>(bytes) / (1u << 20));
    else
        snprintf(buf, size, "%.0f KB", static_cast<double>(bytes) / 1024);
}

}  // namespace

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), enabled_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

Progress::~Progress() { Finish(); }

void Progress::Update(uint64_t done) noexcept {
    if (!enabled_) return;
    // Reading the clock on every call would cost more than the work.
    if ((++calls_ & 63) != 0 && done != total_) return;
    // Reached on one call in 64, or when the amount done equals the total.
    auto now = Clock::now();
    if (now - start_ < kDelay) return;
    // lastDraw_ says nothing until a line has been shown, so shown_ is tested first.
    if (shown_ && now - lastDraw_ < kRedraw) return;
    lastDraw_ = now;
    Draw(done);
}

void Progress::Stage(const std::string& label, uint64_t total) noexcept {
    try {
        // Copying the string can throw, which noexcept would turn into termination; the display is
        // not worth that.
        label_ = label;
    } catch (...) {
    }
    total_ = total;
    if (enabled_ && Clock::now() - start_ >= kDelay) Draw(0);
}

void Progress::Draw(uint64_t done) noexcept {
    char amount[32], whole[32];
    FormatAmount(amount, sizeof amount, done);
    if (total_ != 0) {
        FormatAmount(whole, sizeof whole, total_);
        unsigned percent = static_cast<unsigned>(done * 100 / total_);
        fprintf(stderr, "\r\033[Klexo: %s: %3u%% (%s of %s)", label_.c_str(), percent, amount, whole);
    } else if (done != 0) {
        fprintf(stderr, "\r\033[Klexo: %s: %s", label_.c_str(), amount);
    } else {
        fprintf(stderr, "\r\033[Klexo: %s...", label_.c_str());
    }
    fflush(stderr);
    shown_ = true;
}

void Progress::Finish() noexcept {
    if (shown_) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
        shown_ = false;
    }
    enabled_ = false;
}

}  // namespace lexo_tool
