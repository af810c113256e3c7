/*
 * Packs the layout record of one key into bytes and reads it back. Encode and Decode must walk the
 * same fields in the same order, since nothing in the bytes names a field; only the flag bytes
 * tell which optional parts follow. Decode reads through Reader, which holds the position and
 * refuses to go past the end. A separate helper builds the fixed-size Model block.
 */
#include "pls_layout.h"

#include <cstring>

namespace lexo_tool {

namespace {

// Decode refuses any other number, so a change to the field order or the flag bits needs a new
// one.
constexpr unsigned char kVersion = 1;

// These bits are stored in the record, so their values must stay as they are; Decode refuses bits
// outside the set.
enum : unsigned char {
    kHasId = 1,
    kHasRole = 2,
    kHasRoleNamespaces = 4,
};
enum : unsigned char {
    kItemAlias = 1,
    kItemPreferGiven = 2,
    kItemPrefer = 4,
    kItemAlphabet = 8,
};

// Seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
// The loop tests at its end so that zero still writes one byte.
void PutNumber(std::string* out, uint64_t v) {
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v != 0) b |= 0x80;
        out->push_back(static_cast<char>(b));
    } while (v != 0);
}

void PutString(std::string* out, const std::string& s) {
    PutNumber(out, s.size());
    *out += s;
}

// Each read checks the end first and returns false when the data runs out. A failed read may
// already have moved the position, so the caller gives up at the first false.
class Reader {
public:
    Reader(const unsigned char* data, size_t size) : p_(data), end_(data + size) {}
    bool Byte(unsigned char* b) {
        if (p_ == end_) return false;
        *b = *p_++;
        return true;
    }
    bool Number(uint64_t* v) {
        *v = 0;
        // Shifts 0 to 63 allow ten bytes, enough for 64 bits; a tenth byte that announces yet
        // another is refused.
        for (int shift = 0; shift < 64; shift += 7) {
            unsigned char b;
            if (!Byte(&b)) return false;
            *v |= static_cast<uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool U32(uint32_t* v) {
        uint64_t n;
        if (!Number(&n) || n > UINT32_MAX) return false;
        *v = static_cast<uint32_t>(n);
        return true;
    }
    bool String(std::string* s) {
        uint64_t n;
        // The length is compared with the bytes left, not added to the pointer, so a huge value
        // cannot overflow it.
        if (!Number(&n) || n > static_cast<uint64_t>(end_ - p_)) return false;
        s->assign(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
        p_ += n;
        return true;
    }
    bool AtEnd() const { return p_ == end_; }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

}  // namespace

// A layout with ordinal 1, grapheme index 0, no id or role and a single plain alias gives 01 01 00
// 00 01 01: version, ordinal, index, flags, item count, item flags.
std::string PlsLayout_Encode(const PlsLayout& layout) {
    std::string out;
    out.push_back(static_cast<char>(kVersion));
    PutNumber(&out, layout.ordinal);
    PutNumber(&out, layout.graphemeIndex);
    // Decode refuses namespaces without a role and a namespace count of zero, so neither is
    // written.
    const bool namespaces = layout.hasRole && !layout.roleNamespaces.empty();
    unsigned char flags = (layout.hasId ? kHasId : 0) | (layout.hasRole ? kHasRole : 0) |
                          (namespaces ? kHasRoleNamespaces : 0);
    out.push_back(static_cast<char>(flags));
    if (layout.hasId) PutString(&out, layout.id);
    if (layout.hasRole) PutString(&out, layout.role);
    if (namespaces) {
        PutNumber(&out, layout.roleNamespaces.size());
        for (const auto& [prefix, uri] : layout.roleNamespaces) {
            PutString(&out, prefix);
            PutString(&out, uri);
        }
    }
    PutNumber(&out, layout.items.size());
    for (const PlsItem& item : layout.items) {
        // An item must not set both alias and alphabetGiven, because Decode refuses that pair.
        unsigned char f = (item.alias ? kItemAlias : 0) | (item.preferGiven ? kItemPreferGiven : 0) |
                          (item.prefer ? kItemPrefer : 0) | (item.alphabetGiven ? kItemAlphabet : 0);
        out.push_back(static_cast<char>(f));
        if (item.alphabetGiven) PutString(&out, item.alphabet);
    }
    return out;
}

// On false, out may be partly filled.
bool PlsLayout_Decode(const unsigned char* data, size_t size, PlsLayout* out) {
    Reader r(data, size);
    unsigned char version, flags;
    *out = PlsLayout();
    if (!r.Byte(&version) || version != kVersion) return false;
    if (!r.U32(&out->ordinal) || !r.U32(&out->graphemeIndex) || !r.Byte(&flags)) return false;
    if ((flags & ~(kHasId | kHasRole | kHasRoleNamespaces)) || (flags & (kHasRole | kHasRoleNamespaces)) == kHasRoleNamespaces)
        return false;
    out->hasId = (flags & kHasId) != 0;
    out->hasRole = (flags & kHasRole) != 0;
    if (out->hasId && !r.String(&out->id)) return false;
    if (out->hasRole && !r.String(&out->role)) return false;
    uint64_t count;
    if (flags & kHasRoleNamespaces) {
        // Every pair takes at least two bytes.
        if (!r.Number(&count) || count == 0 || count > size / 2) return false;
        // The check above bounds this allocation by the record's size before any pair is read.
        out->roleNamespaces.resize(static_cast<size_t>(count));
        for (auto& [prefix, uri] : out->roleNamespaces)
            if (!r.String(&prefix) || !r.String(&uri)) return false;
    }
    // Every item takes at least one byte: a count beyond the rest is damage.
    if (!r.Number(&count) || count > size) return false;
    out->items.resize(static_cast<size_t>(count));
    for (PlsItem& item : out->items) {
        unsigned char f;
        if (!r.Byte(&f) || (f & ~(kItemAlias | kItemPreferGiven | kItemPrefer | kItemAlphabet))) return false;
        item.alias = (f & kItemAlias) != 0;
        item.preferGiven = (f & kItemPreferGiven) != 0;
        item.prefer = (f & kItemPrefer) != 0;
        item.alphabetGiven = (f & kItemAlphabet) != 0;
        if (item.alias && item.alphabetGiven) return false;
        if (item.alphabetGiven && !r.String(&item.alphabet)) return false;
    }
    // Bytes left over after the last item also make the record invalid.
    return r.AtEnd();
}

// The name "en" gives e, n, a zero byte and 126 spaces.
void PlsLayout_ModelBlock(const std::string& name, unsigned char block[129]) {
    memset(block, ' ', 129);
    memcpy(block, name.data(), name.size() < 128 ? name.size() : 128);
    // A name of 128 bytes puts its zero at index 128, the last byte of the block.
    if (name.size() < 129) block[name.size()] = 0;
}

}  // namespace lexo_tool
