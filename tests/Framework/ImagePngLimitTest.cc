// readPNG refuses files whose header claims more pixels than the image's limit, before
// any pixel memory is reserved.

#include "Image.hh"

#include "qzRDBIcd.h"
#include "support/StderrCapture.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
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

/// A PNG of a signature, an 8-bit RGB header claiming w x h pixels, an almost empty
/// data chunk and the end chunk.
std::string headerOnlyPng(uint32_t w, uint32_t h)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putU32(ihdr, w);
    putU32(ihdr, h);
    // The explicit length keeps the zero bytes; without it the string would end after the second
    // byte.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // depth 8, RGB, deflate, no filter, no interlace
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
