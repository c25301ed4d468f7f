#pragma once
// Helpers shared by the fuzz harnesses: silencing the library's dumps and exact-size
// copies of the input, so that AddressSanitizer sees every byte read past the end.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace SorvekFuzz {

/// Sends the C streams stdout and stderr, through which the library writes its
/// diagnostics and dumps, to /dev/null. Only the FILE objects are replaced: libFuzzer
/// keeps the stream it took at start-up and the sanitizers write to descriptor 2
/// directly, so their reports still reach the terminal.
inline void silenceLibraryOutput()
{
    static FILE* devNull = std::fopen("/dev/null", "w");
    if (devNull) {
        stdout = devNull;
        stderr = devNull;
    }
}

/// A block of exactly `size` bytes from the C allocator (aligned for any record),
/// released with free; holds a copy of `data` when given.
class Block
{
public:
    explicit Block(size_t size, const void* data = nullptr)
        : mData(static_cast<unsigned char*>(std::malloc(size ? size : 1))), mSize(size)
    {
        if (mData && data && size)
            std::memcpy(mData, data, size);
    }
    ~Block() { std::free(mData); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    unsigned char* data() const { return mData; }
    size_t size() const { return mSize; }
    /// Hands the block over to a caller that may realloc or free it.
    unsigned char* release()
    {
        unsigned char* p = mData;
        mData = nullptr;
        return p;
    }

private:
    unsigned char* mData;
    size_t mSize;
};

/// Reads every byte of [p, p + n), so that a range outside its block is reported.
inline unsigned touch(const void* p, size_t n)
{
    const volatile unsigned char* b = static_cast<const unsigned char*>(p);
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += b[i];
    return sum;
}

} // namespace SorvekFuzz
