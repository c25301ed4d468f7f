// Reading PNG files into Framework::Image (through libpng).
//
// Files are untrusted: the header's size is checked against the image's pixel limit
// (and libpng's user limits) before libpng or this reader reserves pixel memory, and a
// file whose data falls short of its header ends in a read error.

#include "Image.hh"

#include "ImageSupport.hh"
#include "qzRDBIcd.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Framework {

using image::FileCloser;
using image::mulChecked;

namespace {

/// Grey values (R + G + B) / 3 of `count` 8-bit RGB pixels.
void rgbToGrey(const unsigned char* rgb, unsigned char* grey, unsigned long count)
{
    for (unsigned long i = 0; i < count; ++i) {
        const unsigned char* p = rgb + 3 * i;
        grey[i] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
    }
}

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
    unsigned char* rgb;  ///< malloc, one row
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

/// The grey values of the pixels of one interlace pass in one row: libpng has put the
/// pass's pixels of row `y` into `r->rgb` (and left the other columns alone).
void passToGrey(const PngRead* r, int pass, png_uint_32 y)
{
    const png_uint_32 step = png_uint_32(1) << PNG_PASS_COL_SHIFT(pass);
    unsigned char* grey = r->grey + static_cast<size_t>(y) * r->width;
    for (png_uint_32 x = PNG_PASS_START_COL(pass); x < r->width; x += step)
        rgbToGrey(r->rgb + 3 * static_cast<size_t>(x), grey + x, 1);
}

/// An interlaced image pass by pass through one row buffer, as png_read_image would
/// read it into a whole RGB image: every pass asks for every row, and libpng fills in
/// only the pixels that the pass holds, which go to the grey image at once.
void readInterlacedRows(PngRead* r, int passes)
{
    for (int pass = 0; pass < passes; ++pass) {
        const bool hasColumns = PNG_PASS_START_COL(pass) < r->width;
        for (png_uint_32 y = 0; y < r->height; ++y) {
            png_read_row(r->png, r->rgb, nullptr);
            if (hasColumns && PNG_ROW_IN_INTERLACE_PASS(y, pass))
                passToGrey(r, pass, y);
        }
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
    // Only byte counts that overflow are refused: any size libpng accepts is read, and a file
    // whose pixel data falls short of its header ends in a read error.
    if (!mulChecked(r->width, r->height, pixels) || rowBytes != 3UL * r->width) {
        return PNG_STATUS_TOO_LARGE;
    }
    r->grey = new (std::nothrow) unsigned char[pixels > 0 ? pixels : 1];
    if (!r->grey) {
        return PNG_STATUS_NO_MEMORY;
    }

    if (setjmp(png_jmpbuf(r->png))) {
        return PNG_STATUS_READ_ERROR;
    }
    // One row at a time, also for an interlaced image: only the grey image is held in
    // full, whatever the image's kind, so that the memory reserved stays within what
    // the pixel limit promises.
    r->rgb = static_cast<unsigned char*>(std::malloc(rowBytes > 0 ? rowBytes : 1));
    if (!r->rgb) {
        return PNG_STATUS_NO_MEMORY;
    }
    if (passes <= 1) {
        for (png_uint_32 y = 0; y < r->height; ++y) {
            png_read_row(r->png, r->rgb, nullptr);
            rgbToGrey(r->rgb, r->grey + static_cast<size_t>(y) * r->width, r->width);
        }
    } else {
        readInterlacedRows(r, passes);
    }
    return PNG_STATUS_OK;
}

} // namespace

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

} // namespace Framework
