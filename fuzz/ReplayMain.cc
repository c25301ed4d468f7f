// A stand-in for libFuzzer's main, so that the harnesses also build with the
// suite's compiler and run as bounded tests: each input file (or every file in a
// given directory) is run once as it is and then in a number of deterministic
// variants (bits flipped, bytes overwritten, cut, a piece repeated or dropped).
//   <harness> [-mutations=N] <file or directory>...
// Exits 0 when every run returned; a finding stops the process (sanitizer report or
// trap) as under libFuzzer. The variants are the same on every run.

#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool readFile(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return false;
    out.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(fp);
    return true;
}

void collect(const std::string& path, std::vector<std::string>& files)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.')
            names.push_back(path + "/" + e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    files.insert(files.end(), names.begin(), names.end());
}

/// xorshift64: the same variants on every run.
uint64_t next(uint64_t& s)
{
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

std::vector<uint8_t> variant(const std::vector<uint8_t>& in, uint64_t& s)
{
    std::vector<uint8_t> out = in;
    const int edits = 1 + static_cast<int>(next(s) % 4);
    for (int e = 0; e < edits; ++e) {
        const size_t n = out.size();
        const size_t at = n ? next(s) % n : 0;
        switch (next(s) % 6) {
        case 0: // flip a bit
            if (n)
                out[at] ^= static_cast<uint8_t>(1u << (next(s) % 8));
            break;
        case 1: // an interesting byte
            if (n) {
                static const uint8_t bytes[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, '"', ',', '(', ')', '=', '<', '>'};
                out[at] = bytes[next(s) % sizeof bytes];
            }
            break;
        case 2: // cut the tail
            out.resize(at);
            break;
        case 3: // drop a piece
            if (n)
                out.erase(out.begin() + static_cast<long>(at),
                          out.begin() + static_cast<long>(std::min(n, at + 1 + next(s) % 16)));
            break;
        case 4: { // repeat a piece
            const size_t len = n ? std::min(n - at, static_cast<size_t>(1 + next(s) % 64)) : 0;
            std::vector<uint8_t> piece(out.begin() + static_cast<long>(at),
                                       out.begin() + static_cast<long>(at + len));
            out.insert(out.begin() + static_cast<long>(at), piece.begin(), piece.end());
            break;
        }
        default: // a 32-bit field set to an extreme
            if (n >= 4) {
                static const uint32_t words[] = {0u, 1u, 3u, 4u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x100001u};
                const uint32_t w = words[next(s) % (sizeof words / sizeof words[0])];
                std::memcpy(out.data() + std::min(at, n - 4), &w, 4);
            }
            break;
        }
    }
    return out;
}

void run(const std::vector<uint8_t>& input)
{
    // An exact-size block, so that a read past the input is seen.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(input.size() ? input.size() : 1));
    if (!block)
        std::abort();
    if (!input.empty())
        std::memcpy(block, input.data(), input.size());
    LLVMFuzzerTestOneInput(block, input.size());
    std::free(block);
}

} // namespace

int main(int argc, char** argv)
{
    // The harnesses send the C streams to /dev/null; the summary goes to a copy of
    // the standard output taken before.
    const int out = dup(1);
    FILE* report = out >= 0 ? fdopen(out, "w") : nullptr;
    long mutations = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-mutations=", 11) == 0)
            mutations = std::strtol(argv[i] + 11, nullptr, 10);
        else
            collect(argv[i], files);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [-mutations=N] <file or directory>...: no input found\n", argv[0]);
        return 2;
    }
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    size_t runs = 0;
    std::vector<uint8_t> input;
    for (const std::string& f : files) {
        if (!readFile(f, input)) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], f.c_str());
            return 2;
        }
        run(input);
        ++runs;
        for (long m = 0; m < mutations; ++m, ++runs)
            run(variant(input, seed));
    }
    if (report) {
        std::fprintf(report, "%s: %zu inputs, %zu runs\n", argv[0], files.size(), runs);
        std::fclose(report);
    }
    return 0;
}
