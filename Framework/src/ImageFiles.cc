// Writing Framework::Image as SGI image files (".rgb") and Radiance RGBE files (".hdr").

#include "Image.hh"

#include "ImageSupport.hh"
#include "qzRDBIcd.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace Framework {

using image::FileCloser;

namespace {

/// Longest output file name that saveToFile and saveToHDRFile accept.
const size_t kMaxFileNameLength = 255;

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

} // namespace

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

} // namespace Framework
