// The input as a binary image, loaded into an editable dictionary: looked
// up, walked, written as an image (opened again, editable and read-only, it
// must hold the same) and as text (whatever text can hold must read back the
// same). Inputs whose layers declare more bytes than they have are skipped.
#include "fuzz_host.h"

using namespace fuzzhost;

namespace {

// An editable dictionary answers a lookup of every key it walks with the
// entries the walk showed for it, sub-dictionary by sub-dictionary.
void CheckLookups(SafeHandle dct, const Dump& d) {
    std::vector<Wide> keys;
    for (const KeyEntries& k : d.keys) keys.push_back(k.key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.size() > 256) keys.resize(256);
    for (const Wide& key : keys) {
        std::vector<std::string> walked;
        for (const KeyEntries& k : d.keys)
            if (k.key == key) walked.insert(walked.end(), k.data.begin(), k.data.end());
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        ResultCode rc = T()->DctLookup(dct, reinterpret_cast<const LexoWChar*>(key.c_str()), nullptr, &entries, &count);
        if (!Ok(rc)) Fail("a walked key is not found", rc);
        std::vector<std::string> found;
        for (uint32_t i = 0; i < count; ++i)
            found.emplace_back(static_cast<const char*>(entries[i].Data), entries[i].DataSize);
        Check(T()->DctFreeData(dct, entries, count), "DctFreeData");
        // A lookup hands out copies terminated as their representation
        // requires; the walk shows the stored data. Compare the stored part.
        if (found.size() != walked.size()) Fail("lookup and walk differ in the number of entries");
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].compare(0, walked[i].size(), walked[i]) != 0) Fail("lookup and walk differ in an entry");
    }
    for (const Wide& key : {Wide(u""), Wide(u"a"), Wide(u"\xFFFF")}) LookupAll(dct, key, nullptr);
}

// With one allocation failing (which one, and whether all after it fail
// too, the input's last byte says), opening and writing either fail with a
// code and leave nothing behind, or do exactly what they do without it.
void CheckUnderFailure(SafeHandle dct, const uint8_t* opened, const uint8_t* data, size_t size) {
    const uint32_t n = data[size - 1] % 40u;
    const bool repeat = (data[size - 1] & 0x40) != 0;
    for (uint32_t mode : {0u, uint32_t(LEXO_OPEN_READONLY)}) {
        // The buffer as the first open left it (an envelope is now open);
        // each open gets its own copy.
        Bytes plain(opened, opened + size), image(plain);
        SafeHandle reference{}, again{};
        if (!Ok(T()->DctOpen(Instance(), plain.data(), mode, nullptr, nullptr, &reference))) continue;
        Dump want = DumpOf(reference);
        Check(T()->DctClose(reference), "DctClose");
        ResultCode rc;
        {
            FailAfter failing(n, repeat);
            rc = T()->DctOpen(Instance(), image.data(), mode, nullptr, nullptr, &again);
        }
        if (!Ok(rc)) {
            if (again.Pointer != nullptr) Fail("a failed open left a handle");
            continue;
        }
        Dump got = DumpOf(again);
        if (want.complete) ExpectSame(want, got, "an open that met no failure it reported");
        Check(T()->DctClose(again), "DctClose");
    }
    Bytes want;
    if (!WriteImage(dct, 0, &want)) return;
    uint32_t capacity = uint32_t(want.size());
    Bytes got(want.size());
    ResultCode rc;
    {
        FailAfter failing(n, repeat);
        rc = T()->DctWriteBinary(dct, got.data(), &capacity, 0);
    }
    if (Ok(rc) && got != want) Fail("a write that met no failure it reported wrote other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LexoImageFacts facts{};
    if (!LayoutPasses(data, size, &facts)) return -1;
    LeakGuard leaks;
    Bytes image(data, data + size);
    SafeHandle dct{};
    if (!Ok(T()->DctOpen(Instance(), image.data(), 0, nullptr, nullptr, &dct))) {
        if (dct.Pointer != nullptr) Fail("a failed open left a handle");
        return 0;
    }
    // A loaded image may hold data its representation does not allow (the
    // loader takes the tags and values as they are); handing such an entry
    // out fails, which ends the walk.
    Dump d = DumpOf(dct);
    if (!d.complete && d.failure != LEXO_E_INVALID_ENTRY) Fail("the walk of a loaded dictionary failed", d.failure);
    if (d.complete) CheckLookups(dct, d);
    ListSubDcts(dct);
    CheckImageRoundTrip(dct, d);
    CheckTextRoundTrip(dct, d);
    CheckUnderFailure(dct, image.data(), data, size);
    Check(T()->DctClose(dct), "DctClose");
    return 0;
}
