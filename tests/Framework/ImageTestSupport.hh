#pragma once

// Helpers shared by the image tests: pixel buffers from typed values, images made from
// such buffers, and what an image or a file holds.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Image.hh"
#include "support/TempDir.hh"

namespace ImageTestSupport {

using Bytes = std::vector<unsigned char>;

/// The bytes of `values` as they lie in memory.
template <typename T> Bytes rawBytes(const std::vector<T>& values)
{
    Bytes out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

inline Bytes floatBytes(const std::vector<float>& values)
{
    return rawBytes(values);
}

inline Bytes u32Bytes(const std::vector<uint32_t>& values)
{
    return rawBytes(values);
}

inline Bytes u16Bytes(const std::vector<uint16_t>& values)
{
    return rawBytes(values);
}

/// The first mDataSize bytes of the image's buffer.
inline Bytes contents(const Framework::Image& img)
{
    return Bytes(img.mData, img.mData + img.mDataSize);
}

/// An image of the given sizes and format that holds a copy of `data`.
inline Framework::Image makeImage(unsigned int w, unsigned int h, unsigned short pixelSize,
                                  unsigned short format, const Bytes& data)
{
    return Framework::Image(w, h, pixelSize, format, data.size(), data.data());
}

/// The whole content of the file at `path` (empty when it cannot be read).
inline Bytes fileBytes(const std::string& path)
{
    const std::string s = SorvekTest::TempDir::readFile(path);
    return Bytes(s.begin(), s.end());
}

} // namespace ImageTestSupport
