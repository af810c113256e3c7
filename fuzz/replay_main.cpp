// A main for the fuzz targets where libFuzzer is not at hand (the big-endian
// cross build, run under emulation): runs the target once on every file
// named on the command line, or in a directory named there.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void RunFile(const std::filesystem::path& path, size_t* count) {
    if (path.filename().string().rfind("README", 0) == 0) return;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::fprintf(stderr, "%s\n", path.c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++*count;
}

}  // namespace

int main(int argc, char** argv) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file()) RunFile(e.path(), &count);
        } else {
            RunFile(p, &count);
        }
    }
    std::printf("%zu inputs ran clean\n", count);
    return count > 0 ? 0 : 1;
}
