/*
 * Checks what an image holds, and what it writes to stderr, after it is built, assigned, filled
 * from an RDB element, converted, flipped or dumped. The tests build their images from literal
 * bytes, call one operation and compare the public fields and the buffer with worked-out results.
 * Two sizes run through them: mDataSize counts the valid bytes and mMaxDataSize the capacity of
 * the buffer, and the operations differ in how they treat the two. The refusal tests also check
 * that a failed call leaves the pixels as they were.
 */
#include "Image.hh"

#include "Framework/ImageTestSupport.hh"
#include "qzRDBIcd.h"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using Framework::Image;
using ImageTestSupport::Bytes;
using ImageTestSupport::contents;
using ImageTestSupport::floatBytes;
using ImageTestSupport::makeImage;
using ImageTestSupport::u16Bytes;
using ImageTestSupport::u32Bytes;

namespace {

/// An RDB image element: the record followed by `pixels`.
Bytes makeElement(uint32_t id, uint16_t w, uint16_t h, uint8_t pixelSize, uint8_t format, const Bytes& pixels,
                  uint32_t imgSize)
{
    // Clearing the record first gives the fields that are not set below a defined value of zero.
    RDB_IMAGE_t rec;
    std::memset(&rec, 0, sizeof rec);
    rec.id = id;
    rec.width = w;
    rec.height = h;
    rec.pixelSize = pixelSize;
    rec.pixelFormat = format;
    // The size is taken from the caller and not from the pixels, so that a test can build a record
    // that claims more than the element holds.
    rec.imgSize = imgSize;
    Bytes out(sizeof rec + pixels.size());
    std::memcpy(out.data(), &rec, sizeof rec);
    std::memcpy(out.data() + sizeof rec, pixels.data(), pixels.size());
    return out;
}

// The result points into the element's own bytes, so the element must outlive it and must not be
// resized meanwhile.
const RDB_IMAGE_t* record(const Bytes& element)
{
    return reinterpret_cast<const RDB_IMAGE_t*>(element.data());
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

} // namespace

// ---- construction and assignment -----------------------------------------------------------

TEST(ImageTest, DefaultImageIsEmptyAndLastInSeries)
{
    // An image without data has a null buffer and both sizes at zero, and it counts as the last of
    // its series until setLast says otherwise.
    Image img;
    EXPECT_EQ(img.mWidth, 0u);
    EXPECT_EQ(img.mHeight, 0u);
    EXPECT_EQ(img.mPixelSize, 0);
    EXPECT_EQ(img.mPixelFormat, 0);
    EXPECT_EQ(img.mDataSize, 0u);
    EXPECT_EQ(img.mMaxDataSize, 0u);
    EXPECT_EQ(img.mData, nullptr);
    EXPECT_EQ(img.getId(), 0u);
    EXPECT_EQ(img.getFrameNo(), 0u);
    EXPECT_EQ(img.getFrameTime(), 0.0);
    EXPECT_TRUE(img.isLast());
    EXPECT_EQ(img.getName(), "");
    EXPECT_EQ(img.mOutValMin, 0u);
    EXPECT_EQ(img.mOutValMax, 0u);
    EXPECT_FALSE(img.mVerbose);

    Image named(std::string("left"));
    EXPECT_EQ(named.getName(), "left");
    EXPECT_EQ(named.mData, nullptr);
}

TEST(ImageTest, DataConstructorCopiesTheCallersBytes)
{
    Bytes data = {1, 2, 3, 4, 5, 6};
    Image img(2, 1, 3, RDB_PIX_FORMAT_RGB8, data.size(), data.data());
    // Changing the source after construction shows that the image owns a copy; one that kept the
    // pointer would read 99 in its first byte.
    data[0] = 99;
    EXPECT_EQ(img.mWidth, 2u);
    EXPECT_EQ(img.mHeight, 1u);
    EXPECT_EQ(img.mPixelSize, 3);
    EXPECT_EQ(img.mPixelFormat, RDB_PIX_FORMAT_RGB8);
    EXPECT_EQ(img.mMaxDataSize, 6u);
    EXPECT_EQ(contents(img), (Bytes{1, 2, 3, 4, 5, 6}));

    // A null pointer with a size is valid and gives a buffer of that many zero bytes.
    Image zeroed(2, 1, 1, RDB_PIX_FORMAT_DEPTH_8, 2, nullptr);
    EXPECT_EQ(contents(zeroed), (Bytes{0, 0}));

    // The data size alone decides whether a buffer exists: 4 x 4 pixels with a size of 0 leave
    // mData null.
    Image empty(4, 4, 1, RDB_PIX_FORMAT_DEPTH_8, 0, nullptr);
    EXPECT_EQ(empty.mData, nullptr);
    EXPECT_EQ(empty.mDataSize, 0u);
}

TEST(ImageTest, AssignmentCopiesPixelsAndFrameButNotIdentity)
{
    // Every property of the source differs from what the target has, so a member that is copied or
    // kept by mistake shows up below.
    Image src = makeImage(2, 2, 1, RDB_PIX_FORMAT_DEPTH_8, {1, 2, 3, 4});
    src.setFrameNo(12);
    src.setFrameTime(0.5);
    src.setLast(false);
    src.setId(7);
    src.setName("src");
    src.setVerbose(true);
    src.setOutputRange(1, 2);

    Image dst(std::string("dst"));
    dst.setId(3);
    dst.setOutputRange(10, 20);
    dst = src;
    EXPECT_EQ(dst.mWidth, 2u);
    EXPECT_EQ(dst.mHeight, 2u);
    EXPECT_EQ(dst.mPixelSize, 1);
    EXPECT_EQ(dst.mPixelFormat, RDB_PIX_FORMAT_DEPTH_8);
    EXPECT_EQ(dst.mDataSize, 4u);
    EXPECT_EQ(dst.mMaxDataSize, 4u);
    // The buffers must be separate, since each image has to be able to change or release its own.
    EXPECT_NE(dst.mData, src.mData);
    EXPECT_EQ(contents(dst), contents(src));
    EXPECT_EQ(dst.getFrameNo(), 12u);
    EXPECT_EQ(dst.getFrameTime(), 0.5);
    EXPECT_FALSE(dst.isLast());
    EXPECT_EQ(dst.getId(), 3u);
    EXPECT_EQ(dst.getName(), "dst");
    EXPECT_FALSE(dst.mVerbose);
    // The output range is a setting of the target, like its id, name and verbosity, so it survives
    // the assignment.
    EXPECT_EQ(dst.mOutValMin, 10u);
    EXPECT_EQ(dst.mOutValMax, 20u);

    src.mData[0] = 50;
    EXPECT_EQ(dst.mData[0], 1);
}

TEST(ImageTest, AssignmentKeepsTheBufferOnlyWhenTheCapacitiesMatch)
{
    Image src = makeImage(2, 2, 1, RDB_PIX_FORMAT_DEPTH_8, {1, 2, 3, 4});
    // One pixel of four bytes has the same capacity as four pixels of one byte. Only the capacity
    // counts for keeping the buffer, not the shape or the format.
    Image same = makeImage(1, 1, 4, RDB_PIX_FORMAT_DEPTH_32, {9, 9, 9, 9});
    unsigned char* kept = same.mData;
    same = src;
    EXPECT_EQ(same.mData, kept);
    EXPECT_EQ(contents(same), (Bytes{1, 2, 3, 4}));

    // A buffer of 16 bytes is not kept for 4 bytes of data: the capacity shrinks to that of the
    // source. Code that holds on to mData across an assignment must allow for this, and setFromRDB
    // behaves differently here.
    Image larger = makeImage(4, 4, 1, RDB_PIX_FORMAT_DEPTH_8, Bytes(16, 7));
    larger = src;
    EXPECT_EQ(larger.mMaxDataSize, 4u);
    EXPECT_EQ(contents(larger), (Bytes{1, 2, 3, 4}));

    // Assigning an empty image drops the buffer as well, so the target ends up with a null pointer
    // and a capacity of 0.
    Image empty;
    larger = empty;
    EXPECT_EQ(larger.mData, nullptr);
    EXPECT_EQ(larger.mMaxDataSize, 0u);
    EXPECT_EQ(larger.mDataSize, 0u);
}

TEST(ImageTest, SelfAssignmentAndCopiesLeaveIndependentImages)
{
    Image img = makeImage(2, 1, 1, RDB_PIX_FORMAT_DEPTH_8, {5, 6});
    Image& alias = img;
    // An assignment that released the old buffer before copying would lose the pixels here,
    // because source and target are the same object.
    img = alias;
    EXPECT_EQ(contents(img), (Bytes{5, 6}));

    Image copy(img);
    // Construction from a pointer copies the image behind it, just like the copy constructor, and
    // a null pointer gives an empty image.
    Image fromPointer(&img);
    img.mData[0] = 1;
    EXPECT_EQ(contents(copy), (Bytes{5, 6}));
    EXPECT_EQ(contents(fromPointer), (Bytes{5, 6}));

    Image fromNull(static_cast<const Image*>(nullptr));
    EXPECT_EQ(fromNull.mData, nullptr);
}

// ---- RDB elements --------------------------------------------------------------------------

TEST(ImageTest, SetFromRdbTakesTheRecordAndItsPixels)
{
    const Bytes pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Two by two pixels of three bytes need 12 bytes, which is exactly the imgSize of the record.
    const Bytes element = makeElement(42, 2, 2, 3, RDB_PIX_FORMAT_RGB8, pixels, 12);
    Image img;
    ASSERT_TRUE(img.setFromRDB(record(element)));
    EXPECT_EQ(img.getId(), 42u);
    EXPECT_EQ(img.mWidth, 2u);
    EXPECT_EQ(img.mHeight, 2u);
    EXPECT_EQ(img.mPixelSize, 3);
    EXPECT_EQ(img.mPixelFormat, RDB_PIX_FORMAT_RGB8);
    EXPECT_EQ(img.mDataSize, 12u);
    EXPECT_EQ(img.mMaxDataSize, 12u);
    EXPECT_EQ(contents(img), pixels);

    // A null record is refused whether or not a size comes with it, so the size must not be
    // trusted to mean that there is something to read.
    EXPECT_FALSE(img.setFromRDB(nullptr));
    EXPECT_FALSE(img.setFromRDB(nullptr, 100));
}

TEST(ImageTest, SetFromRdbReusesALargeEnoughBufferAndGrowsASmallOne)
{
    Image img = makeImage(4, 4, 1, RDB_PIX_FORMAT_DEPTH_8, Bytes(16, 0));
    // The address is kept to prove that the 2 bytes go into the existing 16-byte buffer. The
    // capacity stays at 16 and only mDataSize drops to 2, so readers must go by mDataSize and not
    // by the capacity.
    unsigned char* before = img.mData;
    const Bytes small = makeElement(1, 2, 1, 1, RDB_PIX_FORMAT_DEPTH_8, {8, 9}, 2);
    ASSERT_TRUE(img.setFromRDB(record(small)));
    EXPECT_EQ(img.mData, before);
    EXPECT_EQ(img.mMaxDataSize, 16u);
    EXPECT_EQ(img.mDataSize, 2u);
    EXPECT_EQ(contents(img), (Bytes{8, 9}));

    // 25 bytes do not fit into 16, so the buffer grows to exactly the size needed.
    const Bytes big = makeElement(2, 5, 5, 1, RDB_PIX_FORMAT_DEPTH_8, Bytes(25, 3), 25);
    ASSERT_TRUE(img.setFromRDB(record(big), big.size()));
    EXPECT_EQ(img.mMaxDataSize, 25u);
    EXPECT_EQ(contents(img), Bytes(25, 3));
}

TEST(ImageTest, SetFromRdbRefusesAnElementThatDoesNotHoldItsPixels)
{
    struct Case
    {
        const char* what;
        uint32_t imgSize;
        size_t elementSize; // 0: the whole element
    };
    // Each element carries 12 pixel bytes, so an imgSize of 13 is one too many. The value
    // 0xFFFFFFFF would wrap round if it were added to the record size in 32 bits. The last case
    // claims no pixels at all, so only the check of the element against the record size can refuse
    // it.
    const Case cases[] = {
        {"imgSize beyond the element", 13, 0},
        {"huge imgSize", 0xFFFFFFFFu, 0},
        {"element shorter than the record", 0, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes element = makeElement(9, 2, 2, 3, RDB_PIX_FORMAT_RGB8, Bytes(12, 1), c.imgSize);
        // The image starts with an id, a size and a pixel of its own, which shows that the checks
        // come before any member is changed.
        Image img = makeImage(1, 1, 1, RDB_PIX_FORMAT_DEPTH_8, {77});
        img.setId(5);
        SorvekTest::StderrCapture err;
        EXPECT_FALSE(img.setFromRDB(record(element), c.elementSize ? c.elementSize : element.size()));
        EXPECT_NE(err.text().find("Image::setFromRDB: element of <"), std::string::npos) << err.text();
        EXPECT_EQ(img.getId(), 5u);
        EXPECT_EQ(img.mWidth, 1u);
        EXPECT_EQ(contents(img), (Bytes{77}));
    }
}

// ---- conversion ----------------------------------------------------------------------------

namespace {

// The cases fill this struct by position, so a new member in the middle would shift the values of
// every row in the table.
struct ConvertCase
{
    const char* what;
    unsigned short format;
    unsigned int w, h;
    Bytes data;
    // These bounds matter only for target 29. The cases with target 0 leave them at 0 and still
    // succeed.
    unsigned int outMin, outMax;
    // Target 29 gives 16-bit red. Target 0 gives 8 bits per channel, where the source decides the
    // result: depth and luminance become format 9 with one byte per pixel, RGB floats become
    // format 39 with three.
    int target;
    bool verbose;
    bool ok;
    unsigned short newFormat; // checked when ok
    unsigned short newPixelSize;
    unsigned long newDataSize;
    Bytes expected; // the first bytes of the buffer afterwards (when ok)
    // This is the whole output and not a part of it, so an empty string means that the call must
    // stay silent.
    std::string stderrText;
};

} // namespace

// Results are cut off, not rounded. For red16, 0.5 in the range 100 to 4095 gives 100 + 0.5 * 3995
// = 2097.5, stored as 2097, and an infinite value with a maximum of 70000 is stored as 70000 -
// 65536 = 4464. A depth of 500 with a largest depth of 1000 gives 2047 of 4095. A luminance of
// 6000 gives 127 because 12000 already maps to 255. For rgb8 the brightest luminance of 1 sets
// white at 0.2, so 0.1 becomes 127 and 0.3 is clipped to 255.
TEST(ImageTest, ConvertFollowsTheTableOfFormats)
{
    const std::string p = "Image::convert_";
    // The two sources of red16 treat the range differently. RGB floats refuse a range of 0 to 0,
    // while depth accepts 300 to 300 and yields 300. An all-zero depth image yields 0 even with a
    // minimum of 100, because there is no largest value to scale by.
    const ConvertCase cases[] = {
        {"rgb float to red16 maps 0.5 and 2.0 into 100..4095", RDB_PIX_FORMAT_RGB_32_F, 2, 1,
         floatBytes({0.5f, 9, 9, 2.0f, 9, 9}), 100, 4095, 29, false, true, 29, 2, 4, u16Bytes({2097, 4095}),
         ""},
        {"rgb float to red16 clamps zero, negative and not-a-number to the minimum", RDB_PIX_FORMAT_RGB32F, 3,
         1, floatBytes({0, 0, 0, -5, 0, 0, kNaN, 0, 0}), 100, 4095, 29, false, true, 29, 2, 6,
         u16Bytes({100, 100, 100}), ""},
        {"rgb float to red16 stores min + d in 16 bits", RDB_PIX_FORMAT_RGB_32_F, 2, 1,
         floatBytes({0.5f, 0, 0, kInf, 0, 0}), 60000, 70000, 29, false, true, 29, 2, 4,
         u16Bytes({65000, 70000 & 0xFFFF}), ""},
        {"zero output range is refused even when quiet",
         RDB_PIX_FORMAT_RGB_32_F,
         1,
         1,
         floatBytes({0.5f, 0, 0}),
         0,
         0,
         29,
         false,
         false,
         0,
         0,
         0,
         {},
         p + "527: target range has zero with, cannot map.\n"},
        {"output range with min above max is refused like a zero range",
         RDB_PIX_FORMAT_RGB_32_F,
         1,
         1,
         floatBytes({0.5f, 0, 0}),
         4095,
         100,
         29,
         false,
         false,
         0,
         0,
         0,
         {},
         p + "527: target range has zero with, cannot map.\n"},
        {"verbose rgb float to red16 reports the first pixel out of range", RDB_PIX_FORMAT_RGB_32_F, 3, 1,
         floatBytes({0.1f, 0, 0, 0.99f, 0, 0, 1.0f, 0, 0}), 0, 4095, 29, true, true, 29, 2, 6,
         u16Bytes({409, 4054, 4095}),
         p +
             "520: converting from format RDB_PIX_FORMAT_RGB_32_F or RDB_PIX_FORMAT_RGB32F to "
             "RDB_PIX_FORMAT_RED16\n" +
             p + "522: mapping range [0.0, 1.0] to [0, 4095]\n" + p +
             "553: pixel 1 / 0 out of range (value = 4054).\n"},
        {"depth to red16 scales by the largest value", RDB_PIX_FORMAT_DEPTH_32, 3, 1,
         u32Bytes({0, 500, 1000}), 0, 4095, 29, true, true, 29, 2, 6, u16Bytes({0, 2047, 4095}),
         p + "585: converting from format RDB_PIX_FORMAT_DEPTH_32 to RDB_PIX_FORMAT_RED16\n"},
        {"depth to red16 of an all-zero image gives zeros", RDB_PIX_FORMAT_DEPTH32, 2, 1, u32Bytes({0, 0}),
         100, 200, 29, false, true, 29, 2, 4, u16Bytes({0, 0}), ""},
        {"depth to red16 with a zero range gives the minimum", RDB_PIX_FORMAT_DEPTH_32, 2, 1,
         u32Bytes({1, 2}), 300, 300, 29, false, true, 29, 2, 4, u16Bytes({300, 300}), ""},
        {"depth to red16 with min above max is refused",
         RDB_PIX_FORMAT_DEPTH_32,
         2,
         1,
         u32Bytes({1, 2}),
         300,
         200,
         29,
         false,
         false,
         0,
         0,
         0,
         {},
         p + "527: target range has zero with, cannot map.\n"},
        {"unsupported source for red16",
         RDB_PIX_FORMAT_DEPTH_8,
         2,
         1,
         {1, 2},
         0,
         4095,
         29,
         false,
         false,
         0,
         0,
         0,
         {},
         p + "624: unsupported source format 9 for target format RDB_PIX_FORMAT_RED16\n"},
        {"depth to 8 bit divides the data size by 4",
         RDB_PIX_FORMAT_DEPTH_32,
         2,
         1,
         u32Bytes({0, 1000}),
         0,
         0,
         0,
         true,
         true,
         9,
         1,
         2,
         {0, 255},
         p + "467: converting from format RDB_PIX_FORMAT_DEPTH_32 to RDB_PIX_FORMAT_DEPTH_8\n"},
        {"depth to 8 bit of an all-zero image gives zeros",
         RDB_PIX_FORMAT_DEPTH32,
         2,
         1,
         u32Bytes({0, 0}),
         0,
         0,
         0,
         false,
         true,
         9,
         1,
         2,
         {0, 0},
         ""},
        {"luminance 12000 and 6000 to 8 bit",
         RDB_PIX_FORMAT_LUM_32_F,
         2,
         2,
         floatBytes({12000, 6000, 24000, 0}),
         0,
         0,
         0,
         true,
         true,
         9,
         1,
         4,
         {255, 127, 255, 0},
         p + "413: converting from format RDB_PIX_FORMAT_LUM_32_F or RDB_PIX_FORMAT_RED32F to "
             "RDB_PIX_FORMAT_DEPTH_8\n"},
        {"luminance below zero and not-a-number become 0",
         RDB_PIX_FORMAT_RED32F,
         2,
         1,
         floatBytes({-100, kNaN}),
         0,
         0,
         0,
         false,
         true,
         9,
         1,
         2,
         {0, 0},
         ""},
        {"rgb float to rgb8 scales by a fifth of the brightest luminance",
         RDB_PIX_FORMAT_RGB_32_F,
         2,
         1,
         floatBytes({1, 1, 1, 0.1f, 0.3f, 0}),
         0,
         0,
         0,
         true,
         true,
         39,
         3,
         6,
         {255, 255, 255, 127, 255, 0},
         p + "360: converting from format RDB_PIX_FORMAT_RGB_32_F or RDB_PIX_FORMAT_RGB32F to "
             "RDB_PIX_FORMAT_RGB8\n"},
        {"rgb float to rgb8 of a black image gives black",
         RDB_PIX_FORMAT_RGB32F,
         1,
         1,
         floatBytes({0, 0, 0}),
         0,
         0,
         0,
         false,
         true,
         39,
         3,
         3,
         {0, 0, 0},
         ""},
        {"rgb float to rgb8 ignores not-a-number and negative channels",
         RDB_PIX_FORMAT_RGB32F,
         2,
         1,
         floatBytes({kNaN, -1, 0.5f, 5, 5, 5}),
         0,
         0,
         0,
         false,
         true,
         39,
         3,
         6,
         {0, 0, 127, 255, 255, 255},
         ""},
        {"8-bit target of an 8-bit image is refused quietly",
         RDB_PIX_FORMAT_DEPTH_8,
         2,
         1,
         {1, 2},
         0,
         0,
         0,
         true,
         false,
         0,
         0,
         0,
         {},
         ""},
        {"8-bit target of a format above 53 is refused quietly",
         54,
         1,
         1,
         u32Bytes({1}),
         0,
         0,
         0,
         true,
         false,
         0,
         0,
         0,
         {},
         ""},
        {"unknown target is refused quietly",
         RDB_PIX_FORMAT_RGB_32_F,
         1,
         1,
         floatBytes({1, 1, 1}),
         0,
         10,
         5,
         true,
         false,
         0,
         0,
         0,
         {},
         ""},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The pixel size is 4 in every case, even for RGB floats, which take 12 bytes per pixel.
        // The conversion therefore has to derive the size of a source pixel from the format.
        Image img = makeImage(c.w, c.h, 4, c.format, c.data);
        img.setOutputRange(c.outMin, c.outMax);
        img.setVerbose(c.verbose);
        SorvekTest::StderrCapture err;
        EXPECT_EQ(img.convert(c.target), c.ok);
        // Errors about the range or the source format appear even when the image is not verbose,
        // whereas an unknown target or a source that cannot become 8-bit is refused without a
        // message even when it is.
        EXPECT_EQ(err.text(), c.stderrText);
        if (c.ok) {
            EXPECT_EQ(img.mPixelFormat, c.newFormat);
            EXPECT_EQ(img.mPixelSize, c.newPixelSize);
            EXPECT_EQ(img.mDataSize, c.newDataSize);
            // This guards the next line, which would otherwise build its copy from bytes beyond
            // the valid data.
            ASSERT_LE(c.expected.size(), img.mDataSize);
            EXPECT_EQ(Bytes(img.mData, img.mData + c.expected.size()), c.expected);
        } else {
            // A refused conversion must leave format, pixel size and bytes alone, so that the
            // caller can still use the image or try another target.
            EXPECT_EQ(img.mPixelFormat, c.format);
            EXPECT_EQ(img.mPixelSize, 4);
            EXPECT_EQ(contents(img), c.data);
        }
    }
}

TEST(ImageTest, ConvertRefusesAnImageLargerThanItsBuffer)
{
    struct Case
    {
        unsigned short format;
        int target;
        unsigned int w, h;
    };
    // The cases need 48, 36, 24, 24 and 24 bytes. The first would fit into 16 if the pixel size of
    // 4 were used instead of the 12 bytes of the format. In the last, 0x10000000 squared is 2 to
    // the power of 56, which becomes 0 in 32 bits, so a product of that width would pass the
    // check.
    const Case cases[] = {
        {RDB_PIX_FORMAT_RGB_32_F, 29, 2, 2}, {RDB_PIX_FORMAT_DEPTH_32, 29, 3, 3},
        {RDB_PIX_FORMAT_DEPTH_32, 0, 2, 3},  {RDB_PIX_FORMAT_LUM_32_F, 0, 3, 2},
        {RDB_PIX_FORMAT_RGB32F, 0, 1, 2},    {RDB_PIX_FORMAT_RGB_32_F, 0, 0x10000000u, 0x10000000u},
    };
    const Bytes data = floatBytes({0.5f, 0.5f, 0.5f, 0.25f}); // 16 bytes: fewer than any case needs
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "format " << c.format << " target " << c.target << " " << c.w << "x" << c.h);
        Image img = makeImage(c.w, c.h, 4, c.format, data);
        img.setOutputRange(0, 4095);
        SorvekTest::StderrCapture err;
        EXPECT_FALSE(img.convert(c.target));
        EXPECT_NE(err.text().find("Image::convert: buffer of <16> bytes does not hold"), std::string::npos)
            << err.text();
        EXPECT_EQ(img.mPixelFormat, c.format);
        EXPECT_EQ(img.mDataSize, 16u);
        EXPECT_EQ(contents(img), data);
    }
}

TEST(ImageTest, ConvertSeesOnlyTheValidPartOfTheBuffer)
{
    // A caller shrank the valid data below what the image claims.
    Image img = makeImage(2, 1, 4, RDB_PIX_FORMAT_DEPTH_32, u32Bytes({10, 20}));
    // Two depth values need 8 bytes but only 4 are valid now, although the buffer still holds all
    // 8.
    img.mDataSize = 4;
    SorvekTest::StderrCapture err;
    EXPECT_FALSE(img.convert(0));
    EXPECT_EQ(img.mPixelFormat, RDB_PIX_FORMAT_DEPTH_32);

    // A data size beyond the capacity counts only up to the capacity.
    img.mDataSize = 1000;
    // The capacity of 8 bytes is just enough, and the refusal above has left the depths intact.
    // The largest is 20, so 10 becomes 10 / 20 * 255 = 127.5, stored as 127.
    EXPECT_TRUE(img.convert(0));
    EXPECT_EQ(img.mDataSize, 2u);
    EXPECT_EQ(img.mData[0], 127);
    EXPECT_EQ(img.mData[1], 255);
}

// ---- rows ----------------------------------------------------------------------------------

TEST(ImageTest, FlipVertMirrorsTheRows)
{
    // One row and three rows cover the odd counts, where the middle row has no partner and must
    // stay in place. With two and four rows each row changes places with its mirror image.
    struct Case
    {
        unsigned int rows;
        Bytes before;
        Bytes after;
    };
    // Two pixels of two bytes per row.
    const Case cases[] = {
        {1, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {2, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4}},
        {3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}},
        {4,
         {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4},
         {4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows");
        // The length of a row is width times pixel size, here 2 * 2 = 4 bytes. The bytes within a
        // row keep their order.
        Image img = makeImage(2, c.rows, 2, RDB_PIX_FORMAT_RED16, c.before);
        EXPECT_TRUE(img.flipVert());
        EXPECT_EQ(contents(img), c.after);
    }
}

TEST(ImageTest, FlipVertRefusesRowsBeyondTheData)
{
    // Three rows of 4 bytes need 12 bytes and only 8 are there. Nothing may be swapped before this
    // check, or the refused image would be left half flipped.
    Image img = makeImage(2, 3, 2, RDB_PIX_FORMAT_RED16, {1, 2, 3, 4, 5, 6, 7, 8});
    SorvekTest::StderrCapture err;
    EXPECT_FALSE(img.flipVert());
    EXPECT_EQ(err.text(), "Image::flipVert: buffer of <8> bytes does not hold <3> rows of <4> bytes\n");
    EXPECT_EQ(contents(img), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    // The claimed size is close to 2 to the power of 80 and overflows even 64 bits, so multiplying
    // everything first and comparing afterwards could let a wrapped value through.
    Image huge = makeImage(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, RDB_PIX_FORMAT_RED16, {1, 2});
    EXPECT_FALSE(huge.flipVert());
    EXPECT_EQ(contents(huge), (Bytes{1, 2}));

    // Here the dimensions are set by hand on an image without a buffer: 16 bytes are claimed and
    // mData is null.
    Image none;
    none.mHeight = 4;
    none.mWidth = 4;
    none.mPixelSize = 1;
    EXPECT_FALSE(none.flipVert());
}

// ---- dump ----------------------------------------------------------------------------------

namespace {

// Builds the expected text from the image itself, because the buffer address differs from run to
// run. Call it while the image is still in the state that was printed. A name long enough to fill
// the 1024 bytes would cut the text short.
std::string fieldDump(const Image& img)
{
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "Image::readPNG: name         = %s\n"
                  "Image::readPNG: mWidth       = %d\n"
                  "Image::readPNG: mHeight      = %d\n"
                  "Image::readPNG: mPixelSize   = %d\n"
                  "Image::readPNG: mPixelFormat = %d\n"
                  "Image::readPNG: mDataSize    = %ld\n"
                  "Image::readPNG: mMaxDataSize = %ld\n"
                  "Image::readPNG: mData        = %p\n"
                  "Image::readPNG: mId          = %d\n",
                  img.getName().c_str(), static_cast<int>(img.mWidth), static_cast<int>(img.mHeight),
                  img.mPixelSize, img.mPixelFormat, static_cast<long>(img.mDataSize),
                  static_cast<long>(img.mMaxDataSize), static_cast<const void*>(img.mData),
                  static_cast<int>(img.getId()));
    return buf;
}

} // namespace

TEST(ImageTest, PrintDumpsTheFieldsAndAPictureOfTheFirstBytes)
{
    // 3 x 2 pixels of two bytes; only the first byte of a pixel counts.
    Image img = makeImage(3, 2, 2, RDB_PIX_FORMAT_RED16, {1, 0, 0, 1, 9, 9, 0, 0, 5, 0, 0, 7});
    img.setName("cam");
    img.setId(4);
    SorvekTest::StderrCapture err;
    img.print();
    // A pixel is drawn as a plus when its first byte is not zero and as a dot otherwise. The first
    // row has the first bytes 1, 0 and 9 and gives "+.+"; the second has 0, 5 and 0 and gives
    // ".+.", since the 7 is a second byte.
    EXPECT_EQ(err.text(), fieldDump(img) + "\n+.+\n.+.\n");
}

TEST(ImageTest, PrintOfAnEmptyImageEndsWithALineEnd)
{
    Image img;
    SorvekTest::StderrCapture err;
    img.print();
    // With no rows to draw, only the line end that follows the fields remains.
    EXPECT_EQ(err.text(), fieldDump(img) + "\n");
}

TEST(ImageTest, PrintDrawsNoPictureOfLargeImagesAndStopsAtTheEndOfTheData)
{
    // All 257 bytes are non-zero, so any picture drawn by mistake would show up as plus signs.
    Image large = makeImage(257, 1, 1, RDB_PIX_FORMAT_DEPTH_8, Bytes(257, 1));
    SorvekTest::StderrCapture err;
    large.print();
    EXPECT_EQ(err.text(), fieldDump(large) + "\n");

    // The capture still holds the dump of the first image, which has to go before the second is
    // compared in full.
    err.clear();
    // The image claims 16 pixels but holds 5 bytes, so the picture has one full row of four and a
    // second row that stops after one sign. The short row still ends with a line end.
    Image claims = makeImage(4, 4, 1, RDB_PIX_FORMAT_DEPTH_8, {1, 1, 1, 1, 1});
    claims.print();
    EXPECT_EQ(err.text(), fieldDump(claims) + "\n++++\n+\n");
}
