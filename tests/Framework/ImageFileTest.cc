// Files written and read by Framework::Image: SGI image files, Radiance RGBE files and
// PNG files. What the writers produce is read back by a reader of the SGI format written
// here and, where the machine has them, by Pillow and ImageMagick in a child process.

#include "Image.hh"

#include "Framework/ImageTestSupport.hh"
#include "qzRDBIcd.h"
#include "support/ChildProcess.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Framework::Image;
using ImageTestSupport::Bytes;
using ImageTestSupport::contents;
using ImageTestSupport::fileBytes;
using ImageTestSupport::floatBytes;
using ImageTestSupport::makeImage;
using ImageTestSupport::u16Bytes;
using SorvekTest::StderrCapture;
using SorvekTest::TempDir;

namespace {

// True when stat succeeds, which also holds for directories and devices, and a symlink is followed
// to its target. The tests use it both ways: to find /dev/full and to prove that a refused save
// left nothing behind.
bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// ---- a reader of the SGI format --------------------------------------------------------------

struct SgiFile
{
    // Stays false when the file is shorter than its header, and the other fields then keep their
    // zero defaults. Tests assert it first, so that a missing or cut file is reported as such and
    // not as a list of wrong fields.
    bool ok = false;
    unsigned magic = 0, storage = 0, bpc = 0, dimension = 0, xsize = 0, ysize = 0, zsize = 0;
    unsigned long pixmin = 0, pixmax = 0, colormap = 0;
    std::string name;
    bool reservedZero = false; ///< bytes 20..23 and 108..511
    Bytes data;                ///< everything behind the header
};

// Combines two bytes with the high one first, so 0x01 0xDA gives 1 * 256 + 218 = 474. The index is
// not checked: the caller must make sure that at + 1 lies inside the buffer.
unsigned be16(const Bytes& b, size_t at)
{
    return (b[at] << 8) | b[at + 1];
}
unsigned long be32(const Bytes& b, size_t at)
{
    // The top byte is widened before the shift because it would otherwise be promoted to int, and
    // a value of 0x80 or more shifted by 24 would reach the sign bit. The other three bytes stay
    // below 2^24 and fit an int.
    return (static_cast<unsigned long>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Splits a file into its header fields and the raw bytes behind them without judging either.
// Values such as the magic number or the storage mode are left for the tests to compare, so a
// wrong header still gives ok = true.
SgiFile readSgi(const std::string& path)
{
    SgiFile f;
    const Bytes b = fileBytes(path);
    // This one check covers the unchecked indexing below, since the highest header offset read is
    // 511.
    if (b.size() < 512) {
        return f;
    }
    f.magic = be16(b, 0);
    f.storage = b[2];
    f.bpc = b[3];
    f.dimension = be16(b, 4);
    f.xsize = be16(b, 6);
    f.ysize = be16(b, 8);
    f.zsize = be16(b, 10);
    f.pixmin = be32(b, 12);
    f.pixmax = be32(b, 16);
    // The name field takes bytes 24 to 103 and need not contain a terminator, so the length is
    // capped at 80. Without the cap a full field would run on into the colormap number at 104.
    f.name.assign(reinterpret_cast<const char*>(&b[24]), strnlen(reinterpret_cast<const char*>(&b[24]), 80));
    f.colormap = be32(b, 104);
    // The first reserved range is tested as one number, the second byte by byte in the loop, which
    // can turn the flag off but not on again.
    f.reservedZero = be32(b, 20) == 0;
    for (size_t i = 108; i < 512; ++i) {
        f.reservedZero = f.reservedZero && b[i] == 0;
    }
    // Takes the rest of the file whatever the header's sizes say. Surplus or lacking bytes
    // therefore show up when a test compares the data, and sizes cut to 16 bits do no harm here.
    f.data.assign(b.begin() + 512, b.end());
    f.ok = true;
    return f;
}

// ---- optional outside readers ----------------------------------------------------------------

/// Runs `command` through /bin/sh in a child process (at most 20 s).
SorvekTest::ChildResult shell(const std::string& command)
{
    // A successful execl does not return, so the 127 is reached only when /bin/sh cannot be
    // started. It is also the shell's own status for a command it cannot find, so callers need
    // just the test for 0. The argument list has to end in a null of pointer type, because execl
    // is variadic.
    return SorvekTest::runInChild(
        [&command]() {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            return 127;
        },
        20000);
}

// Between single quotes the shell takes characters literally, so spaces or dollar signs in a path
// do no harm. The string must not contain a single quote itself, as that would end the quoting.
std::string quote(const std::string& s)
{
    return "'" + s + "'";
}

/// A Python interpreter that has Pillow, or "".
std::string pillowPython()
{
    // The interpreter found through PATH is tried first and the system one second, because a
    // Python installed elsewhere may lack Pillow while the distribution's has it. The import
    // itself is the test: a missing interpreter and a missing module both give a non-zero status.
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        const std::string py = candidate;
        if (shell("exec " + py + " -c 'import PIL.Image' >/dev/null 2>&1").status == 0) {
            return py;
        }
    }
    return "";
}

// Asks for the version just to see whether the command starts. The tests that depend on it skip
// themselves when this is false.
bool haveImageMagick()
{
    return shell("exec convert -version >/dev/null 2>&1").status == 0;
}

/// Pixels of ImageMagick's "txt:" listing, scaled to 0..1, channel after channel, in the
/// order of the listing (rows top to bottom).
bool parseMagickText(const std::string& text, std::vector<double>& values)
{
    // The header line must come first, since it supplies the maximum by which the channels are
    // divided. With "3,2,255" in the header, a line "0,0: (10,11,12) ..." appends 10/255, 11/255
    // and 12/255. Values are appended, so a caller that reuses the vector has to clear it first.
    std::istringstream in(text);
    std::string line;
    double maxValue = 0;
    while (std::getline(in, line)) {
        if (line.rfind("# ImageMagick pixel enumeration:", 0) == 0) {
            unsigned w = 0, h = 0;
            if (std::sscanf(line.c_str(), "# ImageMagick pixel enumeration: %u,%u,%lf", &w, &h, &maxValue) !=
                3) {
                return false;
            }
            continue;
        }
        // The first pair of parentheses holds the raw channel numbers. Whatever follows on the
        // line, such as a colour written as srgb(...), is ignored.
        const size_t open = line.find('(');
        const size_t close = line.find(')', open);
        // A pixel line before the header is refused here too, because maxValue is still 0 and the
        // division below would be meaningless.
        if (open == std::string::npos || close == std::string::npos || maxValue <= 0) {
            return false;
        }
        std::istringstream nums(line.substr(open + 1, close - open - 1));
        std::string part;
        while (std::getline(nums, part, ',')) {
            // std::stod skips leading blanks and stops at the first character that is not part of
            // the number, so padded columns are accepted. Text without a number makes it throw.
            values.push_back(std::stod(part) / maxValue);
        }
    }
    // False for an empty listing as well, where no header line was seen.
    return maxValue > 0;
}

// ---- PNG files written with libpng -----------------------------------------------------------

/// Writes a PNG of `colorType` and `bitDepth`; `data` holds the rows, channels of
/// `bitDepth` bits (16-bit channels big-endian, as in the file). No C++ object lives in
/// this function: a libpng error returns through longjmp.
bool writePng(const char* path, unsigned w, unsigned h, int bitDepth, int colorType, bool interlaced,
              const unsigned char* data, size_t rowBytes)
{
    FILE* fp = std::fopen(path, "wb");
    if (!fp) {
        return false;
    }
    // With null handlers libpng uses its own: it prints the message to stderr and jumps to the
    // point set by setjmp below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A later libpng error in this function comes back here with a non-zero value and takes the
    // same clean-up path as a failed allocation. The order of the tests matters, since png_jmpbuf
    // needs a valid png. Both pointers are set before setjmp and not changed afterwards, so their
    // values are still defined after the jump. A partly written file stays on disk.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, w, h, bitDepth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Gives 7 for Adam7 and 1 without interlacing. The whole picture is handed over once per pass,
    // and libpng picks the pixels that belong to the current one.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (unsigned y = 0; y < h; ++y) {
            png_write_row(png, const_cast<png_bytep>(data + y * rowBytes));
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered bytes, so a write that fails this late still makes the result
    // false.
    return std::fclose(fp) == 0;
}

/// The CRC-32 of PNG chunks.
uint32_t crc32(const unsigned char* p, size_t n)
{
    // Works bit by bit, lowest bit first, on a register that starts as all ones and is inverted at
    // the end. For n = 0 the two inversions cancel and the result is 0.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    }
    return c ^ 0xFFFFFFFFu;
}

/// `png` with the size in its IHDR chunk replaced (and the chunk's checksum made to match).
std::string withSize(std::string png, uint32_t w, uint32_t h)
{
    // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), ..., CRC at 29.
    for (int k = 0; k < 4; ++k) {
        // Writes both sizes big-endian. For 20000, which is 0x4E20, the four bytes are 00 00 4E
        // 20. The string must hold at least the 33 bytes of signature and IHDR chunk.
        png[16 + k] = static_cast<char>(w >> (24 - 8 * k));
        png[20 + k] = static_cast<char>(h >> (24 - 8 * k));
    }
    // A chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes from
    // offset 12. It has to be computed after the sizes are replaced, or libpng would reject the
    // header before it looked at the size.
    const uint32_t crc = crc32(reinterpret_cast<const unsigned char*>(png.data()) + 12, 17);
    for (int k = 0; k < 4; ++k) {
        png[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
    }
    return png;
}

/// An 8-bit RGB test picture of w x h pixels and its expected grey values.
void rgbPicture(unsigned w, unsigned h, Bytes& rgb, Bytes& grey)
{
    rgb.resize(3 * w * h);
    grey.resize(w * h);
    for (unsigned i = 0; i < w * h; ++i) {
        // The products wrap at 256, which spreads the channels over the whole byte range. Pixel 0
        // is (11, 200, 0) and pixel 1 is (48, 35, 13).
        const unsigned char r = static_cast<unsigned char>(i * 37 + 11);
        const unsigned char g = static_cast<unsigned char>(i * 91 + 200);
        const unsigned char b = static_cast<unsigned char>(i * 13);
        rgb[3 * i] = r;
        rgb[3 * i + 1] = g;
        rgb[3 * i + 2] = b;
        // The sum is formed as int, so it does not wrap, and the division drops the remainder:
        // pixel 0 gives 211 / 3 = 70. readPNG is expected to round in the same way.
        grey[i] = static_cast<unsigned char>((r + g + b) / 3);
    }
}

} // namespace

// ---- SGI files -----------------------------------------------------------------------------

TEST(ImageFileTest, SaveToFileWritesAThreeChannelImageAsPlanesBehindA512ByteHeader)
{
    TempDir dir;
    Image img = makeImage(2, 2, 3, RDB_PIX_FORMAT_RGB8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_TRUE(img.saveToFile(dir.file("rgb")));
    // The image has no id set, and the expected name shows it as 0 padded to five digits.
    const std::string path = dir.file("rgb.00000.rgb");
    EXPECT_EQ(fileBytes(path).size(), 512u + 12u);
    const SgiFile f = readSgi(path);
    ASSERT_TRUE(f.ok);
    // 474 is 0x01DA, the magic number of SGI image files. A storage value of 0 below means
    // uncompressed data, which is why the planes can be compared byte for byte.
    EXPECT_EQ(f.magic, 474u);
    EXPECT_EQ(f.storage, 0u);
    EXPECT_EQ(f.bpc, 1u);
    EXPECT_EQ(f.dimension, 3u);
    EXPECT_EQ(f.xsize, 2u);
    EXPECT_EQ(f.ysize, 2u);
    EXPECT_EQ(f.zsize, 3u);
    EXPECT_EQ(f.pixmin, 0u);
    EXPECT_EQ(f.pixmax, 255u);
    EXPECT_EQ(f.colormap, 0u);
    EXPECT_TRUE(f.reservedZero);
    EXPECT_EQ(f.name, "/rgb.00000.rgb");
    // The interleaved pixels (1,2,3), (4,5,6), ... come out as the whole red plane, then green,
    // then blue, with the rows in the order they have in memory.
    EXPECT_EQ(f.data, (Bytes{1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}));
}

TEST(ImageFileTest, SaveToFileNamesTheFileAfterBaseNameAndId)
{
    TempDir dir;
    Image img = makeImage(1, 1, 1, RDB_PIX_FORMAT_DEPTH_8, {200});
    img.setId(7);
    ASSERT_TRUE(img.saveToFile(dir.file("cam")));
    const SgiFile f = readSgi(dir.file("cam.00007.rgb"));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.name, "/cam.00007.rgb");

    // Five digits are a minimum width and not a limit: a six-digit id is written in full instead
    // of being cut.
    img.setId(123456);
    ASSERT_TRUE(img.saveToFile(dir.file("cam")));
    EXPECT_TRUE(fileExists(dir.file("cam.123456.rgb")));
}

TEST(ImageFileTest, PutImgNameWritesEightyBytesFromTheLastSlash)
{
    struct Case
    {
        std::string fileName;
        std::string stored;
    };
    const std::string longName(100, 'x');
    // The long name shows the limit: the slash and 78 characters make 79, so byte 79 of the block
    // remains zero and the stored name is still terminated.
    const Case cases[] = {
        {"/tmp/cam.00007.rgb", "/cam.00007.rgb"},
        {"plain.00001.rgb", "plain.00001.rgb"},
        {"/a/" + longName, "/" + longName.substr(0, 78)},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        FILE* fp = std::tmpfile();
        ASSERT_NE(fp, nullptr);
        EXPECT_TRUE(Image::putImgName(fp, c.fileName));
        // The position shows that the whole block is written whatever the length of the name. The
        // header fields behind it would otherwise move.
        EXPECT_EQ(std::ftell(fp), 80);
        std::rewind(fp);
        char block[80];
        ASSERT_EQ(std::fread(block, 1, 80, fp), 80u);
        std::fclose(fp);
        EXPECT_EQ(std::string(block, strnlen(block, 80)), c.stored);
        // The bytes behind the name have to be zero and not leftovers of a buffer. For the long
        // name this checks the last byte alone.
        for (size_t i = c.stored.size(); i < 80; ++i) {
            EXPECT_EQ(block[i], 0) << "byte " << i;
        }
    }
}

TEST(ImageFileTest, PutShortAndPutLongWriteBigEndian)
{
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // One, two and four bytes are written in a row, so the seven bytes read back also show that no
    // call wrote more or fewer than its share.
    EXPECT_TRUE(Image::putbyte(fp, 0xAB));
    EXPECT_TRUE(Image::putshort(fp, 0x01DA));
    EXPECT_TRUE(Image::putlong(fp, 0x12345678UL));
    std::rewind(fp);
    unsigned char b[7];
    ASSERT_EQ(std::fread(b, 1, 7, fp), 7u);
    std::fclose(fp);
    EXPECT_EQ(Bytes(b, b + 7), (Bytes{0xAB, 0x01, 0xDA, 0x12, 0x34, 0x56, 0x78}));
}

TEST(ImageFileTest, SaveToFileWritesOneChannelFormatsAsOnePlane)
{
    struct Case
    {
        unsigned short format;
        unsigned short pixelSize;
        Bytes data;
        Bytes plane;
    };
    // The 16-bit row works out as follows: 4095 * 255 / 4096 = 254.9 is cut to 254, 4096 gives
    // exactly 255, and 65535 gives 4079 = 0xFEF, of which the low byte 0xEF remains. Values above
    // 4096 therefore wrap and are not clamped.
    const Case cases[] = {
        {RDB_PIX_FORMAT_DEPTH_8, 1, {0, 10, 200, 255}, {0, 10, 200, 255}},
        {RDB_PIX_FORMAT_LUM_8, 1, {5, 6, 7, 8}, {5, 6, 7, 8}},
        // 16-bit values scaled by 255/4096, low 8 bits kept.
        {RDB_PIX_FORMAT_RED16, 2, u16Bytes({0, 4095, 4096, 65535}), {0, 254, 255, 0xEF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        TempDir dir;
        Image img = makeImage(2, 2, c.pixelSize, c.format, c.data);
        ASSERT_TRUE(img.saveToFile(dir.file("grey")));
        const SgiFile f = readSgi(dir.file("grey.00000.rgb"));
        ASSERT_TRUE(f.ok);
        // A single plane is announced with two dimensions, whereas the RGB image above has three.
        EXPECT_EQ(f.dimension, 2u);
        EXPECT_EQ(f.zsize, 1u);
        EXPECT_EQ(f.xsize, 2u);
        EXPECT_EQ(f.ysize, 2u);
        EXPECT_EQ(f.data, c.plane);
    }
}

TEST(ImageFileTest, SaveToFileWritesOneChannelDataAsItIsAndTheLowBitsOfLargeSizes)
{
    struct Case
    {
        const char* what;
        unsigned int w, h;
        unsigned short format;
        unsigned long dataSize;
        unsigned xsize, ysize, zsize;
        size_t planeBytes;
    };
    // For one channel it is the data size, not width times height, that decides how many bytes are
    // written. The header's sizes keep their low 16 bits: 65537 becomes 1, 65538 becomes 2 and
    // 65536 becomes 0, while the data behind the header stays complete.
    const Case cases[] = {
        {"fewer bytes than pixels", 2, 2, RDB_PIX_FORMAT_DEPTH_8, 3, 2, 2, 1, 3},
        {"more bytes than pixels", 1, 1, RDB_PIX_FORMAT_LUM_8, 5, 1, 1, 1, 5},
        {"one channel wider than 16 bits", 65537, 1, RDB_PIX_FORMAT_DEPTH_8, 65537, 1, 1, 1, 65537},
        {"three channels wider than 16 bits", 65538, 1, RDB_PIX_FORMAT_RGB8, 3 * 65538, 2, 1, 3, 3 * 65538},
        {"taller than 16 bits", 1, 65536, RDB_PIX_FORMAT_DEPTH_8, 65536, 1, 0, 1, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes data(c.dataSize);
        for (size_t i = 0; i < data.size(); ++i) {
            // Since 7 is odd, 256 neighbouring bytes all differ, so shifted or repeated data would
            // not pass as correct.
            data[i] = static_cast<unsigned char>(i * 7 + 1);
        }
        Image img = makeImage(c.w, c.h, c.format == RDB_PIX_FORMAT_RGB8 ? 3 : 1, c.format, data);
        StderrCapture err;
        ASSERT_TRUE(img.saveToFile(dir.file("raw")));
        EXPECT_EQ(err.text(), "");
        const SgiFile f = readSgi(dir.file("raw.00000.rgb"));
        ASSERT_TRUE(f.ok);
        EXPECT_EQ(f.xsize, c.xsize);
        EXPECT_EQ(f.ysize, c.ysize);
        EXPECT_EQ(f.zsize, c.zsize);
        // Has to be fatal, because the comparisons below index into the data by this size.
        ASSERT_EQ(f.data.size(), c.planeBytes);
        if (c.zsize == 1) {
            EXPECT_EQ(f.data, data);
        } else {
            // Checks the two ends of each plane. Plane ch must start with byte ch of the first
            // pixel and end with the same channel of the last one, which places the plane borders
            // at multiples of 65538.
            const size_t pixels = c.planeBytes / 3;
            for (size_t ch = 0; ch < 3; ++ch) {
                EXPECT_EQ(f.data[ch * pixels], data[ch]) << "plane " << ch;
                EXPECT_EQ(f.data[ch * pixels + pixels - 1], data[3 * (pixels - 1) + ch]) << "plane " << ch;
            }
        }
    }
}

TEST(ImageFileTest, SaveToFileRefusesImagesItCannotWriteAndCreatesNoFile)
{
    struct Case
    {
        const char* what;
        unsigned int w, h;
        unsigned short format;
        Bytes data;
        unsigned long claimedDataSize; // 0: the size of `data`
        std::string message;
    };
    const Case cases[] = {
        {"three channels need three bytes per pixel", 2, 2, RDB_PIX_FORMAT_RGB8, Bytes(11, 1), 0,
         "saveToFile: buffer of <11> bytes does not hold <2 x 2> pixels.\n"},
        {"16-bit values need two bytes per pixel", 2, 2, RDB_PIX_FORMAT_RED16, Bytes(7, 1), 0,
         "saveToFile: buffer of <7> bytes does not hold <2 x 2> pixels.\n"},
        {"one channel needs its data size in the buffer", 2, 2, RDB_PIX_FORMAT_DEPTH_8, Bytes(4, 1), 5,
         "saveToFile: buffer of <4> bytes does not hold <5> bytes of data.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The pixel size is given as 1 for each format. With it, 2 x 2 pixels would fit into the
        // 11 bytes of the RGB case, so the refusal shows that the need of 12 bytes follows from
        // the format.
        Image img = makeImage(c.w, c.h, 1, c.format, c.data);
        if (c.claimedDataSize) {
            // Raises the claimed size above the real buffer, which is the mismatch that the
            // one-channel check has to catch.
            img.mDataSize = c.claimedDataSize;
        }
        StderrCapture err;
        EXPECT_FALSE(img.saveToFile(dir.file("bad")));
        EXPECT_EQ(err.text(), c.message);
        // The refusal has to come before the output file is opened, otherwise an empty file would
        // remain.
        EXPECT_FALSE(fileExists(dir.file("bad.00000.rgb")));
    }
}

TEST(ImageFileTest, FileNamesThatCannotBeMadeAreRefusedWithTheOpenMessage)
{
    TempDir dir;
    Image img = makeImage(1, 1, 3, RDB_PIX_FORMAT_RGB8, {1, 2, 3});
    Image hdr = makeImage(1, 1, 12, RDB_PIX_FORMAT_RGB_32_F, floatBytes({1, 2, 3}));

    // Two different causes lead to the same message: a name that is too long, and a short one
    // whose directory does not exist.
    const std::string tooLong = dir.file(std::string(260, 'n'));
    const std::string missingDir = dir.file("no/such/dir/cam");
    {
        StderrCapture err;
        EXPECT_FALSE(img.saveToFile(tooLong));
        EXPECT_EQ(err.text(), "saveToFile: can't open output file <" + tooLong + ".00000.rgb>.\n");
    }
    {
        StderrCapture err;
        EXPECT_FALSE(img.saveToFile(missingDir));
        EXPECT_EQ(err.text(), "saveToFile: can't open output file <" + missingDir + ".00000.rgb>.\n");
    }
    {
        StderrCapture err;
        EXPECT_FALSE(hdr.saveToHDRFile(tooLong));
        EXPECT_EQ(err.text(), "saveToHDRFile: can't open output file <" + tooLong + ".00000.hdr>.\n");
    }
    {
        StderrCapture err;
        EXPECT_FALSE(hdr.saveToHDRFile(missingDir));
        EXPECT_EQ(err.text(), "saveToHDRFile: can't open output file <" + missingDir + ".00000.hdr>.\n");
    }
    // A name of exactly 255 characters is still accepted.
    const std::string base = dir.file("");
    // The ending ".00000.rgb" has 10 characters. With a base of 20 characters, 225 are filled in
    // and 20 + 225 + 10 = 255. If the temporary directory's own path leaves no room for this, the
    // check is passed over.
    if (base.size() + 10 < 255) {
        const std::string fits = base + std::string(255 - base.size() - 10, 'f');
        EXPECT_TRUE(img.saveToFile(fits));
        EXPECT_TRUE(fileExists(fits + ".00000.rgb"));
        EXPECT_EQ(fits.size() + 10, 255u);
    }
}

TEST(ImageFileTest, WriteErrorsAreReportedAsFailure)
{
    // On Linux this device can be opened for writing, but writes to it fail for lack of space.
    // That separates write errors from the open errors tested above.
    if (!fileExists("/dev/full")) {
        GTEST_SKIP() << "needs /dev/full to make writes fail";
    }
    TempDir dir;
    // The links carry the names that the writers will build from "full" and id 0, so opening the
    // output file leads to the device.
    ASSERT_EQ(::symlink("/dev/full", dir.file("full.00000.rgb").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", dir.file("full.00000.hdr").c_str()), 0);

    // Header and data come to 524 bytes, which may well fit into the stream's buffer. The error
    // can then appear as late as the flush, and it must still reach the return value.
    Image img = makeImage(2, 2, 3, RDB_PIX_FORMAT_RGB8, Bytes(12, 9));
    {
        StderrCapture err;
        EXPECT_FALSE(img.saveToFile(dir.file("full")));
        EXPECT_NE(err.text().find("saveToFile: error writing data to file\n"), std::string::npos)
            << err.text();
    }
    // 1600 pixels make 6400 bytes of RGBE data, far more than the small image above.
    Image hdr =
        makeImage(40, 40, 12, RDB_PIX_FORMAT_RGB_32_F, floatBytes(std::vector<float>(3 * 1600, 0.5f)));
    {
        StderrCapture err;
        EXPECT_FALSE(hdr.saveToHDRFile(dir.file("full")));
        EXPECT_NE(err.text().find("No space left on device"), std::string::npos) << err.text();
    }
}

TEST(ImageFileTest, PillowReadsTheSgiFiles)
{
    const std::string py = pillowPython();
    if (py.empty()) {
        GTEST_SKIP() << "needs Pillow (Debian package python3-pil)";
    }
    TempDir dir;
    // Pillow opens files lazily, so load() is needed to make it decode the pixels. The script then
    // prints format, mode, size and the pixel bytes in hex on one line, which a single comparison
    // can check.
    ASSERT_TRUE(dir.writeFile("show.py",
                              "import sys\n"
                              "from PIL import Image\n"
                              "im = Image.open(sys.argv[1])\n"
                              "im.load()\n"
                              "print(im.format, im.mode, im.size[0], im.size[1], im.tobytes().hex())\n"));
    // SGI rows run from the bottom of the picture up: a reader shows the last row first.
    Image rgb = makeImage(3, 2, 3, RDB_PIX_FORMAT_RGB8,
                          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    ASSERT_TRUE(rgb.saveToFile(dir.file("rgb")));
    auto shown =
        shell("exec " + py + " " + quote(dir.file("show.py")) + " " + quote(dir.file("rgb.00000.rgb")));
    EXPECT_EQ(shown.status, 0) << shown.err;
    // The last row in memory, 10 to 18 (0a to 12), comes first, followed by 1 to 9. The RGB
    // triplets are interleaved again.
    EXPECT_EQ(shown.out, "SGI RGB 3 2 0a0b0c0d0e0f101112010203040506070809\n");

    Image grey = makeImage(3, 2, 1, RDB_PIX_FORMAT_DEPTH_8, {1, 2, 3, 250, 251, 252});
    ASSERT_TRUE(grey.saveToFile(dir.file("grey")));
    shown = shell("exec " + py + " " + quote(dir.file("show.py")) + " " + quote(dir.file("grey.00000.rgb")));
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, "SGI L 3 2 fafbfc010203\n");
}

TEST(ImageFileTest, ImageMagickReadsTheSgiFiles)
{
    if (!haveImageMagick()) {
        GTEST_SKIP() << "needs ImageMagick (Debian package imagemagick)";
    }
    TempDir dir;
    Image rgb = makeImage(3, 2, 3, RDB_PIX_FORMAT_RGB8,
                          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    ASSERT_TRUE(rgb.saveToFile(dir.file("rgb")));
    // The prefix names the format explicitly, because ImageMagick takes the ending .rgb for raw
    // samples without a header.
    auto shown = shell("exec convert " + quote("sgi:" + dir.file("rgb.00000.rgb")) + " -depth 8 txt:-");
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::vector<double> values;
    ASSERT_TRUE(parseMagickText(shown.out, values)) << shown.out;
    // The second row of the buffer comes first, as the listing runs from the top of the picture
    // down.
    const Bytes expected = {10, 11, 12, 13, 14, 15, 16, 17, 18, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(values.size(), expected.size()) << shown.out;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(values[i] * 255.0, expected[i], 0.01) << "value " << i;
    }

    Image grey = makeImage(2, 2, 1, RDB_PIX_FORMAT_DEPTH_8, {0, 100, 200, 255});
    ASSERT_TRUE(grey.saveToFile(dir.file("grey")));
    shown = shell("exec convert " + quote("sgi:" + dir.file("grey.00000.rgb")) + " -depth 8 txt:-");
    ASSERT_EQ(shown.status, 0) << shown.err;
    values.clear();
    ASSERT_TRUE(parseMagickText(shown.out, values)) << shown.out;
    const Bytes expectedGrey = {200, 255, 0, 100};
    ASSERT_GE(values.size(), expectedGrey.size()) << shown.out;
    // A grey listing may give one or three channels per pixel.
    const size_t step = values.size() / expectedGrey.size();
    for (size_t i = 0; i < expectedGrey.size(); ++i) {
        // Takes the first channel of each pixel: indices 0, 1, 2, 3 when the listing has 4 values,
        // and 0, 3, 6, 9 when it has 12.
        EXPECT_NEAR(values[i * step] * 255.0, expectedGrey[i], 0.01) << "pixel " << i;
    }
}

// ---- RGBE files ----------------------------------------------------------------------------

namespace {

/// A w x h picture of three floats per pixel with values in 0..1 and a few brighter ones.
std::vector<float> hdrPicture(unsigned w, unsigned h, float scale)
{
    std::vector<float> v(3 * w * h);
    for (size_t i = 0; i < v.size(); ++i) {
        // 7919 and 1000 share no factor, so 1000 neighbouring indices give each step from 0 to 999
        // once, and the values run from 0 up to scale. With scale 40, index 1 gives 40 * 919 /
        // 999, about 36.8.
        v[i] = scale * static_cast<float>((i * 7919) % 1000) / 999.0f;
    }
    return v;
}

/// RGBE keeps about 8 bits of the brightest channel of a pixel.
void expectWithinRgbePrecision(const std::vector<float>& got, const std::vector<float>& want, double extra)
{
    // A fatal failure here leaves this helper but not the calling test. It keeps the loop from
    // reading past the shorter vector, which must hold three values per pixel.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i += 3) {
        // The three channels share the exponent of the brightest one, whose 8-bit mantissa is at
        // least 128. One step is thus at most brightest / 128, about 0.29 for 36.8, and dim
        // channels of a bright pixel lose just as much. For a black pixel the tolerance is `extra`
        // alone.
        const double brightest = std::max(want[i], std::max(want[i + 1], want[i + 2]));
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[i + k], want[i + k], brightest / 128.0 + extra)
                << "pixel " << i / 3 << " channel " << k;
        }
    }
}

} // namespace

TEST(ImageFileTest, SaveToHdrFileIsReadBackByTheRgbeReader)
{
    struct Case
    {
        unsigned w, h;
    };
    // The second is wider than 16 bits: written flat, it must still be read back.
    const Case cases[] = {{5, 3}, {70000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        TempDir dir;
        const std::vector<float> picture = hdrPicture(c.w, c.h, 40.0f);
        Image img = makeImage(c.w, c.h, 12, RDB_PIX_FORMAT_RGB_32_F, floatBytes(picture));
        img.setId(12);
        ASSERT_TRUE(img.saveToHDRFile(dir.file("light")));

        const std::string path = dir.file("light.00012.hdr");
        const std::string header = "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(c.h) + " +X " +
                                   std::to_string(c.w) + "\n";
        const std::string text = TempDir::readFile(path);
        EXPECT_EQ(text.substr(0, header.size()), header);
        // Four bytes per pixel and nothing more: this proves that the data was written flat,
        // without run-length coding.
        EXPECT_EQ(text.size(), header.size() + 4 * c.w * c.h);

        FILE* fp = std::fopen(path.c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        int width = 0, height = 0;
        Image::rgbe_header_info info;
        // The header has to be read first: it supplies the sizes and leaves the stream at the
        // first pixel, where the pixel reader goes on.
        EXPECT_EQ(Image::RGBE_ReadHeader(fp, &width, &height, &info), 0);
        EXPECT_EQ(width, static_cast<int>(c.w));
        EXPECT_EQ(height, static_cast<int>(c.h));
        EXPECT_EQ(info.valid, 0x01);
        EXPECT_STREQ(info.programtype, "RGBE");
        std::vector<float> back(3 * c.w * c.h);
        EXPECT_EQ(Image::RGBE_ReadPixels_RLE(fp, back.data(), width, height), 0);
        std::fclose(fp);
        expectWithinRgbePrecision(back, picture, 0.0);
    }
}

TEST(ImageFileTest, ImageMagickReadsTheHdrFile)
{
    if (!haveImageMagick()) {
        GTEST_SKIP() << "needs ImageMagick (Debian package imagemagick)";
    }
    TempDir dir;
    const unsigned w = 4, h = 2;
    // Values up to 1: an ImageMagick without floating-point pixels clips above.
    const std::vector<float> picture = hdrPicture(w, h, 1.0f);
    Image img = makeImage(w, h, 12, RDB_PIX_FORMAT_RGB_32_F, floatBytes(picture));
    ASSERT_TRUE(img.saveToHDRFile(dir.file("sky")));
    auto shown = shell("exec convert " + quote("hdr:" + dir.file("sky.00000.hdr")) + " txt:-");
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::vector<double> values;
    ASSERT_TRUE(parseMagickText(shown.out, values)) << shown.out;
    std::vector<float> got(values.begin(), values.end());
    // The extra thousandth allows for rounding in the other program and its listing, which matters
    // for dark pixels where the relative tolerance is close to 0.
    expectWithinRgbePrecision(got, picture, 1.0 / 1000);
}

TEST(ImageFileTest, SaveToHdrFileRefusesImagesItCannotWriteAndCreatesNoFile)
{
    const unsigned int kBeyondInt = 2147483648u; // INT_MAX + 1: the file's sizes are ints
    struct Case
    {
        const char* what;
        unsigned int w, h;
        Bytes data;
        std::string message;
    };
    // The order of the checks shows in the messages. A size of 2147483648 x 0 needs no bytes, so
    // it passes the buffer check and is stopped by the int range. With both sides at 4294967295
    // the buffer check answers first, although the byte count, twelve times the product, no longer
    // fits 64 bits.
    const Case cases[] = {
        {"twelve bytes per pixel are needed", 2, 2, Bytes(47, 0),
         "saveToHDRFile: buffer of <47> bytes does not hold <2 x 2> pixels.\n"},
        {"a width beyond the int range", kBeyondInt, 0, Bytes(),
         "saveToHDRFile: image size <2147483648 x 0> does not fit the file format.\n"},
        {"a height beyond the int range", 0, kBeyondInt, Bytes(),
         "saveToHDRFile: image size <0 x 2147483648> does not fit the file format.\n"},
        {"both beyond the int range", 4294967295u, 4294967295u, Bytes(),
         "saveToHDRFile: buffer of <0> bytes does not hold <4294967295 x 4294967295> pixels.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Image img = makeImage(c.w, c.h, 12, RDB_PIX_FORMAT_RGB_32_F, c.data);
        StderrCapture err;
        EXPECT_FALSE(img.saveToHDRFile(dir.file("bad")));
        EXPECT_EQ(err.text(), c.message);
        EXPECT_FALSE(fileExists(dir.file("bad.00000.hdr")));
    }
}

// ---- PNG files -----------------------------------------------------------------------------

TEST(ImageFileTest, ReadPngTurnsRgbIntoGrey)
{
    struct Case
    {
        const char* what;
        unsigned w, h;
        int bitDepth;
        bool interlaced;
    };
    const Case cases[] = {
        {"8-bit rows", 3, 2, 8, false},
        {"16-bit rows stripped to 8 bits", 4, 3, 16, false},
        {"interlaced rows", 11, 9, 8, true},
        // passes without columns or rows, and one pixel
        {"interlaced, one pixel", 1, 1, 8, true},
        {"interlaced, one column", 1, 9, 8, true},
        {"interlaced, one row", 9, 1, 8, true},
        {"interlaced, narrower than a pass", 3, 5, 8, true},
        {"interlaced, 16-bit", 17, 13, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes rgb, grey;
        rgbPicture(c.w, c.h, rgb, grey);
        Bytes fileRows = rgb;
        if (c.bitDepth == 16) {
            // High byte as in the 8-bit picture, a low byte that stripping drops.
            fileRows.clear();
            // The low byte is the complement of the high one, so taking the wrong byte shows at
            // once. Rounding would show as well: 11 becomes 0x0BF4, which scaled to 8 bits would
            // round to 12, while stripping gives 11.
            for (unsigned char v : rgb) {
                fileRows.push_back(v);
                fileRows.push_back(static_cast<unsigned char>(0xFF - v));
            }
        }
        const std::string path = dir.file("in.png");
        ASSERT_TRUE(writePng(path.c_str(), c.w, c.h, c.bitDepth, PNG_COLOR_TYPE_RGB, c.interlaced,
                             fileRows.data(), fileRows.size() / c.h));
        // The image starts with another size, pixel size and format, so the checks below show that
        // readPNG replaces these fields and does not merely leave matching ones.
        Image img = makeImage(1, 1, 4, RDB_PIX_FORMAT_DEPTH_32, {1, 2, 3, 4});
        StderrCapture err;
        ASSERT_TRUE(img.readPNG(path));
        // The row size is 3 bytes per pixel for the 16-bit files too, so the message reports the
        // rows as they are after stripping.
        EXPECT_EQ(err.text(), "mage::readPNG: color type = 2, rowbytes = " + std::to_string(3 * c.w) + "\n");
        EXPECT_EQ(img.mWidth, c.w);
        EXPECT_EQ(img.mHeight, c.h);
        EXPECT_EQ(img.mPixelSize, 1);
        EXPECT_EQ(img.mPixelFormat, RDB_PIX_FORMAT_DEPTH_8);
        EXPECT_EQ(img.mDataSize, c.w * c.h);
        EXPECT_EQ(img.mMaxDataSize, c.w * c.h);
        EXPECT_EQ(contents(img), grey);
    }
}

TEST(ImageFileTest, ReadPngWhenVerbosePrintsTheImage)
{
    TempDir dir;
    const Bytes rgb = {0, 0, 0, 90, 90, 90};
    ASSERT_TRUE(writePng(dir.file("two.png").c_str(), 2, 1, 8, PNG_COLOR_TYPE_RGB, false, rgb.data(), 6));
    Image img;
    img.setVerbose(true);
    StderrCapture err;
    ASSERT_TRUE(img.readPNG(dir.file("two.png")));
    const std::string text = err.text();
    EXPECT_NE(text.find("Image::readPNG: mWidth       = 2\n"), std::string::npos) << text;
    // The printed picture ends the output, one character per pixel: "." for grey value 0 and "+"
    // for 90, on a line of its own.
    EXPECT_EQ(text.substr(text.size() - 4), "\n.+\n");
}

TEST(ImageFileTest, ReadPngRefusesWhatItCannotReadAndKeepsTheImage)
{
    TempDir dir;
    // A valid RGB file to damage.
    Bytes rgb, grey;
    rgbPicture(64, 64, rgb, grey);
    uint32_t state = 2463534242u; // xorshift noise: little to compress
    for (unsigned char& v : rgb) {
        // The noise keeps the compressed file large, and the fixed start value gives the same
        // bytes in each run. The state must not be 0, because xorshift would then stay at 0.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v = static_cast<unsigned char>(state >> 24);
    }
    const std::string good = dir.file("good.png");
    ASSERT_TRUE(writePng(good.c_str(), 64, 64, 8, PNG_COLOR_TYPE_RGB, false, rgb.data(), 64 * 3));
    const std::string goodBytes = TempDir::readFile(good);
    // Makes sure that half of the file still reaches far beyond the header, so that cut.png fails
    // while reading pixels and not earlier.
    ASSERT_GT(goodBytes.size(), 4000u);

    const Bytes greyRows = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(
        writePng(dir.file("grey.png").c_str(), 3, 2, 8, PNG_COLOR_TYPE_GRAY, false, greyRows.data(), 3));
    // Five bytes are fewer than the 8-byte PNG signature, so the read itself comes up short.
    // text.png is long enough but has the wrong bytes, which leads to a different message.
    ASSERT_TRUE(dir.writeFile("short.png", goodBytes.substr(0, 5)));
    ASSERT_TRUE(dir.writeFile("text.png", "this is not a picture at all"));
    ASSERT_TRUE(dir.writeFile("cut.png", goodBytes.substr(0, goodBytes.size() / 2)));
    std::string badHeader = goodBytes;
    // Byte 17 belongs to the width, which changes from 64 to 4194368.
    badHeader[17] ^= 0x40; // inside the IHDR chunk: its checksum no longer matches
    ASSERT_TRUE(dir.writeFile("badhdr.png", badHeader));
    // A complete signature with nothing behind it passes the first check and fails when libpng
    // looks for the header chunk.
    ASSERT_TRUE(dir.writeFile("onlysig.png", goodBytes.substr(0, 8)));
    ASSERT_TRUE(dir.writeFile("huge.png", withSize(goodBytes, 20000, 20000)));

    struct Case
    {
        std::string file;
        std::string message; // found in what readPNG writes
    };
    const Case cases[] = {
        {dir.file("missing.png"),
         "Image::readPNG: File " + dir.file("missing.png") + " could not be opened for reading"},
        {dir.file("short.png"),
         "Image::readPNG: Error reading header section of file " + dir.file("short.png")},
        {dir.file("text.png"),
         "Image::readPNG: File " + dir.file("text.png") + " is not recognized as a PNG file"},
        {dir.file("grey.png"), "mage::readPNG: color type = 0, rowbytes = 3\nmage::readPNG: color type = 0, "
                               "expecting 2 (RGB)\n"},
        {dir.file("cut.png"), "Image::readPNG: Error during read_image"},
        {dir.file("badhdr.png"), "Image::readPNG: Error during init_io"},
        {dir.file("onlysig.png"), "Image::readPNG: Error during init_io"},
        // A large size is read like any other; the data that is not there is the error.
        {dir.file("huge.png"), "Image::readPNG: Error during read_image"},
    };
    // Counted after the input files are written and compared after the loop, so a failure path of
    // readPNG that left its file open would raise the number.
    const int fdsBefore = SorvekTest::countOpenFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Image img = makeImage(1, 2, 1, RDB_PIX_FORMAT_DEPTH_8, {42, 43});
        StderrCapture err;
        EXPECT_FALSE(img.readPNG(c.file));
        // Searches for the message instead of comparing the whole text, because other output such
        // as libpng's own error line may surround it.
        EXPECT_NE(err.text().find(c.message), std::string::npos) << err.text();
        // Size, format and pixels must be those from before the call: a failed read may not change
        // the image, even when it fails in the middle of the pixel data.
        EXPECT_EQ(img.mWidth, 1u);
        EXPECT_EQ(img.mHeight, 2u);
        EXPECT_EQ(img.mPixelFormat, RDB_PIX_FORMAT_DEPTH_8);
        EXPECT_EQ(contents(img), (Bytes{42, 43}));
    }
    EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
}

TEST(ImageFileTest, ReadPngMessagesAboutTheFileHaveNoLineEnd)
{
    TempDir dir;
    Image img;
    StderrCapture err;
    EXPECT_FALSE(img.readPNG(dir.file("none.png")));
    // Compares the whole text, so an added line end would fail here. Whatever is written to stderr
    // next continues on the same line.
    EXPECT_EQ(err.text(),
              "Image::readPNG: File " + dir.file("none.png") + " could not be opened for reading");
}
