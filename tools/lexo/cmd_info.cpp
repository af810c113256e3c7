// lexo info: what a dictionary holds.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "args.h"
#include "commands.h"
#include "describe.h"
#include "dict_source.h"
#include "session.h"
#include "text_io.h"
#include "tool_error.h"
#include "unicode.h"

namespace lexo_tool {

const char kInfoHelp[] =
    "usage: lexo info DICT\n"
    "\n"
    "Describes a dictionary (a text or an image): its name, description and\n"
    "extra info, its key and entry counts, whether it came in an envelope, and\n"
    "each sub-dictionary with its attributes and counts. For an image also its\n"
    "layers, format version, byte order and character width, and each\n"
    "sub-dictionary's key encoding, as the image's bytes state them. Images\n"
    "written for other hosts are described from their bytes alone.\n";

namespace {

// One sub-dictionary in a form common to both sources: WalkSubDcts fills it from a walk,
// ImageSubDcts from a parsed image, and RunInfo prints either without asking which, apart from the
// image pointer.
struct SubSummary {
    uint32_t content = 0;
    // Stays false when a walk meets no entry for the sub-dictionary, since only entries carry the
    // representation there; RunInfo then prints "(no entries)" in its place.
    bool representationKnown = false;
    uint32_t representation = 0;
    int32_t pos = 0;
    // These flags keep an absent attribute apart from one that is present but empty, which the
    // string members alone could not do.
    bool hasLanguage = false, hasModel = false, hasEngine = false;
    std::string language, engine;
    // Every copy and comparison of a model uses exactly 128 bytes, so this size and those calls
    // must change together. Meaningful only when hasModel is set.
    unsigned char model[128] = {};
    uint64_t keys = 0, entries = 0;
    // Not owned: points into the ImageModel given to ImageSubDcts, and stays null for a walked
    // dictionary.
    const ImageSubDct* image = nullptr;
};

// Pads so that values start at column 18: "file:" takes 5 characters and gets 13 spaces, while
// "sub-dictionaries:" takes 17 and gets one. A longer label still gets a single space, but its
// value no longer lines up.
std::string Field(const char* name, const std::string& value) {
    std::string out = name;
    out += ":";
    out.append(out.size() < 18 ? 18 - out.size() : 1, ' ');
    return out + value + "\n";
}

// The longest result is "0x" plus 16 digits and the terminator, 19 bytes, so the buffer cannot
// truncate it.
std::string Hex(uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%" PRIX64, v);
    return buf;
}

// Compares content, position, language, engine and model, but not the representation, which the
// listed descriptors do not supply. A null attribute matches only an absent one, never an empty
// string.
bool SameAttributes(const SubSummary& s, const DctEntry& e) {
    auto sameString = [](bool has, const std::string& a, const char* b) {
        return has == (b != nullptr) && (!has || a == b);
    };
    bool sameModel = s.hasModel == (e.Model != nullptr) && (!s.hasModel || std::memcmp(s.model, e.Model, 128) == 0);
    return s.content == e.Content && s.pos == e.Pos && sameString(s.hasLanguage, s.language, e.Language) &&
           sameString(s.hasEngine, s.engine, e.Engine) && sameModel;
}

// The sub-dictionaries of an opened dictionary, with counts from a walk
// over its entries: the component lists sub-dictionaries without counts or
// representation, and its iterator enters them in list order, passing over
// those without keys.
std::vector<SubSummary> WalkSubDcts(const DictSource& source) {
    SafeHandle dct = source.handle();
    SubDctDesc* descs = nullptr;
    uint32_t count = 0;
    Check(Lx().DctGetSubDcts(dct, &descs, &count), source.path(), "cannot list the sub-dictionaries");
    std::vector<SubSummary> subs(count);
    for (uint32_t i = 0; i < count; ++i) {
        SubSummary& s = subs[i];
        s.content = descs[i].Content;
        s.pos = descs[i].Pos;
        if (descs[i].Language != nullptr) {
            s.hasLanguage = true;
            s.language = descs[i].Language;
        }
        if (descs[i].Engine != nullptr) {
            s.hasEngine = true;
            s.engine = descs[i].Engine;
        }
        if (descs[i].Model != nullptr) {
            s.hasModel = true;
            std::memcpy(s.model, descs[i].Model, 128);
        }
    }
    // The list can be released here because the loop above has copied strings and model bytes into
    // subs; descs must not be read after this.
    Lx().DctFreeSubDcts(dct, descs, count);

    IterHandle iter(dct, source.path());
    // SIZE_MAX marks that no sub-dictionary has been entered yet, so the first key selects one
    // even if newSub is not set.
    size_t current = SIZE_MAX;  // index in subs of the sub-dictionary being walked
    bool mismatch = false;
    for (;;) {
        uint32_t ended = 0;
        Check(Lx().DctIterAtEnd(iter.get(), &ended), source.path(), "cannot walk the dictionary");
        if (ended) break;
        const LexoWChar* key = nullptr;
        const DctEntry* entries = nullptr;
        uint32_t n = 0, newSub = 0;
        Check(Lx().DctIterGet(iter.get(), &key, &entries, &n, &newSub), source.path(), "cannot walk the dictionary");
        if (newSub || current == SIZE_MAX) {
            // The search only moves forward, so skipped sub-dictionaries keep zero counts. With a
            // list A, B, C where B has no keys, leaving A tries index 1, finds B's attributes
            // differ from the entry's, and settles on 2. A key without entries offers nothing to
            // compare, so the next index is taken as it is.
            size_t next = current == SIZE_MAX ? 0 : current + 1;
            while (next < subs.size() && n > 0 && !SameAttributes(subs[next], entries[0])) ++next;
            // The walk entered a sub-dictionary that no remaining list element matches, so the
            // counts could not be assigned; the error is thrown after the loop.
            if (next >= subs.size()) {
                mismatch = true;
                break;
            }
            current = next;
        }
        SubSummary& s = subs[current];
        // Each step of the iterator is one key with its n entries: two keys holding 2 and 3
        // entries give keys 2, entries 5.
        s.keys += 1;
        s.entries += n;
        // The first entry seen decides the representation for the whole sub-dictionary; later ones
        // are not compared with it.
        if (n > 0 && !s.representationKnown) {
            s.representationKnown = true;
            s.representation = entries[0].Representation;
        }
        Check(Lx().DctIterNext(iter.get()), source.path(), "cannot walk the dictionary");
    }
    if (mismatch) throw ToolError(source.path(), "the dictionary's walk does not match its list of sub-dictionaries");
    return subs;
}

// Takes the counts and representation straight from the model, with no walk, so it also serves
// images that were not opened.
std::vector<SubSummary> ImageSubDcts(const ImageModel& model) {
    std::vector<SubSummary> subs;
    for (const ImageSubDct& i : model.subDcts) {
        SubSummary s;
        s.content = i.content;
        s.representationKnown = true;
        s.representation = i.representation;
        s.pos = i.pos;
        s.hasLanguage = i.hasLanguage;
        s.language = i.language;
        s.hasEngine = i.hasEngine;
        s.engine = i.engine;
        s.hasModel = i.hasModel;
        if (i.hasModel) std::memcpy(s.model, i.model.data(), 128);
        s.keys = i.keyCount;
        s.entries = i.entryCount;
        // The loop variable must remain a reference: this address has to be that of the element in
        // model.subDcts, not of a loop-local copy. The model must therefore outlive the result,
        // with its vector unchanged.
        s.image = &i;
        subs.push_back(s);
    }
    return subs;
}

std::string StringOrNone(const std::u16string& s) { return s.empty() ? "(none)" : QuoteWide(s); }

}  // namespace

// Gathers the whole description in one string and prints it last, so an exception on the way, such
// as the mismatch in WalkSubDcts, leaves no partial description. File facts come first, then the
// header, then the sub-dictionaries. The source lives until the end, which keeps the image
// pointers in subs valid.
int RunInfo(const Argv& argv) {
    Args args("info", {}, argv);
    args.ExpectPositional(1, 1, "DICT");
    const std::string path = args.positional()[0];
    std::unique_ptr<DictSource> source = DictSource::Open(path, true);
    const bool image = source->kind() == FileKind::Image;
    const ImageLayers& layers = source->layers();

    std::string out = Field("file", path);
    if (image) {
        out += Field("kind", "binary image, " + std::to_string(source->fileSize()) + " bytes");
        out += Field("container", layers.container ? "type 64, block size " + std::to_string(layers.containerSize) +
                                                         (layers.containerSwapped ? ", other byte order" : "")
                                                   : std::string("none"));
        out += Field("format", "version " + std::to_string(layers.formatVersion) + ", " +
                                   (layers.bigEndian ? "big-endian" : "little-endian") + ", " +
                                   std::to_string(layers.charWidth) + "-byte characters" +
                                   (layers.native ? "" : " (for other hosts)"));
        out += Field("data", std::to_string(layers.dataSize) + " bytes at offset " + Hex(layers.dataOffset));
    } else {
        out += Field("kind", std::string("text, ") + TextFormatName(source->textFormat()));
    }

    std::vector<SubSummary> subs;
    // An opened dictionary gives its header through the component; otherwise the same fields are
    // read from the parsed model, so both branches must keep the same labels and order.
    if (source->opened()) {
        DctInfo info{};
        Check(Lx().DctGetInfo(source->handle(), &info), path, "cannot read the header");
        out += Field("name", WideText(info.Name));
        out += Field("description", WideText(info.Description));
        out += Field("extra info", WideText(info.ExtraInfo));
        out += Field("enveloped", info.Enveloped ? (layers.scrambled ? "yes (scrambled)" : "yes") : "no");
        out += Field("keys", std::to_string(info.KeyCount));
        out += Field("entries", std::to_string(info.EntryCount));
        // Comes after the last use of info, whose strings have already been turned into text in
        // out.
        Lx().DctFreeInfo(source->handle(), &info);
        // Only text needs the walk; an image already has its counts in the model, even when it is
        // opened.
        subs = image ? ImageSubDcts(source->model()) : WalkSubDcts(*source);
    } else {
        const ImageModel& m = source->model();
        out += Field("name", StringOrNone(m.name));
        out += Field("description", StringOrNone(m.description));
        out += Field("extra info", StringOrNone(m.extraInfo));
        out += Field("enveloped", layers.enveloped ? (layers.scrambled ? "yes (scrambled)" : "yes") : "no");
        out += Field("keys", std::to_string(m.keyCount));
        out += Field("entries", std::to_string(m.entryCount));
        subs = ImageSubDcts(m);
    }

    // Counts sub-dictionaries without keys too, since both builders keep them in the list.
    out += Field("sub-dictionaries", std::to_string(subs.size()));
    for (size_t i = 0; i < subs.size(); ++i) {
        const SubSummary& s = subs[i];
        out += "  [" + std::to_string(i) + "] " + ContentText(s.content) + " / " +
               (s.representationKnown ? RepresentationText(s.representation) : std::string("(no entries)")) + "\n";
        // Absent attributes are passed as null rather than as empty values. The c_str pointers
        // refer to strings held in subs, so they stay valid throughout the call.
        out += "      " +
               AttributeText(s.pos, s.hasLanguage ? s.language.c_str() : nullptr, s.hasModel ? s.model : nullptr,
                             s.hasEngine ? s.engine.c_str() : nullptr) +
               "\n";
        out += "      keys " + std::to_string(s.keys) + ", entries " + std::to_string(s.entries) + "\n";
        // Key encoding and block position exist only for images, so a text's sub-dictionaries end
        // with the counts line.
        if (s.image != nullptr) {
            // Any value other than 0 or 1 is shown as big-endian.
            const char* encoding = s.image->keyEncoding == 0   ? "UTF-8 keys"
                                   : s.image->keyEncoding == 1 ? "wide keys, little-endian"
                                                               : "wide keys, big-endian";
            out += "      " + std::string(encoding) + ", block of " + std::to_string(s.image->blockSize) +
                   " bytes at offset " + Hex(s.image->offset) + "\n";
        }
    }
    Print(out);
    return EXIT_OK;
}

}  // namespace lexo_tool
