#pragma once
// Internal helpers shared by the sources of Framework::Image (buffer and conversions, PNG
// reading, SGI and RGBE files). Not installed.

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Framework {
namespace image {

/// a * b, false on overflow.
inline bool mulChecked(unsigned long a, unsigned long b, unsigned long& result)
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
template <typename T> inline T load(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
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

} // namespace image
} // namespace Framework
