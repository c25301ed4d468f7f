#pragma once
// The bridge's connection to a module's SCP port: commands go out, and every SCP
// message that comes back is framed, checked and handed on. The port re-connects by
// when the module goes away and comes back. Sending and reading may run in two
// threads; the port is used under one lock.

#include "PortTCPClient.hh"
#include "ScpContent.hh"
#include "ToolSupport.hh"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace SorvekDds {

class ScpLink
{
public:
    ScpLink(const std::string& address, int port);

    /// Sends one whole SCP message; false (with `why`) when there is no connection or
    /// the send failed.
    bool send(const std::string& message, std::string& why);

    /// Waits at most `timeoutMs` for input and hands every well-formed SCP message to
    /// `answer`; every malformed one is reported on the standard error stream and
    /// counted. RDB messages on the connection are skipped. A stream that cannot be
    /// framed any further is dropped and connected anew.
    void poll(int timeoutMs, const std::function<void(const ScpFields&)>& answer);

    /// SCP messages refused by the check, and streams that could not be framed.
    unsigned long refused() const { return mRefused; }
    unsigned long unframed() const { return mUnframed; }
    bool connected();

private:
    bool ensureOpen();

    std::mutex mLock;
    std::string mAddress;
    int mPortNo;
    std::unique_ptr<Com::PortTCPClient> mPort; ///< a new one for every connection
    std::string mWhere;
    SorvekTools::StreamFramer mFramer;
    ScpChecker mChecker; ///< used by the reading thread only
    double mNextAttempt = 0.0;
    unsigned long mRefused = 0;
    unsigned long mUnframed = 0;
};

} // namespace SorvekDds
