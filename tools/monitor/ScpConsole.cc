/*
 * Passes SCP requests from a bounded queue to a module and reports the answers. submit() hands a
 * request to the thread in run(), which calls send() and then the request's callback. Each request
 * opens a connection of its own and closes it at the end; mMutex guards the queue and the stop
 * flag only.
 */
#include "ScpConsole.hh"

#include "PortTCPClient.hh"
#include "ScpParser.hh"
#include "ToolSupport.hh"
#include "scpIcd.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace SorvekMonitor {

ScpConsole::ScpConsole(std::string host, int port, size_t maxPending)
    : mHost(std::move(host)), mPort(port), mMaxPending(maxPending)
{
    mThread = std::thread([this] { run(); });
}

ScpConsole::~ScpConsole()
{
    {
        // Set under the lock, or run() could test the flag, miss the wake and sleep on. Requests
        // still queued are dropped without calling their callback.
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    mThread.join();
}

bool ScpConsole::submit(Request request)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The request being worked on has left the queue and does not count: with a limit of 8,
        // one runs, eight wait and the next is refused.
        if (mStop || mQueue.size() >= mMaxPending)
            return false;
        mQueue.push_back(std::move(request));
    }
    mWake.notify_one();
    return true;
}

std::string ScpConsole::target() const
{
    return mHost + ":" + std::to_string(mPort);
}

void ScpConsole::run()
{
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mWake.wait(lock, [this] { return mStop || !mQueue.empty(); });
            if (mStop)
                return;
            r = std::move(mQueue.front());
            mQueue.pop_front();
        }
        // The lock is released by now, so submit() does not wait for a slow module.
        const ScpResult result = send(r);
        if (r.done)
            r.done(result);
    }
}

ScpResult ScpConsole::send(const Request& r)
{
    ScpResult result;
    Framework::ScpParser parser("sorvek-monitor", nullptr);
    size_t size = 0;
    void* block = parser.text2msg("sorvek-monitor", r.receiver, r.text, size);
    if (!block) {
        result.error = "out of memory";
        return result;
    }
    Com::PortTCPClient port(mHost, mPort, true, false);
    port.setTimeout(3000);
    if (!port.open()) {
        std::free(block);
        result.error = "cannot connect to " + target() + ": is the module running?";
        return result;
    }
    const bool sent = port.write(block, size, -1);
    std::free(block);
    if (!sent) {
        result.error = "sending to " + target() + " failed: the module closed the connection";
        port.close();
        return result;
    }
    port.flush();
    result.sent = true;

    SorvekTools::StreamFramer framer;
    // The wait is held to 0 to 10 s: 25 becomes 10 and -1 becomes 0, which ends the loop before
    // the first poll.
    const double end = SorvekTools::monoTime() + std::min(std::max(r.wait, 0.0), kMaxWait);
    while ((r.count == 0 || result.answers.size() < r.count) && port.isConnected()) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mStop)
                break;
        }
        const double left = end - SorvekTools::monoTime();
        if (left <= 0.0)
            break;
        // Polls in short slices so that mStop is noticed soon: 0.2 s left gives 51 ms. The added 1
        // keeps a rest below a millisecond from becoming a zero timeout that spins.
        pollfd p{port.getDescriptor(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min(left, 0.05) * 1000.0) + 1);
        framer.appendFrom(port);
        SorvekTools::MessageView view;
        std::string why;
        SorvekTools::FrameResult fr;
        while ((fr = framer.next(view, why)) == SorvekTools::FrameResult::complete) {
            if (view.protocol != SorvekTools::Protocol::scp)
                continue; // RDB on the same connection is no answer
            SCP_MSG_HDR_t hdr;
            std::memcpy(&hdr, view.data, sizeof(hdr));
            ScpAnswer a;
            // A name that fills its field has no terminating NUL, so the length is bounded.
            a.sender.assign(hdr.sender, strnlen(hdr.sender, SCP_NAME_LENGTH));
            a.receiver.assign(hdr.receiver, strnlen(hdr.receiver, SCP_NAME_LENGTH));
            a.text = parser.package2string(view.data, view.size);
            result.answers.push_back(std::move(a));
            if (r.count != 0 && result.answers.size() >= r.count)
                break;
        }
        if (fr == SorvekTools::FrameResult::malformed) {
            result.error = "the module sent malformed data (" + why + ")";
            break;
        }
    }
    port.close();
    return result;
}

} // namespace SorvekMonitor
