/*
 * Keeps one TCP connection to an SCP port for a sending and a reading caller. send, poll and
 * connected all go through ensureOpen, which opens the port on demand and spaces out failed
 * attempts. poll moves received bytes through the framer and the checker into a local list, then
 * calls the callback. The port, the framer and the retry time are touched under mLock.
 */
#include "ScpLink.hh"

#include <poll.h>

#include <cstdio>
#include <cstdlib>

namespace SorvekDds {

namespace {
const double kRetryS = 0.2; ///< pause between connection attempts while the module is away
}

// Does not connect; the first call that reaches ensureOpen does.
ScpLink::ScpLink(const std::string& address, int port)
    : mAddress(address), mPortNo(port), mWhere(address + ":" + std::to_string(port))
{
}

// The caller must hold mLock, since this may replace the port and the framer.
bool ScpLink::ensureOpen()
{
    if (mPort && mPort->isConnected())
        return true;
    const double now = SorvekTools::monoTime();
    if (now < mNextAttempt)
        return false;
    // Set before the attempt, so that a failed one also starts the pause.
    mNextAttempt = now + kRetryS;
    // A port of its own for every connection: the port's own re-connect would try
    // again inside a later write and drop that write's bytes.
    mPort = std::make_unique<Com::PortTCPClient>(mAddress, mPortNo, true, false);
    mPort->setTimeout(1000);
    // A fresh framer drops the partial message of the old connection, which would otherwise be
    // joined to the new stream.
    mFramer = SorvekTools::StreamFramer();
    if (!mPort->open()) {
        mPort.reset();
        return false;
    }
    std::fprintf(stderr, "sorvek-dds-bridge: connected to the SCP port %s\n", mWhere.c_str());
    return true;
}

bool ScpLink::connected()
{
    std::lock_guard<std::mutex> lock(mLock);
    return ensureOpen();
}

bool ScpLink::send(const std::string& message, std::string& why)
{
    std::lock_guard<std::mutex> lock(mLock);
    if (!ensureOpen()) {
        why = "no connection to the SCP port " + mWhere;
        return false;
    }
    if (!mPort->write(const_cast<char*>(message.data()), message.size(), -1)) {
        why = "sending to the SCP port " + mWhere + " failed";
        return false;
    }
    mPort->flush();
    return true;
}

void ScpLink::poll(int timeoutMs, const std::function<void(const ScpFields&)>& answer)
{
    // The descriptor is fetched under the lock but waited on without it, so a send need not wait
    // out the timeout.
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (ensureOpen())
            fd = mPort->getDescriptor();
    }
    // Without a connection the full timeout is still slept, which keeps a caller's loop from
    // spinning.
    if (fd < 0) {
        ::poll(nullptr, 0, timeoutMs);
        return;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return;
    // Answers are collected here and delivered after the lock is released, because mLock is not
    // recursive and a callback that calls send would deadlock.
    std::vector<ScpFields> answers;
    {
        std::lock_guard<std::mutex> lock(mLock);
        if (mPort)
            mFramer.appendFrom(*mPort);
        SorvekTools::MessageView view;
        std::string why;
        SorvekTools::FrameResult r;
        while ((r = mFramer.next(view, why)) == SorvekTools::FrameResult::complete) {
            if (view.protocol != SorvekTools::Protocol::scp)
                continue;
            ScpFields f;
            if (!mChecker.checkMessage(view.data, view.size, f, why)) {
                ++mRefused;
                std::fprintf(stderr, "sorvek-dds-bridge: refused an SCP message from %s: %s\n",
                             mWhere.c_str(), why.c_str());
                continue;
            }
            answers.push_back(std::move(f));
        }
        if (r == SorvekTools::FrameResult::malformed) {
            ++mUnframed;
            std::fprintf(stderr,
                         "sorvek-dds-bridge: the SCP port %s sent data that cannot be framed (%s); "
                         "connecting anew\n",
                         mWhere.c_str(), why.c_str());
            // With the port gone, the next ensureOpen connects again once the retry pause has
            // passed.
            mPort.reset();
        }
    }
    for (const ScpFields& f : answers)
        answer(f);
}

} // namespace SorvekDds
