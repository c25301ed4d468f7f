/*
 * Redirects a descriptor into a temporary file and reads the text back from there. Every step
 * flushes stdio first, so that buffered output lands on the right side of a redirect, read or
 * truncation.
 */
#include "support/OutputCapture.hh"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace SorvekTest {

namespace {
void flushAll()
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
}
} // namespace

FdCapture::FdCapture(int fd) : mFd(fd), mSaved(-1), mFile(-1)
{
    flushAll();
    char name[] = "/tmp/sorvek-capture-XXXXXX";
    mFile = mkstemp(name);
    if (mFile < 0)
        return;
    // The open descriptor keeps the nameless file alive, and the system frees it once the last
    // descriptor closes.
    unlink(name);
    mSaved = dup(mFd);
    dup2(mFile, mFd);
}

FdCapture::~FdCapture()
{
    stop();
}

std::string FdCapture::text()
{
    if (mFile < 0)
        return std::string();
    flushAll();
    std::string out;
    char buf[4096];
    off_t pos = 0;
    ssize_t n;
    // pread leaves the shared file offset alone, so capturing continues at the end after a read.
    while ((n = pread(mFile, buf, sizeof(buf), pos)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        pos += n;
    }
    return out;
}

void FdCapture::clear()
{
    if (mFile < 0)
        return;
    flushAll();
    if (ftruncate(mFile, 0) == 0)
        lseek(mFile, 0, SEEK_SET);
    // The redirected descriptor shares the file offset with mFile, so it writes at 0 again.
}

std::string FdCapture::stop()
{
    // Must come before the file is closed; a second stop() finds mFile at -1 and returns an empty
    // string.
    std::string out = text();
    if (mSaved >= 0) {
        flushAll();
        dup2(mSaved, mFd);
        close(mSaved);
        mSaved = -1;
    }
    if (mFile >= 0) {
        close(mFile);
        mFile = -1;
    }
    return out;
}

} // namespace SorvekTest
