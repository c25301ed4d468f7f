// Fuzz harness: the input as an image file. It is read as a Radiance RGBE file (the
// header with and without the optional information, then the pixels run-length
// encoded and flat) from an in-memory stream, and as a PNG file from a file in a
// fresh temporary directory.
//
// The pixel arrays are allocated from the sizes in the header, as a reader of such a
// file does; above kMaxPixels the harness allocates nothing and reads no pixels (a
// caller's own limit: the header alone bounds the size only to what an int counts).

#include "FuzzSupport.hh"

#include "Image.hh"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using Framework::Image;

namespace {

constexpr long kMaxPixels = 1L << 20;

std::string sTempDir;
std::string sPngPath;

void removeTempDir()
{
    if (!sPngPath.empty())
        unlink(sPngPath.c_str());
    if (!sTempDir.empty())
        rmdir(sTempDir.c_str());
}

/// Opens the bytes as a read-only stream; null for an empty input.
FILE* openBytes(std::vector<unsigned char>& bytes)
{
    return bytes.empty() ? nullptr : fmemopen(bytes.data(), bytes.size(), "rb");
}

/// Reads the header and then the pixels with `readPixels`; every pixel array is
/// exactly as large as the header's sizes ask for.
template <class ReadPixels>
void readRgbe(std::vector<unsigned char>& bytes, bool withInfo, ReadPixels readPixels)
{
    FILE* fp = openBytes(bytes);
    if (!fp)
        return;
    int width = -1;
    int height = -1;
    Image::rgbe_header_info info;
    if (Image::RGBE_ReadHeader(fp, &width, &height, withInfo ? &info : nullptr) == 0) {
        if (width < 0 || height < 0 || long(width) * height > INT_MAX / 3)
            __builtin_trap(); // a size that the header reader promises never to return
        if (long(width) * height <= kMaxPixels) {
            std::vector<float> pixels(size_t(width) * size_t(height) * 3);
            readPixels(fp, pixels.empty() ? nullptr : pixels.data(), width, height);
        }
    }
    std::fclose(fp);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SorvekFuzz::silenceLibraryOutput();
    char pattern[] = "/tmp/sorvek-rgbe-fuzz-XXXXXX";
    if (char* dir = mkdtemp(pattern)) {
        sTempDir = dir;
        sPngPath = sTempDir + "/input.png";
        std::atexit(removeTempDir);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<unsigned char> bytes(data, data + size);

    readRgbe(bytes, true, [](FILE* fp, float* pixels, int width, int height) {
        Image::RGBE_ReadPixels_RLE(fp, pixels, width, height);
    });
    readRgbe(bytes, false, [](FILE* fp, float* pixels, int width, int height) {
        Image::RGBE_ReadPixels(fp, pixels, width * height);
    });
    // The pixels alone, run-length encoded, with a width taken from the first bytes.
    if (size >= 2) {
        const int width = 1 + ((data[0] | data[1] << 8) & 0x7fff);
        const int lines = 1 + (data[size - 1] & 3);
        std::vector<float> pixels(size_t(width) * lines * 3);
        if (FILE* fp = openBytes(bytes)) {
            Image::RGBE_ReadPixels_RLE(fp, pixels.data(), width, lines);
            std::fclose(fp);
        }
    }

    if (!sPngPath.empty()) {
        if (FILE* fp = std::fopen(sPngPath.c_str(), "wb")) {
            const bool written = size == 0 || std::fwrite(data, 1, size, fp) == size;
            if (std::fclose(fp) == 0 && written) {
                Image img;
                if (img.readPNG(sPngPath))
                    img.print();
            }
        }
    }
    return 0;
}
