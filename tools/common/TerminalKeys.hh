#pragma once
// Single keys from the terminal a tool runs on (the replay's pause and step): while an
// object lives, a standard input that is the controlling terminal of a foreground
// process delivers each key at once and without echo; the terminal's settings are put
// back when it goes.

#include <termios.h>

namespace SorvekTools {

class TerminalKeys
{
public:
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    /// Whether keys are read: the standard input is a terminal and the tool runs in its
    /// foreground.
    bool active() const { return mActive; }
    /// Waits at most `timeoutMs` for a key and returns it; -1 when none came (without a
    /// terminal it only waits).
    int readKey(int timeoutMs);

private:
    bool mActive = false;
    struct termios mSaved;
};

} // namespace SorvekTools
