// Progress of a long job on standard error: shown only when standard error
// is a terminal and the job has run for more than a second, redrawn a few
// times a second, and erased when the job ends. Never throws.
#ifndef LEXO_TOOL_PROGRESS_H
#define LEXO_TOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace lexo_tool {

class Progress {
public:
    // total 0: unknown, only the amount done is shown.
    Progress(std::string label, uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(uint64_t done) noexcept;
    // Names the next stage ("writing the image"), shown from now on.
    void Stage(const std::string& label, uint64_t total) noexcept;
    void Finish() noexcept;

private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    uint64_t total_;
    bool enabled_;
    bool shown_ = false;
    unsigned calls_ = 0;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    void Draw(uint64_t done) noexcept;
};

}  // namespace lexo_tool

#endif
