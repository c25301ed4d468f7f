#pragma once

#include <unistd.h>

namespace SorvekTest {

/// Owns one descriptor of a test's own socket and closes it when it goes.
class Fd
{
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : mFd(o.mFd) { o.mFd = -1; }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            mFd = o.mFd;
            o.mFd = -1;
        }
        return *this;
    }
    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    /// Closes the descriptor held and takes `fd` instead.
    void reset(int fd = -1)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }

private:
    int mFd;
};

} // namespace SorvekTest
