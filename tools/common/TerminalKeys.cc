#include "TerminalKeys.hh"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace SorvekTools {

TerminalKeys::TerminalKeys()
{
    // A tool in the background of its shell must not touch the terminal's settings
    // (that would stop it with SIGTTOU), and its keys belong to the foreground.
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp() ||
        tcgetattr(STDIN_FILENO, &mSaved) != 0)
        return;
    struct termios raw = mSaved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    mActive = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

TerminalKeys::~TerminalKeys()
{
    if (mActive)
        tcsetattr(STDIN_FILENO, TCSANOW, &mSaved);
}

int TerminalKeys::readKey(int timeoutMs)
{
    if (!mActive) {
        ::poll(nullptr, 0, timeoutMs);
        return -1;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    unsigned char key = 0;
    const ssize_t n = ::read(STDIN_FILENO, &key, 1);
    if (n == 1)
        return key;
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // The terminal is gone (hung up): no more keys, and no busy loop on it.
        tcsetattr(STDIN_FILENO, TCSANOW, &mSaved);
        mActive = false;
    }
    return -1;
}

} // namespace SorvekTools
