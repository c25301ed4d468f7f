/*
 * Owns a pixel buffer with its size and format, copies it, fills it from an RDB image record and
 * converts it in place to 16-bit or 8-bit pixels. mMaxDataSize is the allocated capacity and
 * mDataSize the bytes in use; validBytes() takes the smaller one and bounds what conversions,
 * flips and dumps read. New buffers come from replaceBuffer(), which gives up the old one only
 * after the new one is filled. Conversions run front to back over the same memory, which works
 * because a target pixel is smaller than its source pixel.
 */
#include "Image.hh"

#include "qzRDBIcd.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "ImageSupport.hh"

namespace Framework {

using image::load;
using image::mulChecked;
using image::truncClamped;

namespace {

const char* const kConvert = "convert";

/// The largest of `count` 32-bit values stored one after the other from `p`; 0 for none.
uint32_t largestU32(const unsigned char* p, unsigned long count)
{
    uint32_t largest = 0;
    for (unsigned long i = 0; i < count; ++i) {
        // The index counts values, the offset counts bytes, so value i starts at 4 * i.
        largest = std::max(largest, load<uint32_t>(p + 4 * i));
    }
    return largest;
}

/// With the verbose flag of `img` on, says which conversion it goes through.
void noteConversion(const Image& img, int line, const char* from, const char* to)
{
    if (img.mVerbose) {
        std::fprintf(stderr, "Image::%s_%d: converting from format %s to %s\n", kConvert, line, from, to);
    }
}

/// Says that the `valid` bytes of `img` do not hold its pixels in its source format;
/// returns false for the refused conversion.
bool refuseShortSource(const Image& img, unsigned long valid)
{
    std::fprintf(stderr,
                 "Image::convert: buffer of <%lu> bytes does not hold <%u x %u> pixels of format <%u>\n",
                 valid, img.mWidth, img.mHeight, static_cast<unsigned int>(img.mPixelFormat));
    return false;
}

/// Gives a converted image its new format, pixel size and data size; returns true for the
/// completed conversion.
bool takeFormat(Image& img, unsigned short format, unsigned short pixelSize, unsigned long dataSize)
{
    // Called after the pixels are rewritten, since the checks before it rely on the old format and
    // size. Width, height and capacity stay as they are.
    img.mPixelFormat = format;
    img.mPixelSize = pixelSize;
    img.mDataSize = dataSize;
    return true;
}

void storeU16(unsigned char* p, unsigned long v)
{
    const uint16_t out = static_cast<uint16_t>(v);
    // Copying bytes puts no alignment demand on p, which points into a plain byte buffer; the
    // value is stored in the byte order of the host.
    std::memcpy(p, &out, sizeof out);
}

} // namespace

// ---- construction and assignment -----------------------------------------------------------

Image::Image(const Image* src)
    : mWidth(0), mHeight(0), mPixelSize(0), mPixelFormat(0), mDataSize(0), mMaxDataSize(0), mData(nullptr),
      mId(0), mFrameNo(0), mFrameTime(0.0), mLastInSeries(true), mVerbose(false), mOutValMin(0), mOutValMax(0)
{
    // The initializers have already set a null buffer, so the assignment finds a state it can work
    // on. Name, id, verbose flag and output range are not assigned by operator= and keep their
    // defaults in the copy.
    if (src) {
        *this = *src;
    }
}

Image::Image(unsigned int width, unsigned int height, unsigned short pixelSize, unsigned short pixelFormat,
             unsigned long dataSize, const unsigned char* data)
    : Image()
{
    mWidth = width;
    mHeight = height;
    mPixelSize = pixelSize;
    mPixelFormat = pixelFormat;
    if (dataSize > 0) {
        // The data is copied, so the caller keeps its own buffer. A null pointer with a size above
        // zero gives a zero-filled buffer, and a failed allocation leaves mDataSize at 0 with the
        // dimensions set.
        if (replaceBuffer(dataSize, data, data ? dataSize : 0)) {
            mDataSize = dataSize;
        } else {
            std::fprintf(stderr, "Image::Image: cannot allocate <%lu> bytes\n", dataSize);
        }
    }
}

Image::Image(const std::string& name) : Image()
{
    mName = name;
}

Image::Image(const Image& other) : Image(&other) {}

Image::~Image()
{
    delete[] mData;
}

// Copies pixels and picture description but not name, id, verbose flag or output range. The buffer
// is reused at equal capacity, freed when the source has none, and replaced in the remaining case.
Image& Image::operator=(const Image& src)
{
    if (this == &src) {
        return *this;
    }
    // Only bytes that are both in use and allocated are copied from the source.
    const unsigned long count = src.validBytes();
    if (mData && mMaxDataSize == src.mMaxDataSize) {
        // A source without a buffer has a count of 0, which keeps its null pointer away from
        // memcpy.
        if (count > 0) {
            std::memcpy(mData, src.mData, count);
        }
    } else if (src.mMaxDataSize == 0) {
        delete[] mData;
        mData = nullptr;
        mMaxDataSize = 0;
    } else if (!replaceBuffer(src.mMaxDataSize, src.mData, count)) {
        std::fprintf(stderr, "Image::operator=: cannot allocate <%lu> bytes, image left unchanged\n",
                     src.mMaxDataSize);
        // Nothing has been changed up to here, because replaceBuffer() keeps the old buffer when
        // it fails. The description below must therefore be copied only after the buffer step.
        return *this;
    }
    mWidth = src.mWidth;
    mHeight = src.mHeight;
    mPixelSize = src.mPixelSize;
    mPixelFormat = src.mPixelFormat;
    mDataSize = src.mData ? src.mDataSize : 0;
    mFrameNo = src.mFrameNo;
    mFrameTime = src.mFrameTime;
    mLastInSeries = src.mLastInSeries;
    return *this;
}

// Allocates the given capacity, copies up to count bytes and zeroes the rest: capacity 100 with
// count 60 gives 60 copied and 40 zero bytes. mDataSize is left to the caller.
bool Image::replaceBuffer(unsigned long capacity, const unsigned char* src, unsigned long count)
{
    // The nothrow form reports failure as null, so callers get false instead of an exception.
    unsigned char* fresh = new (std::nothrow) unsigned char[capacity];
    if (!fresh) {
        return false;
    }
    count = std::min(count, capacity);
    if (count > 0) {
        std::memcpy(fresh, src, count);
    }
    if (count < capacity) {
        std::memset(fresh + count, 0, capacity - count);
    }
    // Released only after the copy, so src may point into the old buffer and a failed allocation
    // loses nothing.
    delete[] mData;
    mData = fresh;
    mMaxDataSize = capacity;
    return true;
}

// ---- field access --------------------------------------------------------------------------

void Image::setFrameNo(unsigned int frameNo)
{
    mFrameNo = frameNo;
}
unsigned int Image::getFrameNo() const
{
    return mFrameNo;
}
void Image::setFrameTime(double frameTime)
{
    mFrameTime = frameTime;
}
double Image::getFrameTime() const
{
    return mFrameTime;
}
void Image::setLast(bool last)
{
    mLastInSeries = last;
}
bool Image::isLast() const
{
    return mLastInSeries;
}
void Image::setId(unsigned int id)
{
    mId = id;
}
unsigned int Image::getId() const
{
    return mId;
}
void Image::setName(const std::string& name)
{
    mName = name;
}
const std::string& Image::getName() const
{
    return mName;
}
void Image::setVerbose(bool verbose)
{
    mVerbose = verbose;
}

// Sets the limits that convertToRed16() maps to. They are checked there, not here: float sources
// need min below max, depth sources also accept equal limits.
void Image::setOutputRange(unsigned int min, unsigned int max)
{
    mOutValMin = min;
    mOutValMax = max;
}

unsigned long Image::validBytes() const
{
    return mData ? std::min(mDataSize, mMaxDataSize) : 0;
}

bool Image::holdsPixels(unsigned long bytes, unsigned long bytesPerPixel) const
{
    unsigned long pixels = 0;
    unsigned long needed = 0;
    // A product that mulChecked() rejects counts as not fitting. A 4 x 2 picture with 12 bytes per
    // pixel needs 96 bytes, so 95 are refused.
    return mulChecked(mWidth, mHeight, pixels) && mulChecked(pixels, bytesPerPixel, needed) &&
           needed <= bytes;
}

// ---- RDB elements --------------------------------------------------------------------------

bool Image::setFromRDB(const RDB_IMAGE_t* img)
{
    if (!img) {
        return false;
    }
    const unsigned long size = img->imgSize;
    // The pixels are expected directly behind the record, imgSize bytes long. This overload has no
    // length to check that against; the one with elementSize does so before it calls here.
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(img) + sizeof(RDB_IMAGE_t);
    // A buffer that is large enough is kept, so the capacity does not shrink: with 1000 bytes
    // allocated, a picture of 600 reuses them and mDataSize alone tells where it ends.
    if (mMaxDataSize < size || (!mData && size > 0)) {
        if (!replaceBuffer(size, pixels, size)) {
            std::fprintf(stderr, "Image::setFromRDB: cannot allocate <%lu> bytes, image left unchanged\n",
                         size);
            return false;
        }
    } else if (size > 0) {
        std::memcpy(mData, pixels, size);
    }
    // The fields follow only once the pixels are in place, so a failed allocation cannot leave a
    // new description on old data.
    mId = img->id;
    mWidth = img->width;
    mHeight = img->height;
    mPixelSize = img->pixelSize;
    mPixelFormat = img->pixelFormat;
    mDataSize = size;
    return true;
}

bool Image::setFromRDB(const RDB_IMAGE_t* img, size_t elementSize)
{
    if (!img) {
        return false;
    }
    // The first test has to come first: for an element shorter than the record the subtraction
    // would wrap to a huge number and let any size pass. Subtracting on the right also avoids a
    // sum that could overflow.
    if (elementSize < sizeof(RDB_IMAGE_t) || img->imgSize > elementSize - sizeof(RDB_IMAGE_t)) {
        std::fprintf(stderr,
                     "Image::setFromRDB: element of <%zu> bytes does not hold the record and <%u> bytes of "
                     "pixel data\n",
                     elementSize,
                     elementSize < sizeof(RDB_IMAGE_t) ? 0U : static_cast<unsigned>(img->imgSize));
        return false;
    }
    return setFromRDB(img);
}

// ---- conversion ----------------------------------------------------------------------------

bool Image::convert(int targetFormat)
{
    // RED16 and 0 are the accepted targets; other values return false without a message. Target 0
    // yields DEPTH_8 or RGB8, depending on the source format.
    if (targetFormat == RDB_PIX_FORMAT_RED16) {
        return convertToRed16();
    }
    if (targetFormat == 0) {
        return convertTo8Bit();
    }
    return false;
}

// Rewrites three-channel float or 32-bit depth pixels as 16-bit values. Float input maps from 0 to
// 1 onto the output range, while depth input is scaled by its own largest value. A refused
// conversion leaves the pixels and their description unchanged.
bool Image::convertToRed16()
{
    // Widening one factor first makes the product an unsigned long instead of an unsigned int.
    const unsigned long pixels = static_cast<unsigned long>(mWidth) * mHeight;
    const unsigned int format = mPixelFormat;

    if (format == RDB_PIX_FORMAT_RGB_32_F || format == RDB_PIX_FORMAT_RGB32F) {
        noteConversion(*this, 520, "RDB_PIX_FORMAT_RGB_32_F or RDB_PIX_FORMAT_RGB32F",
                       "RDB_PIX_FORMAT_RED16");
        if (mVerbose) {
            std::fprintf(stderr, "Image::%s_%d: mapping range [0.0, 1.0] to [%d, %d]\n", kConvert, 522,
                         static_cast<int>(mOutValMin), static_cast<int>(mOutValMax));
        }
        // Equal limits are refused too, as the float range would have no width to map onto.
        if (mOutValMin >= mOutValMax) {
            std::fprintf(stderr, "Image::%s_%d: target range has zero with, cannot map.\n", kConvert, 527);
            return false;
        }
        // A source pixel is three 4-byte floats.
        if (!holdsPixels(validBytes(), 12)) {
            return refuseShortSource(*this, validBytes());
        }
        const unsigned long range = mOutValMax - mOutValMin;
        bool reported = false;
        for (unsigned long i = 0; i < pixels; ++i) {
            // Only the first of the three floats is used. With limits 1000 and 5000 the range is
            // 4000, so 0.25 gives 1000 + 1000 = 2000, and anything above 1 gives 5000.
            const float v = load<float>(mData + 12 * i);
            const unsigned long d = v > 1.0f ? range : truncClamped(static_cast<float>(range) * v, range);
            // The stored value is min + d in 16 bits (a range beyond 16 bits keeps the low bits).
            const unsigned long value = (mOutValMin + d) & 0xFFFFUL;
            // Pixel i is written at 2 * i after its source at 12 * i was read, so the write does
            // not reach a source pixel still to come.
            storeU16(mData + 2 * i, value);
            // This affects the log alone: the value is already stored, and one message per
            // conversion is enough.
            if (mVerbose && !reported && value >= 3905 && value <= 65534) {
                std::fprintf(stderr, "Image::%s_%d: pixel %d / %d out of range (value = %d).\n", kConvert,
                             553, static_cast<int>(i % mWidth), static_cast<int>(i / mWidth),
                             static_cast<int>(value));
                reported = true;
            }
        }
    } else if (format == RDB_PIX_FORMAT_DEPTH_32 || format == RDB_PIX_FORMAT_DEPTH32) {
        noteConversion(*this, 585, "RDB_PIX_FORMAT_DEPTH_32", "RDB_PIX_FORMAT_RED16");
        // Unlike the float branch, this one accepts equal limits; the range is then 0 and nonzero
        // data maps to the minimum throughout.
        if (mOutValMin > mOutValMax) {
            std::fprintf(stderr, "Image::%s_%d: target range has zero with, cannot map.\n", kConvert, 527);
            return false;
        }
        if (!holdsPixels(validBytes(), 4)) {
            return refuseShortSource(*this, validBytes());
        }
        // The scale depends on the whole picture, so the largest value must be found before the
        // first pixel is overwritten.
        const uint32_t largest = largestU32(mData, pixels);
        const double range = static_cast<double>(mOutValMax - mOutValMin);
        for (unsigned long i = 0; i < pixels; ++i) {
            // With a largest value of 200 and limits 1000 and 5000, a depth of 50 gives 50 * 4000
            // / 200 + 1000 = 2000. If all depths are 0, the result is 0 rather than the minimum,
            // which also avoids a division by zero.
            const double v = load<uint32_t>(mData + 4 * i);
            const unsigned long value =
                largest == 0 ? 0 : truncClamped(v * range / largest + mOutValMin, 65535UL);
            storeU16(mData + 2 * i, value);
        }
    } else {
        std::fprintf(stderr,
                     "Image::%s_%d: unsupported source format %d for target format RDB_PIX_FORMAT_RED16\n",
                     kConvert, 624, static_cast<int>(format));
        return false;
    }
    // The data size shrinks to two bytes per pixel, while the allocated capacity stays.
    return takeFormat(*this, RDB_PIX_FORMAT_RED16, 2, pixels * 2);
}

// Reduces depth and single-channel float pixels to one byte and three-channel float pixels to
// three. Depth is scaled by its largest value, single floats by a fixed factor and colours by the
// brightest luminance.
bool Image::convertTo8Bit()
{
    const unsigned long pixels = static_cast<unsigned long>(mWidth) * mHeight;
    const unsigned int format = mPixelFormat;

    if (format == RDB_PIX_FORMAT_DEPTH_32 || format == RDB_PIX_FORMAT_DEPTH32) {
        noteConversion(*this, 467, "RDB_PIX_FORMAT_DEPTH_32", "RDB_PIX_FORMAT_DEPTH_8");
        if (!holdsPixels(validBytes(), 4)) {
            return refuseShortSource(*this, validBytes());
        }
        // Every 32-bit value of the data becomes one byte.
        const unsigned long values = validBytes() / 4;
        // Values behind width times height are included when the buffer holds more, so they
        // influence the scale and count in the new data size.
        const uint32_t largest = largestU32(mData, values);
        for (unsigned long i = 0; i < values; ++i) {
            // With a largest value of 200, a depth of 40 gives 40 * 255 / 200 = 51. All-zero data
            // stays 0 and skips the division.
            const double v = load<uint32_t>(mData + 4 * i);
            mData[i] =
                static_cast<unsigned char>(largest == 0 ? 0 : truncClamped(v * 255.0 / largest, 255UL));
        }
        return takeFormat(*this, RDB_PIX_FORMAT_DEPTH_8, 1, values);
    }
    if (format == RDB_PIX_FORMAT_LUM_32_F || format == RDB_PIX_FORMAT_RED32F) {
        noteConversion(*this, 413, "RDB_PIX_FORMAT_LUM_32_F or RDB_PIX_FORMAT_RED32F",
                       "RDB_PIX_FORMAT_DEPTH_8");
        if (!holdsPixels(validBytes(), 4)) {
            return refuseShortSource(*this, validBytes());
        }
        for (unsigned long i = 0; i < pixels; ++i) {
            // The factor is about 1 / 12000, so 2400 gives about 51, and input beyond about 12000
            // is stored as 255.
            const float t = load<float>(mData + 4 * i) * 8.333333e-5f * 255.0f;
            mData[i] = static_cast<unsigned char>(t > 255.0f ? 255UL : truncClamped(t, 255UL));
        }
        return takeFormat(*this, RDB_PIX_FORMAT_DEPTH_8, 1, pixels);
    }
    if (format == RDB_PIX_FORMAT_RGB_32_F || format == RDB_PIX_FORMAT_RGB32F) {
        noteConversion(*this, 360, "RDB_PIX_FORMAT_RGB_32_F or RDB_PIX_FORMAT_RGB32F", "RDB_PIX_FORMAT_RGB8");
        if (!holdsPixels(validBytes(), 12)) {
            return refuseShortSource(*this, validBytes());
        }
        // Starting at 0 means that a picture without positive luminance leaves the scale at 0 and
        // turns black in the second pass.
        float brightest = 0.0f;
        for (unsigned long i = 0; i < pixels; ++i) {
            const unsigned char* p = mData + 12 * i;
            // The luminance is the plain average of the three channels, built up in three steps.
            float lum = static_cast<float>(load<float>(p) * 0.333333);
            lum = static_cast<float>(lum + load<float>(p + 4) * 0.333333);
            lum = static_cast<float>(lum + load<float>(p + 8) * 0.333333);
            if (lum > brightest) {
                brightest = lum;
            }
        }
        // A fifth of the brightest luminance and everything above it become full intensity.
        const float scale = 0.2f * brightest;
        // A second pass is needed because the scale is known only after all pixels were read.
        for (unsigned long i = 0; i < pixels; ++i) {
            float c[3];
            // All three floats are copied out first: for pixel 0 the output bytes overlay its own
            // first float.
            std::memcpy(c, mData + 12 * i, sizeof c);
            for (int k = 0; k < 3; ++k) {
                unsigned long out = 0;
                if (scale != 0.0f) {
                    // With a brightest luminance of 10 the scale is 2, so a channel of 0.4 becomes
                    // about 51 and one of 3.0 becomes 255.
                    out = c[k] > scale ? 255UL : truncClamped(c[k] * 255.0f / scale, 255UL);
                }
                mData[3 * i + k] = static_cast<unsigned char>(out);
            }
        }
        return takeFormat(*this, RDB_PIX_FORMAT_RGB8, 3, pixels * 3);
    }
    // Other source formats are refused without a message and without touching the buffer.
    return false;
}

// ---- rows ----------------------------------------------------------------------------------

bool Image::flipVert()
{
    // With fewer than two rows there is nothing to swap, so this succeeds even without a buffer.
    if (mHeight < 2) {
        return true;
    }
    const unsigned long rowSize = static_cast<unsigned long>(mPixelSize) * mWidth;
    const unsigned long valid = validBytes();
    unsigned long needed = 0;
    // Checked before the first swap, so a refused flip leaves the rows in their old order.
    if (!mulChecked(rowSize, mHeight, needed) || needed > valid) {
        std::fprintf(stderr,
                     "Image::flipVert: buffer of <%lu> bytes does not hold <%u> rows of <%lu> bytes\n", valid,
                     mHeight, rowSize);
        return false;
    }
    // Half the rows suffice because each swap places two: of five rows, 0 and 4 and then 1 and 3
    // change places, while row 2 stays.
    for (unsigned long i = 0; i < mHeight / 2; ++i) {
        unsigned char* top = mData + i * rowSize;
        unsigned char* bottom = mData + valid - (i + 1) * rowSize;
        std::swap_ranges(top, top + rowSize, bottom);
    }
    return true;
}

// ---- dump ----------------------------------------------------------------------------------

void Image::print() const
{
    std::fprintf(stderr, "Image::readPNG: name         = %s\n", mName.c_str());
    std::fprintf(stderr, "Image::readPNG: mWidth       = %d\n", static_cast<int>(mWidth));
    std::fprintf(stderr, "Image::readPNG: mHeight      = %d\n", static_cast<int>(mHeight));
    std::fprintf(stderr, "Image::readPNG: mPixelSize   = %d\n", static_cast<int>(mPixelSize));
    std::fprintf(stderr, "Image::readPNG: mPixelFormat = %d\n", static_cast<int>(mPixelFormat));
    std::fprintf(stderr, "Image::readPNG: mDataSize    = %ld\n", static_cast<long>(mDataSize));
    std::fprintf(stderr, "Image::readPNG: mMaxDataSize = %ld\n", static_cast<long>(mMaxDataSize));
    std::fprintf(stderr, "Image::readPNG: mData        = %p\n", static_cast<const void*>(mData));
    std::fprintf(stderr, "Image::readPNG: mId          = %d\n", static_cast<int>(mId));
    // Larger pictures get the field list alone, which keeps the output readable.
    if (mData && mWidth <= 256 && mHeight <= 256) {
        // The picture ends where the valid data ends.
        const unsigned long valid = validBytes();
        unsigned long offset = 0;
        for (unsigned int row = 0; row < mHeight && offset < valid; ++row) {
            std::fputc('\n', stderr);
            // The offset moves by whole pixels and is tested in both loops, so a picture with too
            // little data simply ends early.
            for (unsigned int col = 0; col < mWidth && offset < valid; ++col, offset += mPixelSize) {
                // Only the first byte of a pixel decides its mark, so a pixel whose later bytes
                // alone are nonzero still shows as a dot.
                std::fputc(mData[offset] ? '+' : '.', stderr);
            }
        }
    }
    std::fputc('\n', stderr);
}

} // namespace Framework
