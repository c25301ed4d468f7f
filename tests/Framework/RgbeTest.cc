// The RGBE codec of Framework::Image on real files in a temporary directory.

#include "Image.hh"

#include "Framework/ImageTestSupport.hh"
#include "support/StderrCapture.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using Framework::Image;
using ImageTestSupport::Bytes;
using ImageTestSupport::fileBytes;
using SorvekTest::StderrCapture;
using SorvekTest::TempDir;

namespace {

// A unique_ptr skips its deleter when it holds null, so a failed fopen gives an empty File and
// fclose never sees a null pointer. Closing also flushes what stdio has buffered, which is why the
// tests below let a writing File go out of scope before they read the same path back.
struct FileCloser
{
    void operator()(FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

/// Opens the file `name` of `dir` for reading.
File openExisting(const TempDir& dir, const std::string& name)
{
    return File(std::fopen(dir.file(name).c_str(), "rb"));
}

/// Writes `content` into the file `name` of `dir` and opens it for reading.
File openRead(const TempDir& dir, const std::string& name, const std::string& content)
{
    // A failed write is recorded here without ending the helper; the caller still gets a File and
    // has to test it.
    EXPECT_TRUE(dir.writeFile(name, content));
    return openExisting(dir, name);
}

// The bytes pass through a string built from an iterator range, so zero bytes inside scanline data
// are kept.
File openRead(const TempDir& dir, const std::string& name, const Bytes& content)
{
    return openRead(dir, name, std::string(content.begin(), content.end()));
}

// Mode "wb" empties a file that already exists, so a name can be reused within one directory.
File openWrite(const TempDir& dir, const std::string& name)
{
    return File(std::fopen(dir.file(name).c_str(), "wb"));
}

// Returns the four bytes in file order: red, green and blue mantissas, then the shared exponent.
Bytes encode(float r, float g, float b)
{
    unsigned char rgbe[4];
    EXPECT_EQ(Image::float2rgbe(rgbe, r, g, b), 0);
    return Bytes(rgbe, rgbe + 4);
}

/// What a pixel array looks like after it went through the codec.
std::vector<float> quantised(const std::vector<float>& v)
{
    std::vector<float> out(v.size());
    // Steps one pixel at a time, so the array length has to be a multiple of three. The trip loses
    // precision in general because the three channels share an exponent; that is why tests compare
    // with this result and not with the original floats. The flat colour of picture() survives
    // exactly: 3.0 is 0.75 times 2 to the 2nd, giving exponent 130 and mantissas 48, 16 and 192.
    for (size_t i = 0; i < v.size(); i += 3) {
        const Bytes e = encode(v[i], v[i + 1], v[i + 2]);
        Image::rgbe2float(&out[i], &out[i + 1], &out[i + 2], e.data());
    }
    return out;
}

/// Flat areas (long runs in every plane) beside noise (literals).
std::vector<float> picture(int w, int h)
{
    std::vector<float> v(3 * static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Pixels lie row by row, three floats each. The cast makes the index arithmetic size_t
            // rather than int.
            float* p = &v[3 * (static_cast<size_t>(y) * w + x)];
            // Integer division decides the split: width 7 gives three flat pixels and four of
            // noise, and width 1 gives noise only.
            if (x < w / 2) {
                p[0] = 0.75f;
                p[1] = 0.25f;
                p[2] = 3.0f;
            } else {
                // The noise depends on the position alone, so each call with the same size gives
                // the same picture. The different moduli keep the channels from repeating in step.
                // At x = 4, y = 0, n is 124 and the pixel is 27/13, 35/50 and 41/7.
                const unsigned n = static_cast<unsigned>(x * 31 + y * 17);
                p[0] = static_cast<float>(n % 97) / 13.0f;
                p[1] = static_cast<float>(n % 89) / 50.0f;
                p[2] = static_cast<float>(n % 83) / 7.0f;
            }
        }
    }
    return v;
}

// Decoded channels are unsigned mantissas times a positive scale, so no decoded pixel can equal
// this negative value. It is a whole number that a float holds exactly, which makes the comparison
// with != reliable.
const float kGuard = -12345.0f;

/// A pixel array of `pixels` pixels followed by guard values that must stay untouched.
struct GuardedPixels
{
    // The guard is 12 floats, or four pixels, inside the same vector. An overrun up to that length
    // therefore lands in owned memory and shows up as a changed guard value.
    explicit GuardedPixels(size_t pixels) : n(3 * pixels), v(3 * pixels + 12, kGuard) {}
    float* data() { return v.data(); }
    bool guardIntact() const
    {
        for (size_t i = n; i < v.size(); ++i) {
            if (v[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
    std::vector<float> pixels() const { return std::vector<float>(v.begin(), v.begin() + n); }
    size_t n;
    std::vector<float> v;
};

/// Reads `w` x `h` pixels from `in` with the scanline reader and expects `pic` as the codec
/// stores it, with nothing written past the pixels.
void expectScanlinesReadBack(FILE* in, const std::vector<float>& pic, int w, int h)
{
    // The stream must already stand at the first scanline: a caller with a header has to read that
    // first.
    GuardedPixels back(static_cast<size_t>(w) * h);
    // A failed ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_EQ(Image::RGBE_ReadPixels_RLE(in, back.data(), w, h), 0);
    // Exact equality is right here because both sides come from the same encoding and decoding of
    // the same floats.
    EXPECT_EQ(back.pixels(), quantised(pic));
    EXPECT_TRUE(back.guardIntact());
}

/// As above for the pixels at the start of the file `name` of `dir`.
void expectScanlinesReadBack(const TempDir& dir, const std::string& name, const std::vector<float>& pic,
                             int w, int h)
{
    File in = openExisting(dir, name);
    ASSERT_TRUE(in);
    expectScanlinesReadBack(in.get(), pic, w, h);
}

// Ends with the blank line that closes the header, so a test only has to append a size line. It is
// also the text RGBE_WriteHeader produces when it gets no header information.
const std::string kHeader = "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n";

} // namespace

// ---- pixels --------------------------------------------------------------------------------

TEST(RgbeTest, Float2RgbeSharesTheExponentOfTheBrightestChannel)
{
    struct Case
    {
        float r, g, b;
        Bytes rgbe;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The brightest channel sets the exponent: 1.0 is 0.5 times 2 to the 1st, so the exponent byte
    // is 128 + 1 and the channels are scaled by 128, giving 128, 64 and 32. NaN and negative
    // channels become 0 and do not influence the exponent, so 0.5 alone decides it in the fifth
    // case. 3e38 would need exponent byte 256, so it saturates at 255 just as infinity does.
    const Case cases[] = {
        {1.0f, 0.5f, 0.25f, {128, 64, 32, 129}}, {0.5f, 0.5f, 0.5f, {128, 128, 128, 128}},
        {0.0f, 0.0f, 0.0f, {0, 0, 0, 0}},        {1e-33f, 1e-33f, 0.0f, {0, 0, 0, 0}},
        {nan, -1.0f, 0.5f, {0, 0, 128, 128}},    {-3.0f, -2.0f, -1.0f, {0, 0, 0, 0}},
        {inf, 0.0f, 0.0f, {255, 0, 0, 255}},     {3e38f, 0.0f, 0.0f, {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r << " " << c.g << " " << c.b);
        EXPECT_EQ(encode(c.r, c.g, c.b), c.rgbe);
    }
}

TEST(RgbeTest, Rgbe2FloatScalesTheMantissasByTheExponent)
{
    // Exponent 129 means a scale of 2 to the power 129 - 136, or 1/128, so mantissa 128 decodes to
    // 1.0.
    const unsigned char pixel[4] = {128, 64, 32, 129};
    float r = 0, g = 0, b = 0;
    EXPECT_EQ(Image::rgbe2float(&r, &g, &b, pixel), 0);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 0.5f);
    EXPECT_EQ(b, 0.25f);

    // Exponent 0 means black whatever the mantissas are. The variables still hold 1.0, 0.5 and
    // 0.25 from the first call, so the zeros below prove that they were written.
    const unsigned char black[4] = {200, 100, 50, 0};
    EXPECT_EQ(Image::rgbe2float(&r, &g, &b, black), 0);
    EXPECT_EQ(r, 0.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(b, 0.0f);
}

// A count byte above 128 stands for a run of count - 128 copies of the next byte; a count up to
// 128 announces that many literal bytes.
TEST(RgbeTest, WriteBytesRleCodesRunsAndLiterals)
{
    struct Case
    {
        const char* what;
        Bytes in;
        Bytes out;
    };
    // The values 0 to 129 contain no repeats, so the only thing that can split them is the limit
    // on the literal length.
    Bytes distinct130(130);
    for (size_t i = 0; i < distinct130.size(); ++i) {
        distinct130[i] = static_cast<unsigned char>(i);
    }
    // Expected output: count 128 with the bytes 0 to 127, then count 2 with the remaining bytes
    // 128 and 129.
    Bytes literal130 = {128};
    literal130.insert(literal130.end(), distinct130.begin(), distinct130.begin() + 128);
    literal130.insert(literal130.end(), {2, 128, 129});

    // Four equal bytes are enough for a run. A shorter one is coded as a run only if it leads
    // straight into a long one: 5, 5, 5 becomes 131, 5, while 5, 5, 1 stays literal. The 300 equal
    // bytes split into 127 + 127 + 46, hence the counts 255, 255 and 174.
    const Case cases[] = {
        {"10 equal bytes and 3 distinct", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1, 2, 3}, {138, 7, 3, 1, 2, 3}},
        {"short run reaching a long run", {5, 5, 5, 7, 7, 7, 7}, {131, 5, 132, 7}},
        {"short run not reaching the long run", {5, 5, 1, 7, 7, 7, 7}, {3, 5, 5, 1, 132, 7}},
        {"trailing short run stays literal", {1, 2, 9, 9, 9}, {5, 1, 2, 9, 9, 9}},
        {"literals in blocks of at most 128", distinct130, literal130},
        {"runs of at most 127", Bytes(300, 4), {255, 4, 255, 4, 174, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        {
            // The inner scope closes the file, so its bytes are on disk when fileBytes reads them.
            File fp = openWrite(dir, "rle");
            ASSERT_TRUE(fp);
            EXPECT_EQ(Image::RGBE_WriteBytes_RLE(fp.get(), c.in.data(), static_cast<int>(c.in.size())), 0);
        }
        EXPECT_EQ(fileBytes(dir.file("rle")), c.out);
    }
}

TEST(RgbeTest, RunLengthEncodedScanlinesRoundTrip)
{
    TempDir dir;
    const int w = 40, h = 3;
    const std::vector<float> pic = picture(w, h);
    {
        File fp = openWrite(dir, "rle.hdr");
        ASSERT_TRUE(fp);
        ASSERT_EQ(Image::RGBE_WriteHeader(fp.get(), w, h, nullptr), 0);
        ASSERT_EQ(Image::RGBE_WritePixels_RLE(fp.get(), pic.data(), w, h), 0);
    }
    const Bytes bytes = fileBytes(dir.file("rle.hdr"));
    const std::string header = kHeader + "-Y 3 +X 40\n";
    // Checked first because the iterator ranges below would otherwise run past the end of a short
    // file.
    ASSERT_GT(bytes.size(), header.size() + 4);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
    // An encoded scanline starts with 2, 2 and then its width, high byte first: 0 and 40.
    EXPECT_EQ(Bytes(bytes.begin() + header.size(), bytes.begin() + header.size() + 4), (Bytes{2, 2, 0, 40}));
    // Stored flat, the pixels would take 4 * 40 * 3 = 480 bytes.
    EXPECT_LT(bytes.size(), header.size() + 4u * w * h); // the flat half compresses

    File in = openExisting(dir, "rle.hdr");
    ASSERT_TRUE(in);
    int width = 0, height = 0;
    // Reading the header leaves the stream at the first scanline, where the pixel reader goes on.
    ASSERT_EQ(Image::RGBE_ReadHeader(in.get(), &width, &height, nullptr), 0);
    EXPECT_EQ(width, w);
    EXPECT_EQ(height, h);
    expectScanlinesReadBack(in.get(), pic, width, height);
}

TEST(RgbeTest, NarrowAndVeryWideScanlinesAreWrittenFlat)
{
    struct Case
    {
        int w, h;
    };
    // Widths 8 to 32767 are run-length encoded; 7 and 32768 lie just outside that range, and 1 x 1
    // is the smallest image.
    const Case cases[] = {{7, 3}, {1, 1}, {32768, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        TempDir dir;
        const std::vector<float> pic = picture(c.w, c.h);
        {
            File fp = openWrite(dir, "flat");
            ASSERT_TRUE(fp);
            ASSERT_EQ(Image::RGBE_WritePixels_RLE(fp.get(), pic.data(), c.w, c.h), 0);
        }
        const Bytes bytes = fileBytes(dir.file("flat"));
        // No header was written, so the file is exactly four bytes per pixel, without scanline
        // starts or counts.
        ASSERT_EQ(bytes.size(), 4u * c.w * c.h);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), encode(pic[0], pic[1], pic[2]));

        expectScanlinesReadBack(dir, "flat", pic, c.w, c.h);
    }
}

TEST(RgbeTest, TheScanlineReaderTakesFlatFilesToo)
{
    TempDir dir;
    // A width of 16 would allow encoded scanlines, so the reader has to recognise flat data by its
    // first bytes and not by the width. The first pixel is stored as 48, 16, 192, 130, which is no
    // scanline start.
    const int w = 16, h = 4;
    const std::vector<float> pic = picture(w, h);
    {
        File fp = openWrite(dir, "flat");
        ASSERT_TRUE(fp);
        ASSERT_EQ(Image::RGBE_WritePixels(fp.get(), pic.data(), w * h), 0);
    }
    expectScanlinesReadBack(dir, "flat", pic, w, h);
}

TEST(RgbeTest, FlatDataAfterAnEncodedScanlineFillsOnlyTheScanlinesLeft)
{
    TempDir dir;
    const int w = 8, h = 3;
    const std::vector<float> pic = picture(w, h);
    {
        File fp = openWrite(dir, "mixed");
        ASSERT_TRUE(fp);
        // One encoded scanline, then the 16 pixels of the other two stored flat. With the 8 extra
        // pixels below, 24 flat pixels follow the first scanline, as many as the whole image. A
        // reader that started counting afresh would thus find enough data to write past the end
        // instead of stopping at the end of the file.
        ASSERT_EQ(Image::RGBE_WritePixels_RLE(fp.get(), pic.data(), w, 1), 0);
        ASSERT_EQ(Image::RGBE_WritePixels(fp.get(), pic.data() + 3 * w, w * (h - 1)), 0);
        // More flat pixels than the image has: the reader must not take them.
        ASSERT_EQ(Image::RGBE_WritePixels(fp.get(), pic.data(), w), 0);
    }
    expectScanlinesReadBack(dir, "mixed", pic, w, h);
}

// ---- header --------------------------------------------------------------------------------

TEST(RgbeTest, HeaderWithProgramTypeGammaAndExposureRoundTrips)
{
    TempDir dir;
    Image::rgbe_header_info info;
    std::memset(&info, 0, sizeof info);
    // Three flag bits, one for each of the three fields set below.
    info.valid = 0x07;
    std::strcpy(info.programtype, "RADIANCE");
    info.gamma = 2.2f;
    info.exposure = 0.5f;
    {
        File fp = openWrite(dir, "h");
        ASSERT_TRUE(fp);
        ASSERT_EQ(Image::RGBE_WriteHeader(fp.get(), 3, 4, &info), 0);
    }
    EXPECT_EQ(TempDir::readFile(dir.file("h")),
              "#?RADIANCE\nGAMMA=2.2\nEXPOSURE=0.5\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 3\n");

    File in = openExisting(dir, "h");
    ASSERT_TRUE(in);
    // Left uninitialised on purpose of the call below: RGBE_ReadHeader presets the fields itself
    // before it parses.
    Image::rgbe_header_info back;
    int w = 0, h = 0;
    ASSERT_EQ(Image::RGBE_ReadHeader(in.get(), &w, &h, &back), 0);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(back.valid, 0x07);
    EXPECT_STREQ(back.programtype, "RADIANCE");
    // The numbers went through decimal text, so they are compared with a tolerance of a few units
    // in the last place.
    EXPECT_FLOAT_EQ(back.gamma, 2.2f);
    EXPECT_FLOAT_EQ(back.exposure, 0.5f);
}

TEST(RgbeTest, HeaderReaderPresetsTheInformationAndSkipsUnknownLines)
{
    struct Case
    {
        const char* what;
        std::string text;
        int valid;
        const char* programType;
        int w, h;
    };
    // The size line gives the height before the width, while each case lists the width first. The
    // largest image needs 3 * 2 * 357913941 = 2147483646 floats, one less than the largest 32-bit
    // int.
    const Case cases[] = {
        {"no magic line", "FORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 2\n", 0, "", 2, 1},
        {"other lines skipped",
         "#?RGBE\nSOFTWARE=test\nPRIMARIES=0 0 0\nFORMAT=32-bit_rle_rgbe\n\n-Y 5 +X 6\n", 1, "RGBE", 6, 5},
        {"program type cut to 15 characters", "#?ABCDEFGHIJKLMNOPQRS\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n",
         1, "ABCDEFGHIJKLMNO", 1, 1},
        {"program type ends at white space", "#?RADIANCE extra\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n", 1,
         "RADIANCE", 1, 1},
        {"spaces in the size line", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y   7   +X 9\n", 1, "RGBE", 9, 7},
        {"empty image", kHeader + "-Y 0 +X 0\n", 1, "RGBE", 0, 0},
        {"flat scanlines wider than 16 bits", kHeader + "-Y 1 +X 100000\n", 1, "RGBE", 100000, 1},
        {"16k panorama", kHeader + "-Y 8192 +X 16384\n", 1, "RGBE", 16384, 8192},
        {"largest image", kHeader + "-Y 2 +X 357913941\n", 1, "RGBE", 357913941, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        File fp = openRead(dir, "h", c.text);
        ASSERT_TRUE(fp);
        Image::rgbe_header_info info;
        // The fill pattern makes sure that the gamma and exposure of 1.0 and the empty program
        // type come from the reader and are not left over.
        std::memset(&info, 0x55, sizeof info);
        // Starting at -1 shows that the sizes of the empty image really are written as 0.
        int w = -1, h = -1;
        ASSERT_EQ(Image::RGBE_ReadHeader(fp.get(), &w, &h, &info), 0);
        EXPECT_EQ(info.valid, c.valid);
        EXPECT_STREQ(info.programtype, c.programType);
        EXPECT_EQ(info.gamma, 1.0f);
        EXPECT_EQ(info.exposure, 1.0f);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);

        // The header information is optional, so each text must also parse with a null pointer. A
        // second file gives the reader a fresh stream.
        File again = openRead(dir, "h2", c.text);
        EXPECT_EQ(Image::RGBE_ReadHeader(again.get(), &w, &h, nullptr), 0);
    }
}

TEST(RgbeTest, MalformedHeadersAreRejectedWithTheirMessage)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string message;
    };
    const std::string readError = "RGBE read error: unexpected end of file\n";
    const std::string format = "RGBE bad file format: ";
    // Running out of input is a read error, whereas a line that is present but wrong is a format
    // error. Widening the largest image by one pixel raises the count to 3 * 2 * 357913942 =
    // 2147483652 floats, which no longer fits a 32-bit int.
    const Case cases[] = {
        {"empty file", "", readError},
        {"only the magic line", "#?RGBE\n", readError},
        {"blank line before FORMAT", "#?RGBE\n\n", format + "no FORMAT specifier found\n"},
        {"other format", "#?RGBE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n",
         format + "no FORMAT specifier found\n"},
        {"no blank line after FORMAT", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 1\n",
         format + "missing blank line after FORMAT specifier\n"},
        {"end after the blank line", kHeader, readError},
        {"sizes swapped", kHeader + "+X 1 -Y 1\n", format + "missing image size specifier\n"},
        {"width missing", kHeader + "-Y 2\n", format + "missing image size specifier\n"},
        {"no number", kHeader + "-Y a +X 1\n", format + "missing image size specifier\n"},
        {"negative height", kHeader + "-Y -2 +X 3\n", format + "image size out of range\n"},
        {"size line starting with a space", kHeader + " -Y 1 +X 1\n",
         format + "missing image size specifier\n"},
        {"one pixel more than the largest image", kHeader + "-Y 2 +X 357913942\n",
         format + "image size out of range\n"},
        {"too many pixels", kHeader + "-Y 65535 +X 65535\n", format + "image size out of range\n"},
        {"height beyond int", kHeader + "-Y 99999999999 +X 3\n", format + "image size out of range\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        File fp = openRead(dir, "h", c.text);
        ASSERT_TRUE(fp);
        Image::rgbe_header_info info;
        int w = -1, h = -1;
        StderrCapture err;
        EXPECT_EQ(Image::RGBE_ReadHeader(fp.get(), &w, &h, &info), -1);
        EXPECT_EQ(err.text(), c.message);
        // On failure the caller's sizes stay as they were, even where the size line could be
        // parsed and was merely out of range.
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
    }
}

// ---- malformed pixel data --------------------------------------------------------------------

TEST(RgbeTest, MalformedScanlinesAreRejectedWithoutWritingPastThePixels)
{
    struct Case
    {
        const char* what;
        int w, h;
        Bytes data;
        std::string message;
    };
    const std::string readError = "RGBE read error: unexpected end of file\n";
    const std::string bad = "RGBE bad file format: bad scanline data\n";
    // Builds a complete scanline 8 pixels wide: the start, then one run of 136 - 128 = 8 bytes for
    // each of the four planes.
    Bytes fourPlanes = {2, 2, 0, 8};
    for (int p = 0; p < 4; ++p) {
        // The cast is needed because a braced list does not allow narrowing from the int p + 1.
        fourPlanes.insert(fourPlanes.end(), {136, static_cast<unsigned char>(p + 1)});
    }
    Bytes secondLineOverruns = fourPlanes;
    // The second scanline fills three planes properly. Its last plane takes one byte and then a
    // run of 8, which makes 9 in a plane of 8.
    secondLineOverruns.insert(secondLineOverruns.end(), {2, 2, 0, 8, 136, 1, 136, 1, 136, 1, 129, 1, 136, 1});
    // Each count is checked against what is left of the current plane: 137 is a run of 9 for 8
    // places, and in the second plane 130 and 135 add up to 2 + 7 = 9. A count of 0 is refused as
    // well. The truncated cases are valid up to the point where the data ends, so they give the
    // read error instead.
    const Case cases[] = {
        {"wrong scanline width", 8, 1, {2, 2, 0, 9, 136, 1}, "RGBE bad file format: wrong scanline width\n"},
        {"run beyond the plane", 8, 1, {2, 2, 0, 8, 137, 1}, bad},
        {"literal beyond the plane", 8, 1, {2, 2, 0, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, bad},
        {"count zero", 8, 1, {2, 2, 0, 8, 0, 1}, bad},
        {"run beyond the second plane", 8, 1, {2, 2, 0, 8, 136, 1, 130, 1, 135, 1}, bad},
        {"run beyond a plane of the second scanline", 8, 2, secondLineOverruns, bad},
        {"truncated scanline start", 8, 1, {2, 2}, readError},
        {"truncated run", 8, 1, {2, 2, 0, 8, 136, 1, 136}, readError},
        {"truncated literal", 8, 1, {2, 2, 0, 8, 8, 1, 2, 3}, readError},
        {"missing planes", 8, 1, {2, 2, 0, 8, 136, 1}, readError},
        {"missing scanline", 8, 2, fourPlanes, readError},
        {"truncated flat data", 8, 1, {1, 2, 3, 128, 1, 2, 3, 128, 1, 2}, readError},
        {"truncated narrow data", 4, 2, {1, 2, 3, 128, 1, 2, 3, 128}, readError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        File fp = openRead(dir, "p", c.data);
        ASSERT_TRUE(fp);
        // Sized to exactly the pixels of the case, so a run or literal that is copied too far hits
        // the guard.
        GuardedPixels out(static_cast<size_t>(c.w) * c.h);
        StderrCapture err;
        EXPECT_EQ(Image::RGBE_ReadPixels_RLE(fp.get(), out.data(), c.w, c.h), -1);
        EXPECT_EQ(err.text(), c.message);
        EXPECT_TRUE(out.guardIntact());
    }
}

TEST(RgbeTest, PixelOperationsWithNothingToDoSucceedAndMissingArgumentsAreRefused)
{
    struct Case
    {
        const char* what;
        /// Calls the operation with a file, pixels, bytes and a count (of pixels, of bytes, or
        /// width and number of scanlines).
        std::function<int(FILE*, float*, unsigned char*, int)> call;
        const char* message;
    };
    // The lambdas give five different signatures one shape. The scanline functions get n as both
    // width and number of scanlines, so a count of 1 is a single pixel for them too.
    const Case cases[] = {
        {"WritePixels",
         [](FILE* fp, float* px, unsigned char*, int n) { return Image::RGBE_WritePixels(fp, px, n); },
         "RGBE error: no file or no pixels\n"},
        {"ReadPixels",
         [](FILE* fp, float* px, unsigned char*, int n) { return Image::RGBE_ReadPixels(fp, px, n); },
         "RGBE error: no file or no pixels\n"},
        {"WriteBytes_RLE",
         [](FILE* fp, float*, unsigned char* bytes, int n) {
             return Image::RGBE_WriteBytes_RLE(fp, bytes, n);
         },
         "RGBE error: no file or no bytes\n"},
        {"WritePixels_RLE",
         [](FILE* fp, float* px, unsigned char*, int n) { return Image::RGBE_WritePixels_RLE(fp, px, n, n); },
         "RGBE error: no file or no pixels\n"},
        {"ReadPixels_RLE",
         [](FILE* fp, float* px, unsigned char*, int n) { return Image::RGBE_ReadPixels_RLE(fp, px, n, n); },
         "RGBE error: no file or no pixels\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File fp = openWrite(dir, "args");
        ASSERT_TRUE(fp);
        // Room for exactly one pixel, which is all that a count of 1 asks for.
        float pixels[3] = {1.0f, 2.0f, 3.0f};
        unsigned char bytes[1] = {7};
        StderrCapture err;
        // Nothing to do is success, whatever the pointers.
        EXPECT_EQ(c.call(nullptr, nullptr, nullptr, 0), 0);
        EXPECT_EQ(c.call(fp.get(), pixels, bytes, -1), 0);
        EXPECT_EQ(err.text(), "");
        // The count is now 1, so the early success no longer applies and the missing file has to
        // be noticed.
        EXPECT_EQ(c.call(nullptr, pixels, bytes, 1), -1);
        EXPECT_EQ(err.text(), c.message);
        // The captured text accumulates, so it is emptied to let the second refusal be compared on
        // its own.
        err.clear();
        EXPECT_EQ(c.call(fp.get(), nullptr, nullptr, 1), -1);
        EXPECT_EQ(err.text(), c.message);
    }
}

TEST(RgbeTest, WriteFailuresGiveTheSystemErrorText)
{
    struct stat st;
    // Writes to this device fail with ENOSPC. Systems without it skip the test.
    if (::stat("/dev/full", &st) != 0) {
        GTEST_SKIP() << "needs /dev/full to make writes fail";
    }
    File fp(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(fp);
    // Without buffering each write reaches the device inside the call under test; otherwise the
    // failure could surface only at a flush or at fclose. This has to come before any other
    // operation on the stream.
    std::setvbuf(fp.get(), nullptr, _IONBF, 0);
    const std::vector<float> pic = picture(8, 2);
    StderrCapture err;
    EXPECT_EQ(Image::RGBE_WriteHeader(fp.get(), 8, 2, nullptr), -1);
    EXPECT_EQ(Image::RGBE_WritePixels(fp.get(), pic.data(), 16), -1);
    EXPECT_EQ(Image::RGBE_WritePixels_RLE(fp.get(), pic.data(), 8, 2), -1);
    const std::string line = "RGBE write error: " + std::string(std::strerror(ENOSPC)) + "\n";
    // Each of the three calls reports once, so giving up at the first failed write is part of what
    // is expected.
    EXPECT_EQ(err.text(), line + line + line);
}

TEST(RgbeTest, RgbeErrorNamesTheKindOfError)
{
    struct Case
    {
        int code;
        int errnoValue;
        const char* text;
        std::string message;
    };
    // Read and write errors take their text from errno and are given no text here; format and
    // memory errors print the text they are given.
    const Case cases[] = {
        {Image::rgbe_read_error, EIO, nullptr, "RGBE read error: " + std::string(std::strerror(EIO)) + "\n"},
        {Image::rgbe_write_error, ENOSPC, nullptr,
         "RGBE write error: " + std::string(std::strerror(ENOSPC)) + "\n"},
        {Image::rgbe_format_error, 0, "no FORMAT specifier found",
         "RGBE bad file format: no FORMAT specifier found\n"},
        {Image::rgbe_memory_error, 0, "unable to allocate buffer space",
         "RGBE error: unable to allocate buffer space\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        StderrCapture err;
        // Set after the capture is in place, so that setting up the capture cannot change the
        // value rgbe_error is to report.
        errno = c.errnoValue;
        // The constant result of -1 is also the failure value of the codec functions tested above.
        EXPECT_EQ(Image::rgbe_error(c.code, c.text), -1);
        EXPECT_EQ(err.text(), c.message);
    }
}
