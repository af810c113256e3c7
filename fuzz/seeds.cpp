// Writes seed corpora of the fuzz targets with the component itself:
// images of a few dictionaries in every form DctWriteBinary makes (and their
// inner layers alone), and texts as DctWriteStream writes them, next to a
// handful of hand-written texts that use what the writer never writes.
//
//   fuzz_seeds DIR   writes DIR/image_readonly, DIR/image_editable,
//                    DIR/text and DIR/probes
#include "fuzz_host.h"

#include "binary/image_format.h"

#include <filesystem>
#include <fstream>

using namespace fuzzhost;
namespace fs = std::filesystem;

namespace {

fs::path g_root;

void Save(const char* target, const std::string& name, const void* data, size_t size) {
    fs::create_directories(g_root / target);
    std::ofstream out(g_root / target / name, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

void SaveImage(const std::string& name, const Bytes& image) {
    for (const char* target : {"image_readonly", "image_editable", "probes"}) Save(target, name, image.data(), image.size());
}

// A text seed: no piece schedule (1024-byte pieces), one with a schedule of
// short pieces after a first piece long enough for the byte-order probe,
// and one whose read meets a failing allocation.
void SaveText(const std::string& name, const std::string& text) {
    std::string plain = std::string(1, '\0') + text;
    Save("text", name, plain.data(), plain.size());
    std::string pieces = std::string("\x03\x05\x01\x83", 4) + text;
    Save("text", name + "-pieces", pieces.data(), pieces.size());
    std::string failing = std::string("\x08\x06", 2) + text;
    Save("text", name + "-failing", failing.data(), failing.size());
}

std::string Utf16(const std::string& ascii, bool little, bool mark) {
    std::string out;
    if (mark) out += little ? "\xFF\xFE" : "\xFE\xFF";
    for (unsigned char c : ascii) {
        out += little ? char(c) : '\0';
        out += little ? '\0' : char(c);
    }
    return out;
}

struct Builder {
    SafeHandle dct{};
    Builder() { Check(T()->DctOpen(Instance(), nullptr, 0, nullptr, nullptr, &dct), "DctOpen"); }
    ~Builder() { T()->DctClose(dct); }
    void Add(const Wide& key, uint32_t content, uint32_t repr, const std::string& data, const char* language = nullptr,
             const unsigned char* model = nullptr, const char* engine = nullptr, int32_t pos = 0) {
        DctEntry e{content, repr, pos, language, model, engine, data.data(), uint32_t(data.size())};
        Check(T()->DctAdd(dct, reinterpret_cast<const LexoWChar*>(key.c_str()), &e, 1), "DctAdd");
    }
    void Info(const char16_t* name, const char16_t* description, const char16_t* extra) {
        DctInfo info{reinterpret_cast<const LexoWChar*>(name), reinterpret_cast<const LexoWChar*>(description),
                     reinterpret_cast<const LexoWChar*>(extra), 0, 0, 0};
        Check(T()->DctSetInfo(dct, &info), "DctSetInfo");
    }
};

std::string Sz(const std::string& s) { return s + std::string(1, '\0'); }
std::string Wsz(const Wide& w) {
    std::string out(reinterpret_cast<const char*>(w.c_str()), 2 * (w.size() + 1));
    return out;
}

void WriteForms(const std::string& name, SafeHandle dct) {
    struct Form {
        const char* suffix;
        uint32_t flags;
    } forms[] = {
        {"", 0},
        {"-scrambled", LEXO_WRITE_SCRAMBLE},
        {"-char4", LEXO_WRITE_CHAR4},
        {"-other-order", HostLittle() ? LEXO_WRITE_BIG_ENDIAN : LEXO_WRITE_LITTLE_ENDIAN},
    };
    for (const Form& f : forms) {
        Bytes image;
        if (!WriteImage(dct, f.flags, &image)) continue;
        SaveImage(name + f.suffix, image);
        if (f.flags == 0 || f.flags == LEXO_WRITE_SCRAMBLE) {
            // The layers inside the container, alone: an envelope, or the
            // dictionary data.
            const uint32_t inner = ImageReader_Native(image.data(), image.size()).U32(32 + ENVELOPE_LENGTH);
            Bytes bare(image.begin() + 32, image.begin() + 32 + std::min<size_t>(inner, image.size() - 32));
            SaveImage(name + f.suffix + "-bare", bare);
        }
    }
    for (int32_t format : {LEXO_TEXT_UTF8, HostUtf16()}) {
        std::string text;
        if (WriteText(dct, format, &text)) SaveText(name + (format == LEXO_TEXT_UTF8 ? "-utf8.txt" : "-utf16.txt"), text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    g_root = argv[1];

    {
        Builder b;
        WriteForms("empty", b.dct);
    }
    {
        // Two keys, one with two values.
        Builder b;
        b.Info(u"D", nullptr, nullptr);
        b.Add(u"a", LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Sz("x"));
        b.Add(u"b", LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Sz("y"));
        b.Add(u"b", LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Sz("zz"));
        WriteForms("small", b.dct);
    }
    {
        // Every content type, wide values, attributes and header strings.
        Builder b;
        b.Info(u"All kinds", u"with a description", u"and extra");
        unsigned char model[128];
        std::memset(model, ' ', sizeof model);
        std::memcpy(model, "model-1", 8);
        b.Add(u"hello", LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, std::string("h e l o\0h @ l o\0\0", 18), "en-US",
              model, "engine", -1);
        b.Add(u"hello", LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, Wsz(u"Hello \u00E9\u4E16"), "en-US");
        b.Add(u"two words", LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Sz("quoted \"and\" back\\slash"));
        b.Add(u"\u00FCber", LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Sz("\xC3\xBC"), "de");
        b.Add(u"bin", LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, std::string("\x00\x01\x02\xFF", 4));
        b.Add(u"units", LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_BINARY, std::string(40, '\x5A'), nullptr, nullptr, "e2", 7);
        b.Add(u"units", LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_BINARY, std::string(3, '\x01'), nullptr, nullptr, "e2", 7);
        WriteForms("kinds", b.dct);
    }
    {
        // No binary data: its images also exist in the other byte order.
        Builder b;
        for (int i = 0; i < 40; ++i) {
            Wide key = u"k" + Wide(1, char16_t(u'a' + i % 26)) + Wide(size_t(i / 26 + 1), u'z');
            b.Add(key, LEXO_CONTENT_ORTHOGRAPHIC, i % 2 ? LEXO_REPR_WSZ_STRING : LEXO_REPR_SZ_STRING,
                  i % 2 ? Wsz(u"w" + key) : Sz("v"), i % 3 ? "fr" : nullptr);
        }
        WriteForms("many", b.dct);
    }

    // Texts the writer does not write: byte-order marks, layout with a lone
    // data section, blank lines, CRs, quotes, continuation lines, keys it
    // never writes.
    const std::string lone =
        "[Header]\nName = lone\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_SZ_STRING\n"
        "[Data]\na\tone\n  b   \"two  words\"\n\"c d\"\t\"\\\"q\\\" \\\\\"\n[SubHeader]\nignored\n";
    SaveText("lone.txt", lone);
    const std::string sections =
        "\xEF\xBB\xBF[Header]\r\n\r\nName=N\r\nDescription =  d e s c \r\nPOS = 3\r\nNbrSubDct = 2\r\n"
        "[SubHeader]\r\nLanguage = en\r\nModel = m\r\nEngine = e\r\nContent = LEXO_CONTENT_BROAD_NARROWS\r\n"
        "Representation = LEXO_REPR_SZZ_STRING\r\n\r\n[Data]\r\nw1\t//a b//c\r\nw1\t//d\r\n\r\n"
        "[SubHeader]\r\nContent = LEXO_CONTENT_USERWORDS\r\nRepresentation = LEXO_REPR_BINARY\r\n[Data]\r\n"
        "bin\t00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 \\\r\n11 12\r\nb2\t0a1Bff\r\n"
        "[SubHeader]\r\nContent = LEXO_CONTENT_ORTHOGRAPHIC\r\nRepresentation = LEXO_REPR_WSZ_STRING\r\n[Data]\r\n"
        "wide\t\"a\tb\"\r\n";
    SaveText("sections.txt", sections);
    SaveText("header-only.txt", "[Header]\n");
    SaveText("utf16le-mark.txt", Utf16(lone, true, true));
    SaveText("utf16be-mark.txt", Utf16(lone, false, true));
    SaveText("utf16be.txt", Utf16(sections.substr(3), false, false));
    return 0;
}
