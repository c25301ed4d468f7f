#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>

#include "SorvekExport.hh"

struct RDB_IMAGE_t;

namespace Framework {

/// An image buffer as received in RDB image packages or read from a PNG file: one owned
/// pixel buffer with its size, pixel size and pixel format code (RDB_PIX_FORMAT_...), a
/// frame number, time and name. Converts float and 32-bit depth images in place to 8-bit
/// and 16-bit formats, flips rows, and writes the buffer as an SGI image file or as a
/// Radiance RGBE file; the RGBE codec is available on any open file.
///
/// Pixels are stored row after row, the channels of a pixel after each other. Every
/// operation checks the fields against the buffer before it touches pixels: the valid bytes
/// are the first min(mDataSize, mMaxDataSize) bytes of mData, and an operation whose image
/// would need more is refused with a message on the standard error stream and leaves the
/// image as it was. Diagnostics go to the standard error stream.
class SORVEK_API Image
{
public:
    /// Optional header information of an RGBE file.
    struct rgbe_header_info
    {
        int valid;            ///< bit mask: 0x01 programtype, 0x02 gamma, 0x04 exposure is set
        char programtype[16]; ///< zero-terminated
        float gamma;
        float exposure;
    };

    enum rgbe_error_codes
    {
        rgbe_read_error = 0,
        rgbe_write_error = 1,
        rgbe_format_error = 2,
        rgbe_memory_error = 3
    };

    /// Defaults; with a source image, assigned from it (see operator=).
    explicit Image(const Image* src = nullptr);
    /// Takes the values; with dataSize > 0 allocates dataSize bytes and copies them from
    /// `data` (zero-filled when `data` is null). If the allocation fails the image keeps
    /// its sizes but holds no buffer (mDataSize 0).
    Image(unsigned int width, unsigned int height, unsigned short pixelSize, unsigned short pixelFormat,
          unsigned long dataSize, const unsigned char* data);
    /// Defaults with the given name.
    explicit Image(const std::string& name);
    /// Same as Image(&other).
    Image(const Image& other);
    virtual ~Image();

    /// Copies sizes, pixel size, format, data size, capacity, pixel data, frame number,
    /// frame time and last flag (not id, name, verbose flag or output range). The own
    /// buffer is kept when its capacity equals the source's. If the new buffer cannot be
    /// allocated the image stays as it was (with a message).
    Image& operator=(const Image& src);

    void setFrameNo(unsigned int frameNo);
    unsigned int getFrameNo() const;
    void setFrameTime(double frameTime);
    double getFrameTime() const;
    void setLast(bool last);
    bool isLast() const;
    void setId(unsigned int id);
    unsigned int getId() const;
    void setName(const std::string& name);
    const std::string& getName() const;
    void setVerbose(bool verbose);

    /// Output range of conversions to 16 bit. A range with min >= max is refused by the
    /// float conversion, min > max by the depth conversion.
    void setOutputRange(unsigned int min, unsigned int max);

    /// Takes over an image element: the record and the `imgSize` pixel bytes that follow it.
    /// The caller guarantees that those bytes are there. False for a null pointer or when
    /// the buffer cannot be allocated (the image is then unchanged).
    bool setFromRDB(const RDB_IMAGE_t* img);
    /// As above for an element of `elementSize` bytes (record included); an element too
    /// small for the record or for its `imgSize` is refused and the image stays unchanged.
    bool setFromRDB(const RDB_IMAGE_t* img, size_t elementSize);

    /// Converts in place to RDB_PIX_FORMAT_RED16 (29) or to the matching 8-bit format (0);
    /// true on success. Unknown targets and source formats, a refused output range and a
    /// buffer too small for the image leave it unchanged and give false.
    bool convert(int targetFormat);

    /// Mirrors the rows top to bottom in place. False (image unchanged) when the valid data
    /// does not hold height rows of width pixels.
    bool flipVert();

    /// Reads an RGB PNG file (8 or 16 bits per channel) into an 8-bit grey image
    /// (RDB_PIX_FORMAT_DEPTH_8, (R + G + B) / 3). On any failure the image is unchanged.
    /// A file whose header claims more pixels than getMaxPixels() (or a width or height
    /// above it) is refused with a message before any pixel memory is reserved.
    bool readPNG(const std::string& fileName);

    /// Default of the largest image readPNG accepts: 2^30 pixels (32768 x 32768), far
    /// above any rendered simulation image and bounding the memory a file can claim to
    /// about 1 GiB for the image and 3 bytes per pixel of one row.
    static constexpr unsigned long kDefaultMaxPixels = 1UL << 30;
    /// Largest image readPNG accepts, in pixels (at least 1). Not copied by operator=.
    void setMaxPixels(unsigned long pixels);
    unsigned long getMaxPixels() const;

    /// Writes "<base>.<mId, 5 digits>.rgb" as an uncompressed SGI image file: one 8-bit
    /// channel for formats 9, 11 and 29 (16-bit values scaled by 255/4096; formats 9 and 11
    /// as their mDataSize bytes), three planes (red, green, blue) for every other format. The
    /// header holds the low 16 bits of width and height. False when the name is longer than
    /// 255 characters, the file cannot be created, the buffer does not hold the bytes to be
    /// written, or a write failed (writing goes on after a failed byte).
    bool saveToFile(const std::string& baseName);

    /// Writes "<base>.<mId, 5 digits>.hdr" as an RGBE file of flat pixels, taking the
    /// buffer as three floats per pixel. False when the name is too long, the file cannot
    /// be created, the buffer holds less than 12 bytes per pixel, the image is larger than
    /// RGBE_ReadHeader accepts, or a write failed.
    bool saveToHDRFile(const std::string& baseName);

    /// Writes the fields and, for images of at most 256 x 256 pixels, a picture of them
    /// ('+' for a pixel whose first byte is not zero) to the standard error stream.
    void print() const;

    // RGBE codec on an open file. Every operation returns 0 on success and -1 on failure
    // (after a message through rgbe_error). Pixel arrays hold three floats per pixel.

    /// Writes the header; `info` may be null.
    static int RGBE_WriteHeader(FILE* fp, int width, int height, const rgbe_header_info* info);
    /// Reads a header. `info` may be null. A negative size, or more pixels than three floats
    /// each can be counted in an int, is a format error, so that what a caller allocates
    /// from the sizes stays bounded.
    static int RGBE_ReadHeader(FILE* fp, int* width, int* height, rgbe_header_info* info);
    static int RGBE_WritePixels(FILE* fp, const float* data, int numPixels);
    static int RGBE_ReadPixels(FILE* fp, float* data, int numPixels);
    /// Run-length encoded scanlines; flat for widths below 8 or above 32767.
    static int RGBE_WritePixels_RLE(FILE* fp, const float* data, int scanlineWidth, int numScanlines);
    /// Reads `numScanlines` scanlines of `scanlineWidth` pixels, run-length encoded or
    /// flat; never writes more than scanlineWidth * numScanlines pixels into `data`.
    static int RGBE_ReadPixels_RLE(FILE* fp, float* data, int scanlineWidth, int numScanlines);
    /// Writes `numBytes` bytes as runs and literal blocks.
    static int RGBE_WriteBytes_RLE(FILE* fp, const unsigned char* data, int numBytes);
    /// Encodes one pixel; not-a-number and negative values become 0, huge values saturate.
    static int float2rgbe(unsigned char rgbe[4], float red, float green, float blue);
    static int rgbe2float(float* red, float* green, float* blue, const unsigned char rgbe[4]);
    /// Reports an error of the codec on the standard error stream; returns -1.
    static int rgbe_error(int code, const char* msg);

    // SGI file helpers; true on success.
    static bool putbyte(FILE* fp, unsigned char value);
    static bool putshort(FILE* fp, unsigned short value);
    static bool putlong(FILE* fp, unsigned long value);
    /// Writes the 80-byte name block: `fileName` from its last '/' on (the whole name when
    /// it has none), at most 79 characters, zero-filled.
    static bool putImgName(FILE* fp, const std::string& fileName);

    unsigned int mWidth;
    unsigned int mHeight;
    unsigned short mPixelSize;   ///< bytes per pixel
    unsigned short mPixelFormat; ///< RDB_PIX_FORMAT_...
    unsigned long mDataSize;     ///< bytes of valid pixel data
    unsigned long mMaxDataSize;  ///< capacity of mData in bytes
    unsigned char* mData;        ///< owned (new[]); null when there is no buffer
    unsigned int mId;            ///< also the number in output file names
    unsigned int mFrameNo;
    double mFrameTime;
    bool mLastInSeries;
    std::string mName;
    bool mVerbose;
    unsigned int mOutValMin;
    unsigned int mOutValMax;

private:
    unsigned long mMaxPixels = kDefaultMaxPixels; ///< limit of readPNG

    /// Largest RGBE image in pixels, written or read: three floats per pixel still count in an
    /// int, as the codec's pixel arrays are addressed.
    static constexpr long kMaxRgbePixels = INT_MAX / 3;

    /// Bytes of mData that may be read: min(mDataSize, mMaxDataSize), 0 without a buffer.
    unsigned long validBytes() const;
    /// True when `bytesPerPixel` * width * height fits into `bytes` (without overflow).
    bool holdsPixels(unsigned long bytes, unsigned long bytesPerPixel) const;
    /// Replaces the buffer by a new one of `capacity` bytes filled from `src` (`count`
    /// bytes); false (buffer unchanged) if it cannot be allocated.
    bool replaceBuffer(unsigned long capacity, const unsigned char* src, unsigned long count);

    bool convertToRed16();
    bool convertTo8Bit();
};

} // namespace Framework
