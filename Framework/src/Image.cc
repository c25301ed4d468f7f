#include "Image.hh"

#include "qzRDBIcd.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace Framework {

namespace {

const char* const kConvert = "convert";

/// Longest output file name that saveToFile and saveToHDRFile accept.
const size_t kMaxFileNameLength = 255;

/// a * b, false on overflow.
bool mulChecked(unsigned long a, unsigned long b, unsigned long& result)
{
    return !__builtin_mul_overflow(a, b, &result);
}

/// Truncates a float or double towards zero into 0..hi, in the precision of the argument;
/// not-a-number and negative values give 0.
template <typename Real> unsigned long truncClamped(Real v, unsigned long hi)
{
    if (!(v > Real(0))) {
        return 0;
    }
    if (v >= static_cast<Real>(hi)) {
        return hi;
    }
    return std::min(static_cast<unsigned long>(v), hi);
}

/// A value of type T from bytes of any alignment.
template <typename T> T load(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/// The largest of `count` 32-bit values stored one after the other from `p`; 0 for none.
uint32_t largestU32(const unsigned char* p, unsigned long count)
{
    uint32_t largest = 0;
    for (unsigned long i = 0; i < count; ++i) {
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
    img.mPixelFormat = format;
    img.mPixelSize = pixelSize;
    img.mDataSize = dataSize;
    return true;
}

/// Grey values (R + G + B) / 3 of `count` 8-bit RGB pixels.
void rgbToGrey(const unsigned char* rgb, unsigned char* grey, unsigned long count)
{
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned char* p = rgb + 3 * i;
        grey[i] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
    }
}

void storeU16(unsigned char* p, unsigned long v)
{
    const uint16_t out = static_cast<uint16_t>(v);
    std::memcpy(p, &out, sizeof out);
}

/// "<base>.<id, at least 5 digits>.<ext>"
std::string outputFileName(const std::string& base, unsigned int id, const char* ext)
{
    char number[16];
    std::snprintf(number, sizeof number, "%05d", static_cast<int>(id));
    return base + "." + number + "." + ext;
}

/// A name that fopen would open as given: no embedded zero byte, at most 255 characters.
bool usableFileName(const std::string& name)
{
    return name.size() <= kMaxFileNameLength && name.find('\0') == std::string::npos;
}

/// Says that `who` cannot open its output file `fileName`; returns false for the refused save.
bool refuseOutputFile(const char* who, const std::string& fileName)
{
    std::fprintf(stderr, "%s: can't open output file <%s>.\n", who, fileName.c_str());
    return false;
}

/// Says that `who` finds the `valid` bytes of `img` too few for its pixels; returns false for
/// the refused save.
bool refuseShortImage(const char* who, const Image& img, unsigned long valid)
{
    std::fprintf(stderr, "%s: buffer of <%lu> bytes does not hold <%u x %u> pixels.\n", who, valid,
                 img.mWidth, img.mHeight);
    return false;
}

/// Closes a FILE when it goes, unless release() took it back.
class FileCloser
{
public:
    explicit FileCloser(FILE* fp) : mFp(fp) {}
    ~FileCloser()
    {
        if (mFp) {
            std::fclose(mFp);
        }
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

    /// Closes now; false when the close (the final flush) failed.
    bool close()
    {
        FILE* fp = mFp;
        mFp = nullptr;
        return fp && std::fclose(fp) == 0;
    }

private:
    FILE* mFp;
};

// ---- PNG reading ---------------------------------------------------------------------------

enum PngStatus
{
    PNG_STATUS_OK,
    PNG_STATUS_CREATE_READ_FAILED,
    PNG_STATUS_CREATE_INFO_FAILED,
    PNG_STATUS_INIT_IO_ERROR,
    PNG_STATUS_NOT_RGB,
    PNG_STATUS_TOO_LARGE,
    PNG_STATUS_OVER_LIMIT,
    PNG_STATUS_NO_MEMORY,
    PNG_STATUS_READ_ERROR
};

/// State of one PNG read. Everything the reader allocates is recorded here, so that the
/// caller can release it whichever way the reader left.
struct PngRead
{
    FILE* fp;
    unsigned long maxPixels; ///< largest image accepted
    char warning[96];        ///< libpng's last warning (it explains a refused header)
    char error[224];         ///< libpng's messages of the error that ended the read
    png_structp png;
    png_infop info;
    png_uint_32 width;
    png_uint_32 height;
    unsigned char* grey; ///< new[], width * height bytes; handed to the image on success
    unsigned char* rgb;  ///< malloc, one row, or the whole image when it is interlaced
    png_bytep* rows;     ///< malloc, row pointers into rgb for an interlaced image
};

/// The libpng part of readPNG. A libpng error leaves through longjmp into this function,
/// so it holds no C++ object with a destructor and keeps all its state in `r` (nothing it
/// changes after setjmp lives in a local variable).
/// libpng's error handler: keeps the message for readPNG's report and leaves through
/// the jump that libpng set up.
void pngError(png_structp png, png_const_charp message)
{
    PngRead* r = static_cast<PngRead*>(png_get_error_ptr(png));
    if (r) {
        std::snprintf(r->error, sizeof r->error, "%s%s%s", r->warning, r->warning[0] ? "; " : "",
                      message ? message : "");
    }
    png_longjmp(png, 1);
}

void pngWarning(png_structp png, png_const_charp message)
{
    PngRead* r = static_cast<PngRead*>(png_get_error_ptr(png));
    if (r) {
        std::snprintf(r->warning, sizeof r->warning, "%s", message ? message : "");
    }
}

PngStatus readPngPixels(PngRead* r)
{
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, pngError, pngWarning);
    if (!r->png) {
        return PNG_STATUS_CREATE_READ_FAILED;
    }
    r->info = png_create_info_struct(r->png);
    if (!r->info) {
        return PNG_STATUS_CREATE_INFO_FAILED;
    }
    if (setjmp(png_jmpbuf(r->png))) {
        return PNG_STATUS_INIT_IO_ERROR;
    }
    png_init_io(r->png, r->fp);
    png_set_sig_bytes(r->png, 8);
    // libpng refuses a width or height above the pixel limit while it reads the header;
    // the product is checked below, before libpng or this reader reserves pixel memory.
    const png_uint_32 dimensionLimit =
        static_cast<png_uint_32>(std::min<unsigned long>(r->maxPixels, PNG_UINT_31_MAX));
    png_set_user_limits(r->png, dimensionLimit, dimensionLimit);
    png_read_info(r->png, r->info);

    r->width = png_get_image_width(r->png, r->info);
    r->height = png_get_image_height(r->png, r->info);
    unsigned long claimed = 0;
    if (!mulChecked(r->width, r->height, claimed) || claimed > r->maxPixels) {
        return PNG_STATUS_OVER_LIMIT;
    }
    const int colorType = png_get_color_type(r->png, r->info);
    if (colorType == PNG_COLOR_TYPE_RGB && png_get_bit_depth(r->png, r->info) == 16) {
        png_set_strip_16(r->png);
    }
    const int passes = png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    const size_t rowBytes = png_get_rowbytes(r->png, r->info);

    std::fprintf(stderr, "mage::readPNG: color type = %d, rowbytes = %ld\n", colorType,
                 static_cast<long>(rowBytes));
    if (colorType != PNG_COLOR_TYPE_RGB) {
        std::fprintf(stderr, "mage::readPNG: color type = %d, expecting 2 (RGB)\n", colorType);
        return PNG_STATUS_NOT_RGB;
    }

    unsigned long pixels = 0;
    unsigned long rgbBytes = 0;
    // Only byte counts that overflow are refused: any size libpng accepts is read, and a file
    // whose pixel data falls short of its header ends in a read error.
    if (!mulChecked(r->width, r->height, pixels) || rowBytes != 3UL * r->width ||
        !mulChecked(rowBytes, r->height, rgbBytes)) {
        return PNG_STATUS_TOO_LARGE;
    }
    r->grey = new (std::nothrow) unsigned char[pixels > 0 ? pixels : 1];
    if (!r->grey) {
        return PNG_STATUS_NO_MEMORY;
    }

    if (setjmp(png_jmpbuf(r->png))) {
        return PNG_STATUS_READ_ERROR;
    }
    if (passes <= 1) {
        // One row at a time: only the grey image is held in full.
        r->rgb = static_cast<unsigned char*>(std::malloc(rowBytes > 0 ? rowBytes : 1));
        if (!r->rgb) {
            return PNG_STATUS_NO_MEMORY;
        }
        for (png_uint_32 y = 0; y < r->height; ++y) {
            png_read_row(r->png, r->rgb, nullptr);
            rgbToGrey(r->rgb, r->grey + static_cast<size_t>(y) * r->width, r->width);
        }
    } else {
        // Interlaced passes fill the whole image before it can be converted.
        r->rgb = static_cast<unsigned char*>(std::malloc(rgbBytes > 0 ? rgbBytes : 1));
        r->rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (r->height > 0 ? r->height : 1)));
        if (!r->rgb || !r->rows) {
            return PNG_STATUS_NO_MEMORY;
        }
        for (png_uint_32 y = 0; y < r->height; ++y) {
            r->rows[y] = r->rgb + static_cast<size_t>(y) * rowBytes;
        }
        png_read_image(r->png, r->rows);
        rgbToGrey(r->rgb, r->grey, pixels);
    }
    return PNG_STATUS_OK;
}

} // namespace

// ---- construction and assignment -----------------------------------------------------------

Image::Image(const Image* src)
    : mWidth(0), mHeight(0), mPixelSize(0), mPixelFormat(0), mDataSize(0), mMaxDataSize(0), mData(nullptr),
      mId(0), mFrameNo(0), mFrameTime(0.0), mLastInSeries(true), mVerbose(false), mOutValMin(0), mOutValMax(0)
{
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

Image& Image::operator=(const Image& src)
{
    if (this == &src) {
        return *this;
    }
    const unsigned long count = src.validBytes();
    if (mData && mMaxDataSize == src.mMaxDataSize) {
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

bool Image::replaceBuffer(unsigned long capacity, const unsigned char* src, unsigned long count)
{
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
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(img) + sizeof(RDB_IMAGE_t);
    if (mMaxDataSize < size || (!mData && size > 0)) {
        if (!replaceBuffer(size, pixels, size)) {
            std::fprintf(stderr, "Image::setFromRDB: cannot allocate <%lu> bytes, image left unchanged\n",
                         size);
            return false;
        }
    } else if (size > 0) {
        std::memcpy(mData, pixels, size);
    }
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
    if (targetFormat == RDB_PIX_FORMAT_RED16) {
        return convertToRed16();
    }
    if (targetFormat == 0) {
        return convertTo8Bit();
    }
    return false;
}

bool Image::convertToRed16()
{
    const unsigned long pixels = static_cast<unsigned long>(mWidth) * mHeight;
    const unsigned int format = mPixelFormat;

    if (format == RDB_PIX_FORMAT_RGB_32_F || format == RDB_PIX_FORMAT_RGB32F) {
        noteConversion(*this, 520, "RDB_PIX_FORMAT_RGB_32_F or RDB_PIX_FORMAT_RGB32F",
                       "RDB_PIX_FORMAT_RED16");
        if (mVerbose) {
            std::fprintf(stderr, "Image::%s_%d: mapping range [0.0, 1.0] to [%d, %d]\n", kConvert, 522,
                         static_cast<int>(mOutValMin), static_cast<int>(mOutValMax));
        }
        if (mOutValMin >= mOutValMax) {
            std::fprintf(stderr, "Image::%s_%d: target range has zero with, cannot map.\n", kConvert, 527);
            return false;
        }
        if (!holdsPixels(validBytes(), 12)) {
            return refuseShortSource(*this, validBytes());
        }
        const unsigned long range = mOutValMax - mOutValMin;
        bool reported = false;
        for (unsigned long i = 0; i < pixels; ++i) {
            const float v = load<float>(mData + 12 * i);
            const unsigned long d = v > 1.0f ? range : truncClamped(static_cast<float>(range) * v, range);
            // The stored value is min + d in 16 bits (a range beyond 16 bits keeps the low bits).
            const unsigned long value = (mOutValMin + d) & 0xFFFFUL;
            storeU16(mData + 2 * i, value);
            if (mVerbose && !reported && value >= 3905 && value <= 65534) {
                std::fprintf(stderr, "Image::%s_%d: pixel %d / %d out of range (value = %d).\n", kConvert,
                             553, static_cast<int>(i % mWidth), static_cast<int>(i / mWidth),
                             static_cast<int>(value));
                reported = true;
            }
        }
    } else if (format == RDB_PIX_FORMAT_DEPTH_32 || format == RDB_PIX_FORMAT_DEPTH32) {
        noteConversion(*this, 585, "RDB_PIX_FORMAT_DEPTH_32", "RDB_PIX_FORMAT_RED16");
        if (mOutValMin > mOutValMax) {
            std::fprintf(stderr, "Image::%s_%d: target range has zero with, cannot map.\n", kConvert, 527);
            return false;
        }
        if (!holdsPixels(validBytes(), 4)) {
            return refuseShortSource(*this, validBytes());
        }
        const uint32_t largest = largestU32(mData, pixels);
        const double range = static_cast<double>(mOutValMax - mOutValMin);
        for (unsigned long i = 0; i < pixels; ++i) {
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
    return takeFormat(*this, RDB_PIX_FORMAT_RED16, 2, pixels * 2);
}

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
        const uint32_t largest = largestU32(mData, values);
        for (unsigned long i = 0; i < values; ++i) {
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
        float brightest = 0.0f;
        for (unsigned long i = 0; i < pixels; ++i) {
            const unsigned char* p = mData + 12 * i;
            float lum = static_cast<float>(load<float>(p) * 0.333333);
            lum = static_cast<float>(lum + load<float>(p + 4) * 0.333333);
            lum = static_cast<float>(lum + load<float>(p + 8) * 0.333333);
            if (lum > brightest) {
                brightest = lum;
            }
        }
        // A fifth of the brightest luminance and everything above it become full intensity.
        const float scale = 0.2f * brightest;
        for (unsigned long i = 0; i < pixels; ++i) {
            float c[3];
            std::memcpy(c, mData + 12 * i, sizeof c);
            for (int k = 0; k < 3; ++k) {
                unsigned long out = 0;
                if (scale != 0.0f) {
                    out = c[k] > scale ? 255UL : truncClamped(c[k] * 255.0f / scale, 255UL);
                }
                mData[3 * i + k] = static_cast<unsigned char>(out);
            }
        }
        return takeFormat(*this, RDB_PIX_FORMAT_RGB8, 3, pixels * 3);
    }
    return false;
}

// ---- rows ----------------------------------------------------------------------------------

bool Image::flipVert()
{
    if (mHeight < 2) {
        return true;
    }
    const unsigned long rowSize = static_cast<unsigned long>(mPixelSize) * mWidth;
    const unsigned long valid = validBytes();
    unsigned long needed = 0;
    if (!mulChecked(rowSize, mHeight, needed) || needed > valid) {
        std::fprintf(stderr,
                     "Image::flipVert: buffer of <%lu> bytes does not hold <%u> rows of <%lu> bytes\n", valid,
                     mHeight, rowSize);
        return false;
    }
    for (unsigned long i = 0; i < mHeight / 2; ++i) {
        unsigned char* top = mData + i * rowSize;
        unsigned char* bottom = mData + valid - (i + 1) * rowSize;
        std::swap_ranges(top, top + rowSize, bottom);
    }
    return true;
}

// ---- PNG -----------------------------------------------------------------------------------

void Image::setMaxPixels(unsigned long pixels)
{
    mMaxPixels = pixels > 0 ? pixels : 1;
}

unsigned long Image::getMaxPixels() const
{
    return mMaxPixels;
}

bool Image::readPNG(const std::string& fileName)
{
    const char* name = fileName.c_str();
    FILE* fp = std::fopen(name, "rb");
    if (!fp) {
        std::fprintf(stderr, "Image::readPNG: File %s could not be opened for reading", name);
        return false;
    }
    FileCloser closer(fp);

    unsigned char signature[8];
    if (std::fread(signature, 1, sizeof signature, fp) != sizeof signature) {
        std::fprintf(stderr, "Image::readPNG: Error reading header section of file %s", name);
        return false;
    }
    if (png_sig_cmp(signature, 0, sizeof signature) != 0) {
        std::fprintf(stderr, "Image::readPNG: File %s is not recognized as a PNG file", name);
        return false;
    }

    PngRead r;
    std::memset(&r, 0, sizeof r);
    r.fp = fp;
    r.maxPixels = mMaxPixels;
    const PngStatus status = readPngPixels(&r);
    if (r.png) {
        png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
    }
    std::free(r.rows);
    std::free(r.rgb);

    switch (status) {
    case PNG_STATUS_OK:
        break;
    case PNG_STATUS_CREATE_READ_FAILED:
        std::fprintf(stderr, "Image::readPNG: png_create_read_struct failed");
        break;
    case PNG_STATUS_CREATE_INFO_FAILED:
        std::fprintf(stderr, "Image::readPNG: png_create_info_struct failed");
        break;
    case PNG_STATUS_INIT_IO_ERROR:
        std::fprintf(stderr, "Image::readPNG: Error during init_io");
        if (r.error[0]) {
            std::fprintf(stderr, " (file %s: %s; at most <%lu> pixels are read)\n", name, r.error,
                         mMaxPixels);
        }
        break;
    case PNG_STATUS_READ_ERROR:
        std::fprintf(stderr, "Image::readPNG: Error during read_image");
        if (r.error[0]) {
            std::fprintf(stderr, " (file %s: %s)\n", name, r.error);
        }
        break;
    case PNG_STATUS_OVER_LIMIT:
        std::fprintf(stderr,
                     "Image::readPNG: image of <%lu x %lu> pixels in file %s exceeds the limit of <%lu> "
                     "pixels, not read\n",
                     static_cast<unsigned long>(r.width), static_cast<unsigned long>(r.height), name,
                     mMaxPixels);
        break;
    case PNG_STATUS_NOT_RGB:
        break;
    case PNG_STATUS_TOO_LARGE:
        std::fprintf(stderr, "Image::readPNG: image of <%lu x %lu> pixels in file %s is too large\n",
                     static_cast<unsigned long>(r.width), static_cast<unsigned long>(r.height), name);
        break;
    case PNG_STATUS_NO_MEMORY:
        std::fprintf(stderr, "Image::readPNG: cannot allocate the image of file %s\n", name);
        break;
    }
    if (status != PNG_STATUS_OK) {
        delete[] r.grey;
        return false;
    }

    delete[] mData;
    mData = r.grey;
    mWidth = r.width;
    mHeight = r.height;
    mPixelSize = 1;
    mPixelFormat = RDB_PIX_FORMAT_DEPTH_8;
    mDataSize = static_cast<unsigned long>(r.width) * r.height;
    mMaxDataSize = mDataSize;
    if (mVerbose) {
        print();
    }
    return true;
}

// ---- SGI files -----------------------------------------------------------------------------

bool Image::putbyte(FILE* fp, unsigned char value)
{
    return std::fputc(value, fp) != EOF;
}

bool Image::putshort(FILE* fp, unsigned short value)
{
    const bool high = putbyte(fp, static_cast<unsigned char>(value >> 8));
    const bool low = putbyte(fp, static_cast<unsigned char>(value & 0xFF));
    return high && low;
}

bool Image::putlong(FILE* fp, unsigned long value)
{
    bool ok = true;
    for (int shift = 24; shift >= 0; shift -= 8) {
        ok = putbyte(fp, static_cast<unsigned char>((value >> shift) & 0xFF)) && ok;
    }
    return ok;
}

bool Image::putImgName(FILE* fp, const std::string& fileName)
{
    char block[80];
    std::memset(block, 0, sizeof block);
    const size_t slash = fileName.rfind('/');
    const std::string tail = slash == std::string::npos ? fileName : fileName.substr(slash);
    std::memcpy(block, tail.data(), std::min(tail.size(), sizeof block - 1));
    return std::fwrite(block, 1, sizeof block, fp) == sizeof block;
}

bool Image::saveToFile(const std::string& baseName)
{
    const std::string fileName = outputFileName(baseName, mId, "rgb");
    if (!usableFileName(fileName)) {
        return refuseOutputFile("saveToFile", fileName);
    }
    const bool oneChannel = mPixelFormat == RDB_PIX_FORMAT_DEPTH_8 || mPixelFormat == RDB_PIX_FORMAT_LUM_8 ||
                            mPixelFormat == RDB_PIX_FORMAT_RED16;
    const unsigned long valid = validBytes();
    if (!oneChannel || mPixelFormat == RDB_PIX_FORMAT_RED16) {
        // Planes and 16-bit values are read pixel by pixel: the buffer must hold the image.
        if (!holdsPixels(valid, oneChannel ? 2 : 3)) {
            return refuseShortImage("saveToFile", *this, valid);
        }
    } else if (mDataSize > valid) {
        // Other one-channel formats are written as their mDataSize bytes, whatever the size says.
        std::fprintf(stderr, "saveToFile: buffer of <%lu> bytes does not hold <%lu> bytes of data.\n", valid,
                     mDataSize);
        return false;
    }

    FILE* fp = std::fopen(fileName.c_str(), "w+b");
    if (!fp) {
        return refuseOutputFile("saveToFile", fileName);
    }
    FileCloser closer(fp);
    bool ok = true;
    auto check = [&ok](bool written) {
        if (!written) {
            std::fprintf(stderr, "saveToFile: error writing data to file\n");
            ok = false;
        }
    };

    check(putshort(fp, 474));
    check(putbyte(fp, 0));
    check(putbyte(fp, 1));
    check(putshort(fp, oneChannel ? 2 : 3));
    // The header holds the low 16 bits of the sizes.
    check(putshort(fp, static_cast<unsigned short>(mWidth & 0xFFFF)));
    check(putshort(fp, static_cast<unsigned short>(mHeight & 0xFFFF)));
    check(putshort(fp, oneChannel ? 1 : 3));
    check(putlong(fp, 0));
    check(putlong(fp, 255));
    check(putlong(fp, 0));
    if (!putImgName(fp, fileName)) {
        std::fprintf(stderr, "saveToFile: error writing image name to file\n");
        ok = false;
    }
    check(putlong(fp, 0));
    for (int i = 0; i < 404; ++i) {
        check(putbyte(fp, 0));
    }

    const unsigned long pixels = static_cast<unsigned long>(mWidth) * mHeight;
    if (mPixelFormat == RDB_PIX_FORMAT_RED16) {
        for (unsigned long i = 0; i < pixels; ++i) {
            uint16_t v;
            std::memcpy(&v, mData + 2 * i, sizeof v);
            const unsigned long scaled = static_cast<unsigned long>(v * 0.000244140625 * 255);
            check(putbyte(fp, static_cast<unsigned char>(scaled & 0xFF)));
        }
    } else if (oneChannel) {
        for (unsigned long i = 0; i < valid; ++i) {
            check(putbyte(fp, mData[i]));
        }
    } else {
        for (unsigned long c = 0; c < 3; ++c) {
            for (unsigned long i = 0; i < pixels; ++i) {
                check(putbyte(fp, mData[3 * i + c]));
            }
        }
    }
    check(closer.close());
    return ok;
}

// ---- RGBE files ----------------------------------------------------------------------------

bool Image::saveToHDRFile(const std::string& baseName)
{
    const std::string fileName = outputFileName(baseName, mId, "hdr");
    if (!usableFileName(fileName)) {
        return refuseOutputFile("saveToHDRFile", fileName);
    }
    const unsigned long valid = validBytes();
    if (!holdsPixels(valid, 12)) {
        return refuseShortImage("saveToHDRFile", *this, valid);
    }
    const unsigned long pixels = static_cast<unsigned long>(mWidth) * mHeight;
    if (mWidth > INT_MAX || mHeight > INT_MAX || pixels > static_cast<unsigned long>(kMaxRgbePixels)) {
        std::fprintf(stderr, "saveToHDRFile: image size <%u x %u> does not fit the file format.\n", mWidth,
                     mHeight);
        return false;
    }

    FILE* fp = std::fopen(fileName.c_str(), "w+b");
    if (!fp) {
        return refuseOutputFile("saveToHDRFile", fileName);
    }
    FileCloser closer(fp);
    if (RGBE_WriteHeader(fp, static_cast<int>(mWidth), static_cast<int>(mHeight), nullptr) != 0) {
        return false;
    }
    // The pixels go through an aligned float block, whatever the alignment of the bytes.
    const unsigned long chunk = 1024;
    float block[3 * chunk];
    for (unsigned long done = 0; done < pixels; done += chunk) {
        const unsigned long n = std::min(chunk, pixels - done);
        std::memcpy(block, mData + 12 * done, 12 * n);
        if (RGBE_WritePixels(fp, block, static_cast<int>(n)) != 0) {
            return false;
        }
    }
    if (!closer.close()) {
        std::fprintf(stderr, "saveToHDRFile: error writing data to file\n");
        return false;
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
    if (mData && mWidth <= 256 && mHeight <= 256) {
        // The picture ends where the valid data ends.
        const unsigned long valid = validBytes();
        unsigned long offset = 0;
        for (unsigned int row = 0; row < mHeight && offset < valid; ++row) {
            std::fputc('\n', stderr);
            for (unsigned int col = 0; col < mWidth && offset < valid; ++col, offset += mPixelSize) {
                std::fputc(mData[offset] ? '+' : '.', stderr);
            }
        }
    }
    std::fputc('\n', stderr);
}

} // namespace Framework
