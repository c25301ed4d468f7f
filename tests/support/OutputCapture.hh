#pragma once

#include <string>

namespace SorvekTest {

/// Redirects one file descriptor (1 or 2) into a temporary file for the lifetime of
/// the object, so that what the code under test writes there can be compared.
/// C stdio and iostreams are flushed before the redirection and before every read.
class FdCapture
{
public:
    explicit FdCapture(int fd);
    ~FdCapture();
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    /// Everything written since construction (or since the last clear()).
    std::string text();
    /// Forgets what was captured so far.
    void clear();
    /// Ends the redirection early and returns what was captured; later calls return "".
    std::string stop();

private:
    int mFd;
    int mSaved;
    int mFile;
};

/// Captures the standard error stream (reporters, ports and low-level classes write there).
class StderrCapture : public FdCapture
{
public:
    StderrCapture() : FdCapture(2) {}
};

/// Captures the standard output stream.
class StdoutCapture : public FdCapture
{
public:
    StdoutCapture() : FdCapture(1) {}
};

} // namespace SorvekTest
