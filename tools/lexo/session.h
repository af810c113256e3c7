// The tool as a host of the component: one host instance, the interface
// table, and the handles it opens, each closed by its owner's destructor.
#ifndef LEXO_TOOL_SESSION_H
#define LEXO_TOOL_SESSION_H

#include <lexo/lexo.h>

#include <string>

namespace lexo_tool {

inline bool Failed(ResultCode rc) { return (rc & 0x80000000u) != 0; }
inline bool Succeeded(ResultCode rc) { return (rc & 0x80000000u) == 0; }

// One per run of the tool, created by main() before any command runs.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static Session& Get();
    const LexoInterface& lx() const { return *table_; }
    HostInstance instance() const { return instance_; }
    // Blocks still live in the instance's heap; 0 once every handle is closed.
    uint32_t LiveBlocks() const;

private:
    HostInstance instance_{};
    const LexoInterface* table_ = nullptr;
    bool open_ = false;
};

inline const LexoInterface& Lx() { return Session::Get().lx(); }

// The component's own text for a code (slot 0).
std::string CodeText(ResultCode rc);
// Throws ToolError(file, "what: text") when rc is a failure; what may be
// empty.
void Check(ResultCode rc, const std::string& file, const std::string& what = std::string());

// An open dictionary handle, closed on destruction (the dictionary must no
// longer be registered with a manager by then).
class DctHandle {
public:
    DctHandle() = default;
    explicit DctHandle(SafeHandle h) : handle_(h), open_(true) {}
    ~DctHandle();
    DctHandle(DctHandle&& other) noexcept;
    DctHandle& operator=(DctHandle&& other) noexcept;
    DctHandle(const DctHandle&) = delete;
    DctHandle& operator=(const DctHandle&) = delete;

    SafeHandle get() const { return handle_; }
    bool open() const { return open_; }
    // Closes now and reports a failure (the destructor ignores it).
    ResultCode Close();

private:
    SafeHandle handle_{};
    bool open_ = false;
};

// An open iterator, closed on destruction.
class IterHandle {
public:
    explicit IterHandle(SafeHandle dct, const std::string& file);
    ~IterHandle();
    IterHandle(const IterHandle&) = delete;
    IterHandle& operator=(const IterHandle&) = delete;
    SafeHandle get() const { return handle_; }

private:
    SafeHandle handle_{};
};

// A lookup result, given back to the dictionary that produced it.
class EntryArray {
public:
    EntryArray() = default;
    ~EntryArray();
    EntryArray(const EntryArray&) = delete;
    EntryArray& operator=(const EntryArray&) = delete;
    void Reset(SafeHandle owner, DctEntry* entries, uint32_t count);
    const DctEntry* data() const { return entries_; }
    uint32_t size() const { return count_; }

private:
    SafeHandle owner_{};
    DctEntry* entries_ = nullptr;
    uint32_t count_ = 0;
};

}  // namespace lexo_tool

#endif
