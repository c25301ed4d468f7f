// The RGBE codec of Framework::Image: Radiance high-dynamic-range files with 4 bytes per
// pixel (three mantissas and a shared exponent with bias 128), flat or with run-length
// encoded scanlines.
//
// Files are untrusted: the header reader bounds the image size before a caller allocates
// for it, every read is checked for completeness, and the scanline reader checks each run
// and literal count against the room left in its plane, so that it never writes more than
// the scanlineWidth * numScanlines pixels its caller provided.

#include "Image.hh"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace Framework {

namespace {

const int kValidProgramType = 0x01;
const int kValidGamma = 0x02;
const int kValidExposure = 0x04;

/// Widths outside this range are never run-length encoded.
const int kMinRleWidth = 8;
const int kMaxRleWidth = 0x7fff;

/// Line limit of the header reader, terminating zero included.
const int kHeaderLineSize = 128;

/// Code for rgbe_error that is not one of the file errors.
const int kInvalidArgument = -1;

/// Pixels converted per block by the flat reader and writer.
const size_t kBlockPixels = 256;

/// Reads exactly `n` bytes; false on a short read (errno tells a system error from the end
/// of the file, for rgbe_error).
bool readBytes(FILE* fp, void* buf, size_t n)
{
    errno = 0;
    return std::fread(buf, 1, n, fp) == n;
}

bool writeBytes(FILE* fp, const void* buf, size_t n)
{
    errno = 0;
    return std::fwrite(buf, 1, n, fp) == n;
}

/// One header line of at most kHeaderLineSize - 1 characters; false at the end or on an error.
bool readLine(FILE* fp, char* buf)
{
    errno = 0;
    return std::fgets(buf, kHeaderLineSize, fp) != nullptr;
}

/// Truncates towards zero into a byte; not-a-number and negative values give 0.
unsigned char toByte(float v)
{
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 255.0f) {
        return 255;
    }
    return static_cast<unsigned char>(v);
}

/// Matches `line` against "<prefix>%g"; true and the value in `value` on a match.
bool matchFloat(const char* line, const char* prefix, float* value)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(line, prefix, n) != 0) {
        return false;
    }
    const char* start = line + n;
    char* end = nullptr;
    const float v = std::strtof(start, &end);
    if (end == start) {
        return false;
    }
    *value = v;
    return true;
}

const char* skipSpace(const char* p)
{
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return p;
}

enum SizeParse
{
    SIZE_OK,
    SIZE_MISSING,
    SIZE_OUT_OF_RANGE
};

/// Parses "-Y <height> +X <width>" the way the format "-Y %d +X %d" is matched: the line
/// starts with "-Y", white space is optional between the parts; values outside the int
/// range are out of range.
SizeParse parseSize(const char* line, long* height, long* width)
{
    const char* p = line;
    long values[2];
    const char* const labels[2] = {"-Y", "+X"};
    bool overflow = false;
    for (int k = 0; k < 2; ++k) {
        if (k > 0) {
            p = skipSpace(p);
        }
        if (std::strncmp(p, labels[k], 2) != 0) {
            return SIZE_MISSING;
        }
        p += 2;
        char* end = nullptr;
        errno = 0;
        values[k] = std::strtol(p, &end, 10);
        if (end == p) {
            return SIZE_MISSING;
        }
        if (errno == ERANGE || values[k] > INT_MAX || values[k] < INT_MIN) {
            overflow = true;
        }
        p = end;
    }
    if (overflow) {
        return SIZE_OUT_OF_RANGE;
    }
    *height = values[0];
    *width = values[1];
    return SIZE_OK;
}

/// Writes `n` pixels of three floats each as flat RGBE quadruples.
int writeFlat(FILE* fp, const float* data, size_t n)
{
    unsigned char block[4 * kBlockPixels];
    while (n > 0) {
        const size_t count = std::min(n, kBlockPixels);
        for (size_t i = 0; i < count; ++i, data += 3) {
            Image::float2rgbe(block + 4 * i, data[0], data[1], data[2]);
        }
        if (!writeBytes(fp, block, 4 * count)) {
            return Image::rgbe_error(Image::rgbe_write_error, nullptr);
        }
        n -= count;
    }
    return 0;
}

/// Reads `n` flat RGBE quadruples into three floats per pixel.
int readFlat(FILE* fp, float* data, size_t n)
{
    unsigned char block[4 * kBlockPixels];
    while (n > 0) {
        const size_t count = std::min(n, kBlockPixels);
        if (!readBytes(fp, block, 4 * count)) {
            return Image::rgbe_error(Image::rgbe_read_error, nullptr);
        }
        for (size_t i = 0; i < count; ++i, data += 3) {
            Image::rgbe2float(&data[0], &data[1], &data[2], block + 4 * i);
        }
        n -= count;
    }
    return 0;
}

/// Entry check of the pixel and byte operations. False when there is nothing to do: then
/// `result` is 0 for an `empty` operation (whatever the pointers), or -1 after an argument
/// error `missing` when the file or the array is null.
bool hasWork(bool empty, FILE* fp, const void* data, const char* missing, int& result)
{
    result = 0;
    if (empty) {
        return false;
    }
    if (!fp || !data) {
        result = Image::rgbe_error(kInvalidArgument, missing);
        return false;
    }
    return true;
}

/// Prints "<prefix>: <system error text>", or "<prefix>: <fallback>" when the failure set no
/// system error (a read that met the end of the file).
void reportSystemError(const char* prefix, const char* fallback)
{
    if (errno != 0) {
        std::perror(prefix);
    } else {
        std::fprintf(stderr, "%s: %s\n", prefix, fallback);
    }
}

} // namespace

int Image::rgbe_error(int code, const char* msg)
{
    switch (code) {
    case rgbe_read_error:
        reportSystemError("RGBE read error", msg ? msg : "unexpected end of file");
        break;
    case rgbe_write_error:
        reportSystemError("RGBE write error", msg ? msg : "nothing written");
        break;
    case rgbe_format_error:
        std::fprintf(stderr, "RGBE bad file format: %s\n", msg ? msg : "");
        break;
    default:
        std::fprintf(stderr, "RGBE error: %s\n", msg ? msg : "");
        break;
    }
    return -1;
}

int Image::float2rgbe(unsigned char rgbe[4], float red, float green, float blue)
{
    if (!rgbe) {
        return rgbe_error(kInvalidArgument, "no pixel to encode into");
    }
    // Not-a-number and negative channels count as 0.
    red = red > 0.0f ? red : 0.0f;
    green = green > 0.0f ? green : 0.0f;
    blue = blue > 0.0f ? blue : 0.0f;
    const float v = std::max(red, std::max(green, blue));
    if (v < 1e-32f) {
        rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
        return 0;
    }
    int e = 0;
    float f = 0.0f;
    if (std::isfinite(v)) {
        const double m = std::frexp(v, &e);
        f = static_cast<float>(m * 256.0 / v);
    }
    if (!std::isfinite(v) || e > 127) {
        // Beyond the largest exponent: saturate.
        e = 127;
        f = std::ldexp(1.0f, 8 - 127);
    }
    rgbe[0] = toByte(red * f);
    rgbe[1] = toByte(green * f);
    rgbe[2] = toByte(blue * f);
    rgbe[3] = static_cast<unsigned char>(e + 128);
    return 0;
}

int Image::rgbe2float(float* red, float* green, float* blue, const unsigned char rgbe[4])
{
    if (!red || !green || !blue || !rgbe) {
        return rgbe_error(kInvalidArgument, "no pixel to decode");
    }
    if (rgbe[3] == 0) {
        *red = *green = *blue = 0.0f;
        return 0;
    }
    const float f = std::ldexp(1.0f, static_cast<int>(rgbe[3]) - 136);
    *red = rgbe[0] * f;
    *green = rgbe[1] * f;
    *blue = rgbe[2] * f;
    return 0;
}

int Image::RGBE_WriteHeader(FILE* fp, int width, int height, const rgbe_header_info* info)
{
    if (!fp) {
        return rgbe_error(kInvalidArgument, "no file");
    }
    errno = 0;
    const char* programType = "RGBE";
    int programTypeLength = 4;
    if (info && (info->valid & kValidProgramType)) {
        programType = info->programtype;
        programTypeLength = static_cast<int>(strnlen(info->programtype, sizeof info->programtype - 1));
    }
    if (std::fprintf(fp, "#?%.*s\n", programTypeLength, programType) < 0) {
        return rgbe_error(rgbe_write_error, nullptr);
    }
    if (info && (info->valid & kValidGamma) && std::fprintf(fp, "GAMMA=%g\n", info->gamma) < 0) {
        return rgbe_error(rgbe_write_error, nullptr);
    }
    if (info && (info->valid & kValidExposure) && std::fprintf(fp, "EXPOSURE=%g\n", info->exposure) < 0) {
        return rgbe_error(rgbe_write_error, nullptr);
    }
    if (std::fprintf(fp, "FORMAT=32-bit_rle_rgbe\n\n") < 0) {
        return rgbe_error(rgbe_write_error, nullptr);
    }
    if (std::fprintf(fp, "-Y %d +X %d\n", height, width) < 0) {
        return rgbe_error(rgbe_write_error, nullptr);
    }
    return 0;
}

int Image::RGBE_ReadHeader(FILE* fp, int* width, int* height, rgbe_header_info* info)
{
    if (!fp || !width || !height) {
        return rgbe_error(kInvalidArgument, "no file or no size to read into");
    }
    if (info) {
        info->valid = 0;
        info->programtype[0] = 0;
        info->gamma = 1.0f;
        info->exposure = 1.0f;
    }
    char buf[kHeaderLineSize];
    if (!readLine(fp, buf)) {
        return rgbe_error(rgbe_read_error, nullptr);
    }
    if (buf[0] == '#' && buf[1] == '?' && info) {
        info->valid |= kValidProgramType;
        size_t i = 0;
        for (; i < sizeof info->programtype - 1; ++i) {
            const char c = buf[i + 2];
            if (c == 0 || std::isspace(static_cast<unsigned char>(c))) {
                break;
            }
            info->programtype[i] = c;
        }
        info->programtype[i] = 0;
        if (!readLine(fp, buf)) {
            return rgbe_error(rgbe_read_error, nullptr);
        }
    }
    for (;;) {
        float value = 0.0f;
        if (buf[0] == 0 || buf[0] == '\n') {
            return rgbe_error(rgbe_format_error, "no FORMAT specifier found");
        }
        if (std::strcmp(buf, "FORMAT=32-bit_rle_rgbe\n") == 0) {
            break;
        }
        if (info && matchFloat(buf, "GAMMA=", &value)) {
            info->gamma = value;
            info->valid |= kValidGamma;
        } else if (info && matchFloat(buf, "EXPOSURE=", &value)) {
            info->exposure = value;
            info->valid |= kValidExposure;
        }
        if (!readLine(fp, buf)) {
            return rgbe_error(rgbe_read_error, nullptr);
        }
    }
    if (!readLine(fp, buf)) {
        return rgbe_error(rgbe_read_error, nullptr);
    }
    if (std::strcmp(buf, "\n") != 0) {
        return rgbe_error(rgbe_format_error, "missing blank line after FORMAT specifier");
    }
    if (!readLine(fp, buf)) {
        return rgbe_error(rgbe_read_error, nullptr);
    }
    long h = 0;
    long w = 0;
    const SizeParse parsed = parseSize(buf, &h, &w);
    if (parsed == SIZE_MISSING) {
        return rgbe_error(rgbe_format_error, "missing image size specifier");
    }
    if (parsed == SIZE_OUT_OF_RANGE || w < 0 || h < 0 || w * h > kMaxRgbePixels) {
        return rgbe_error(rgbe_format_error, "image size out of range");
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return 0;
}

int Image::RGBE_WritePixels(FILE* fp, const float* data, int numPixels)
{
    int early = 0;
    if (!hasWork(numPixels <= 0, fp, data, "no file or no pixels", early)) {
        return early;
    }
    return writeFlat(fp, data, static_cast<size_t>(numPixels));
}

int Image::RGBE_ReadPixels(FILE* fp, float* data, int numPixels)
{
    int early = 0;
    if (!hasWork(numPixels <= 0, fp, data, "no file or no pixels", early)) {
        return early;
    }
    return readFlat(fp, data, static_cast<size_t>(numPixels));
}

int Image::RGBE_WriteBytes_RLE(FILE* fp, const unsigned char* data, int numBytes)
{
    const int minRunLength = 4;
    int early = 0;
    if (!hasWork(numBytes <= 0, fp, data, "no file or no bytes", early)) {
        return early;
    }
    int cur = 0;
    while (cur < numBytes) {
        // Find the next run of at least minRunLength equal bytes (runs are counted up to 127).
        int begRun = cur;
        int runCount = 0;
        int oldRunCount = 0;
        while (runCount < minRunLength && begRun < numBytes) {
            begRun += runCount;
            oldRunCount = runCount;
            runCount = 1;
            while (begRun + runCount < numBytes && runCount < 127 &&
                   data[begRun] == data[begRun + runCount]) {
                ++runCount;
            }
        }
        // A short run of 2 or 3 that reaches exactly to the long run is written as a run.
        if (oldRunCount > 1 && oldRunCount == begRun - cur) {
            const unsigned char buf[2] = {static_cast<unsigned char>(128 + oldRunCount), data[cur]};
            if (!writeBytes(fp, buf, 2)) {
                return rgbe_error(rgbe_write_error, nullptr);
            }
            cur = begRun;
        }
        // Literal blocks of at most 128 bytes up to the start of the run.
        while (cur < begRun) {
            const int count = std::min(begRun - cur, 128);
            const unsigned char countByte = static_cast<unsigned char>(count);
            if (!writeBytes(fp, &countByte, 1) || !writeBytes(fp, data + cur, static_cast<size_t>(count))) {
                return rgbe_error(rgbe_write_error, nullptr);
            }
            cur += count;
        }
        if (runCount >= minRunLength) {
            const unsigned char buf[2] = {static_cast<unsigned char>(128 + runCount), data[begRun]};
            if (!writeBytes(fp, buf, 2)) {
                return rgbe_error(rgbe_write_error, nullptr);
            }
            cur += runCount;
        }
    }
    return 0;
}

int Image::RGBE_WritePixels_RLE(FILE* fp, const float* data, int scanlineWidth, int numScanlines)
{
    int early = 0;
    if (!hasWork(scanlineWidth <= 0 || numScanlines <= 0, fp, data, "no file or no pixels", early)) {
        return early;
    }
    const size_t pixels = static_cast<size_t>(scanlineWidth) * static_cast<size_t>(numScanlines);
    if (scanlineWidth < kMinRleWidth || scanlineWidth > kMaxRleWidth) {
        return writeFlat(fp, data, pixels);
    }
    const size_t width = static_cast<size_t>(scanlineWidth);
    std::unique_ptr<unsigned char[]> planes(new (std::nothrow) unsigned char[4 * width]);
    if (!planes) {
        return writeFlat(fp, data, pixels);
    }
    for (int line = 0; line < numScanlines; ++line) {
        const unsigned char start[4] = {2, 2, static_cast<unsigned char>(scanlineWidth >> 8),
                                        static_cast<unsigned char>(scanlineWidth & 0xFF)};
        if (!writeBytes(fp, start, 4)) {
            return rgbe_error(rgbe_write_error, nullptr);
        }
        for (size_t i = 0; i < width; ++i, data += 3) {
            unsigned char rgbe[4];
            float2rgbe(rgbe, data[0], data[1], data[2]);
            for (size_t p = 0; p < 4; ++p) {
                planes[p * width + i] = rgbe[p];
            }
        }
        for (size_t p = 0; p < 4; ++p) {
            if (RGBE_WriteBytes_RLE(fp, planes.get() + p * width, scanlineWidth) != 0) {
                return -1;
            }
        }
    }
    return 0;
}

int Image::RGBE_ReadPixels_RLE(FILE* fp, float* data, int scanlineWidth, int numScanlines)
{
    int early = 0;
    if (!hasWork(scanlineWidth <= 0 || numScanlines <= 0, fp, data, "no file or no pixels", early)) {
        return early;
    }
    const size_t width = static_cast<size_t>(scanlineWidth);
    if (scanlineWidth < kMinRleWidth || scanlineWidth > kMaxRleWidth) {
        return readFlat(fp, data, width * static_cast<size_t>(numScanlines));
    }
    std::unique_ptr<unsigned char[]> planes;
    for (int line = 0; line < numScanlines; ++line) {
        unsigned char rgbe[4];
        if (!readBytes(fp, rgbe, 4)) {
            return rgbe_error(rgbe_read_error, nullptr);
        }
        if (rgbe[0] != 2 || rgbe[1] != 2 || (rgbe[2] & 0x80)) {
            // A flat file: these 4 bytes are its first pixel; read what remains of the
            // scanlines that are left.
            rgbe2float(&data[0], &data[1], &data[2], rgbe);
            const size_t remaining = width * static_cast<size_t>(numScanlines - line) - 1;
            return readFlat(fp, data + 3, remaining);
        }
        if (((static_cast<int>(rgbe[2]) << 8) | rgbe[3]) != scanlineWidth) {
            return rgbe_error(rgbe_format_error, "wrong scanline width");
        }
        if (!planes) {
            planes.reset(new (std::nothrow) unsigned char[4 * width]);
            if (!planes) {
                return rgbe_error(rgbe_memory_error, "unable to allocate buffer space");
            }
        }
        for (size_t p = 0; p < 4; ++p) {
            unsigned char* ptr = planes.get() + p * width;
            unsigned char* const end = ptr + width;
            while (ptr < end) {
                unsigned char buf[2];
                if (!readBytes(fp, buf, 2)) {
                    return rgbe_error(rgbe_read_error, nullptr);
                }
                const size_t room = static_cast<size_t>(end - ptr);
                if (buf[0] > 128) {
                    const size_t count = buf[0] - 128U;
                    if (count > room) {
                        return rgbe_error(rgbe_format_error, "bad scanline data");
                    }
                    std::memset(ptr, buf[1], count);
                    ptr += count;
                } else {
                    const size_t count = buf[0];
                    if (count == 0 || count > room) {
                        return rgbe_error(rgbe_format_error, "bad scanline data");
                    }
                    *ptr++ = buf[1];
                    if (count > 1 && !readBytes(fp, ptr, count - 1)) {
                        return rgbe_error(rgbe_read_error, nullptr);
                    }
                    ptr += count - 1;
                }
            }
        }
        for (size_t i = 0; i < width; ++i, data += 3) {
            const unsigned char pixel[4] = {planes[i], planes[width + i], planes[2 * width + i],
                                            planes[3 * width + i]};
            rgbe2float(&data[0], &data[1], &data[2], pixel);
        }
    }
    return 0;
}

} // namespace Framework
