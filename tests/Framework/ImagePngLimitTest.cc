// readPNG refuses files whose header claims more pixels than the image's limit, before
// any pixel memory is reserved.

#include "Image.hh"

#include "qzRDBIcd.h"
#include "support/ChildProcess.hh"
#include "support/StderrCapture.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using Framework::Image;
using SorvekTest::StderrCapture;
using SorvekTest::TempDir;

namespace {

/// The CRC-32 of PNG chunks (bitwise, reflected polynomial 0xEDB88320).
uint32_t chunkCrc(const std::string& bytes)
{
    // The CRC starts from all ones and is inverted at the end, as PNG requires. libpng rejects a
    // header chunk with a wrong CRC, so an error here would make readPNG fail before the pixel
    // limit is tested.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        // The term 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

void putU32(std::string& s, uint32_t v)
{
    // PNG stores numbers with the high byte first: 100000 is 0x000186A0 and becomes the bytes 00
    // 01 86 A0.
    for (int k = 0; k < 4; ++k)
        s += static_cast<char>(v >> (24 - 8 * k));
}

void putChunk(std::string& png, const char* type, const std::string& data)
{
    putU32(png, static_cast<uint32_t>(data.size()));
    // The length written above counts only the data, while the CRC covers the type and the data
    // together.
    const std::string body = std::string(type, 4) + data;
    png += body;
    putU32(png, chunkCrc(body));
}

/// A PNG of a signature, an 8-bit RGB header claiming w x h pixels (interlaced or
/// not), an almost empty data chunk and the end chunk.
std::string headerOnlyPng(uint32_t w, uint32_t h, bool interlaced = false)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putU32(ihdr, w);
    putU32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00", 4); // depth 8, RGB, deflate, no filter
    ihdr += interlaced ? '\x01' : '\x00';       // Adam7 or none
    putChunk(png, "IHDR", ihdr);
    putChunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)); // an empty stream
    putChunk(png, "IEND", "");
    return png;
}

/// Writes a real w x h RGB picture.
bool writeRgbPng(const std::string& path, unsigned w, unsigned h)
{
    std::vector<unsigned char> rgb(3u * w * h);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 7);
    // Zero initialisation matters, because libpng expects the fields not set below to be null or
    // zero.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

/// Bytes of address space the process has mapped now (VmSize), 0 if unknown.
uint64_t mappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 7, "VmSize:") == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

/// Runs `body` in a child that may map at most `budget` bytes more than it has mapped
/// when it starts; the child's exit code, or -1 when the limit cannot be set.
SorvekTest::ChildResult withAddressBudget(uint64_t budget, const std::function<int()>& body)
{
    return SorvekTest::runInChild([&] {
        const uint64_t now = mappedBytes();
        if (now == 0)
            return 90;
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = now + budget;
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return 91;
        return body();
    });
}

Image keptImage()
{
    const unsigned char px[2] = {42, 43};
    return Image(1, 2, 1, RDB_PIX_FORMAT_DEPTH_8, 2, px);
}

// The ASSERT leaves only this helper when it fails, which is enough to keep the next line from
// reading through a null pointer.
void expectKept(const Image& img)
{
    EXPECT_EQ(img.mWidth, 1u);
    EXPECT_EQ(img.mHeight, 2u);
    EXPECT_EQ(img.mDataSize, 2u);
    ASSERT_NE(img.mData, nullptr);
    EXPECT_EQ(img.mData[0], 42);
}

} // namespace

TEST(ImagePngLimitTest, AHeaderClaimingTenGigapixelsIsRefusedBeforeAnythingIsReserved)
{
    TempDir dir;
    const std::string file = dir.file("claim.png");
    const std::string bytes = headerOnlyPng(100000, 100000);
    // The file is 65 bytes long: 8 of signature, 25 of IHDR, 20 of IDAT and 12 of IEND.
    ASSERT_LT(bytes.size(), 100u);
    ASSERT_TRUE(dir.writeFile("claim.png", bytes));

    Image img = keptImage();
    EXPECT_EQ(img.getMaxPixels(), Image::kDefaultMaxPixels);
    StderrCapture err;
    EXPECT_FALSE(img.readPNG(file));
    const std::string text = err.text();
    EXPECT_NE(text.find("Image::readPNG: image of <100000 x 100000> pixels in file " + file +
                        " exceeds the limit of <1073741824> pixels, not read\n"),
              std::string::npos)
        << text;
    expectKept(img);
}

TEST(ImagePngLimitTest, AWidthAboveTheLimitIsRefusedByLibpngWithItsReason)
{
    TempDir dir;
    // The width still fits the 31 bits that PNG allows, so libpng's user limit stops it and not
    // the check for a valid header.
    ASSERT_TRUE(dir.writeFile("wide.png", headerOnlyPng(2000000000u, 1)));
    Image img = keptImage();
    StderrCapture err;
    EXPECT_FALSE(img.readPNG(dir.file("wide.png")));
    const std::string text = err.text();
    EXPECT_NE(text.find("Image::readPNG: Error during init_io"), std::string::npos) << text;
    EXPECT_NE(text.find("user limit"), std::string::npos) << text;
    EXPECT_NE(text.find("at most <1073741824> pixels are read"), std::string::npos) << text;
    expectKept(img);
}

TEST(ImagePngLimitTest, TheLimitIsASettingOfTheImageWithTheBoundIncluded)
{
    TempDir dir;
    const std::string file = dir.file("pic.png");
    ASSERT_TRUE(writeRgbPng(file, 64, 64));
    struct Case
    {
        unsigned long limit;
        bool read;
    };
    // The picture has 64 * 64 = 4096 pixels, so 4095 is one too few and 4096 just enough. A limit
    // of 0 is stored as 1.
    const Case cases[] = {{4095, false}, {4096, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Image img = keptImage();
        img.setMaxPixels(c.limit);
        EXPECT_EQ(img.getMaxPixels(), c.limit ? c.limit : 1u);
        StderrCapture err;
        EXPECT_EQ(img.readPNG(file), c.read) << err.text();
        if (c.read) {
            EXPECT_EQ(img.mWidth, 64u);
            // The image holds one byte per pixel after reading, although the file has three.
            EXPECT_EQ(img.mDataSize, 64u * 64u);
        } else {
            expectKept(img);
        }
    }
}

// An interlaced image is read pass by pass through one row: a 69-byte file whose header
// claims 30000 x 30000 pixels (within the limit) reserves the grey image and a row, not
// 2.7 GB of colour image on top, and ends in the read error of its missing data.
TEST(ImagePngLimitTest, AnInterlacedHeaderWithinTheLimitReservesNoMoreThanTheGreyImage)
{
    TempDir dir;
    const std::string file = dir.file("interlaced.png");
    const std::string bytes = headerOnlyPng(30000, 30000, true);
    ASSERT_LT(bytes.size(), 100u);
    ASSERT_TRUE(dir.writeFile("interlaced.png", bytes));
    const uint64_t grey = 30000ull * 30000ull;
    const uint64_t slack = 64ull << 20; // libpng's and the allocator's own needs
    SorvekTest::ChildResult r = withAddressBudget(grey + slack, [&] {
        Image img = keptImage();
        const bool read = img.readPNG(file);
        return read ? 1 : img.mWidth == 1 && img.mDataSize == 2 ? 0 : 2;
    });
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot allocate"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Image::readPNG: Error during read_image"), std::string::npos) << r.err;
}

// A real interlaced picture is read within the grey image and a row as well.
TEST(ImagePngLimitTest, AnInterlacedPictureIsReadWithinTheGreyImageAndARow)
{
    TempDir dir;
    const unsigned side = 1024;
    const std::string file = dir.file("pic.png");
    std::vector<unsigned char> rgb(3u * side * side);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>((i * 7) ^ (i >> 11));
    {
        FILE* fp = std::fopen(file.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_init_io(png, fp);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_bytep> rows(side);
        for (unsigned y = 0; y < side; ++y)
            rows[y] = rgb.data() + 3u * side * y;
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
    }
    std::vector<unsigned char> wantGrey(side * side);
    for (size_t i = 0; i < wantGrey.size(); ++i)
        wantGrey[i] = static_cast<unsigned char>((rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3);
    // the grey image (1 MiB) and some slack, less than the 3 MiB colour image
    SorvekTest::ChildResult r = withAddressBudget(side * side + (1536u << 10), [&] {
        Image img;
        if (!img.readPNG(file))
            return 1;
        return img.mDataSize == wantGrey.size() && std::equal(wantGrey.begin(), wantGrey.end(), img.mData)
                   ? 0
                   : 2;
    });
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
}
