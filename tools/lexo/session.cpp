/*
 * Opens the component for the process and wraps its handles so that they close themselves. A
 * Session fetches the interface table, opens a host instance and registers itself in a global that
 * Get hands out, so it must exist before the wrappers are used and outlive them. Check turns
 * failed result codes into ToolError.
 */
#include "session.h"

#include "tool_error.h"

namespace lexo_tool {

namespace {
Session* g_session = nullptr;
}

Session::Session() {
    ResultCode rc = lexo_GetInterface(0, &table_);
    if (Failed(rc) || table_ == nullptr) throw ToolError("", "the component refused its interface table");
    rc = svcbase_InstanceOpen(&instance_);
    // The session is not registered yet, so the error text comes straight from the table.
    if (Failed(rc)) throw ToolError("", "cannot open a host instance: " + std::string(table_->ErrorGetString(rc, 0)));
    open_ = true;
    g_session = this;
}

Session::~Session() {
    if (g_session == this) g_session = nullptr;
    if (open_) svcbase_InstanceClose(instance_);
}

// Needs a live Session; there is no null check.
Session& Session::Get() { return *g_session; }

uint32_t Session::LiveBlocks() const { return svcbase_HeapLiveBlocks(instance_); }

std::string CodeText(ResultCode rc) {
    const char* text = Lx().ErrorGetString(rc, 0);
    return text != nullptr ? std::string(text) : std::string("error");
}

void Check(ResultCode rc, const std::string& file, const std::string& what) {
    if (Succeeded(rc)) return;
    throw ToolError(file, what.empty() ? CodeText(rc) : what + ": " + CodeText(rc));
}

DctHandle::~DctHandle() {
    // The result is dropped here; Close is for callers that need it.
    if (open_) Lx().DctClose(handle_);
}

DctHandle::DctHandle(DctHandle&& other) noexcept : handle_(other.handle_), open_(other.open_) {
    other.open_ = false;
}

DctHandle& DctHandle::operator=(DctHandle&& other) noexcept {
    if (this != &other) {
        if (open_) Lx().DctClose(handle_);
        handle_ = other.handle_;
        open_ = other.open_;
        other.open_ = false;
    }
    return *this;
}

ResultCode DctHandle::Close() {
    if (!open_) return LEXO_OK;
    // Cleared before the call, so the destructor does not close the handle again even if closing
    // fails.
    open_ = false;
    return Lx().DctClose(handle_);
}

IterHandle::IterHandle(SafeHandle dct, const std::string& file) {
    // If this throws, the destructor does not run, so no unopened iterator is closed.
    Check(Lx().DctIterOpen(Session::Get().instance(), dct, &handle_), file, "cannot walk the dictionary");
}

IterHandle::~IterHandle() { Lx().DctIterClose(handle_); }

EntryArray::~EntryArray() {
    if (count_ != 0) Lx().DctFreeData(owner_, entries_, count_);
}

void EntryArray::Reset(SafeHandle owner, DctEntry* entries, uint32_t count) {
    // The old entries go back through the owner they came with, before the fields are replaced.
    if (count_ != 0) Lx().DctFreeData(owner_, entries_, count_);
    owner_ = owner;
    entries_ = entries;
    count_ = count;
}

}  // namespace lexo_tool
