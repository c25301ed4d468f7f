#pragma once
// Helpers of the message handler tests: a handler on the loopback interface
// without broadcast ports, a subclass that shows the handler's bookkeeping, a
// port whose writes fail on demand, and raw peers.

#include "ComHandler.hh"
#include "ErrorBase.hh"
#include "PortBase.hh"

#include <algorithm>
#include <string>
#include <vector>

namespace HandlerTest {

/// A handler that lets the tests look at its protected state and cycle steps.
class ProbeHandler : public Com::ComHandler
{
public:
    explicit ProbeHandler(const std::string& name, Util::ErrorBase* error = nullptr, bool master = false,
                          bool pub = false, const std::string& iface = "lo")
        : Com::ComHandler(name, error, master, pub, iface)
    {
    }
    using Com::ComHandler::deletePort;
    using Com::ComHandler::flushSendBuffers;
    using Com::ComHandler::getPortFromActiveMaps;
    using Com::ComHandler::updateStatistics;
    const std::vector<std::string>& scheduled() const { return mPortVecRemove; }
    std::vector<int>& removedDescriptors() { return mDescRemoveVec; }
    const std::vector<Com::NetMessage>& queue() const { return mMsgVec; }
    size_t sendMapSize() const { return mPortMapSend.size(); }
    size_t receiveMapSize() const { return mPortMapReceive.size(); }
    bool reHandling() const { return mEnableReHandling; }
    void clearReHandling() { mEnableReHandling = false; }
    unsigned int nextNo() const { return mNo; }
    void setMaxPartAge(double seconds) { mMaxPartAge = seconds; }
    size_t bufferedParts() const { return mMsgBuffer.size(); }
    /// Bytes that the receive ports hold of messages that have not fully arrived.
    size_t heldBytes() const
    {
        size_t bytes = 0;
        for (const auto& entry : mPortMapReceive)
            bytes += static_cast<size_t>(std::max(0, entry.second->getPushBackSize()));
        return bytes;
    }
};

/// A send-only port that records what it is given and refuses writes from the
/// `failFrom`-th on (counting from 1; 0 never fails).
class RecordingPort : public Com::PortBase
{
public:
    explicit RecordingPort(int failFrom = 0, int id = 4711, PortType type = udpSend) : mFailFrom(failFrom)
    {
        setType(type);
        mId = id;
    }
    bool write(void* msg, size_t size, short) override
    {
        ++writes;
        if (mFailFrom > 0 && writes >= mFailFrom)
            return false;
        frames.emplace_back(static_cast<const char*>(msg), size);
        if (sink)
            sink->push_back(frames.back());
        return true;
    }
    unsigned int getSendFactor() const override { return factor; }
    int writes = 0;
    unsigned int factor = 1;
    std::vector<std::string> frames;
    std::vector<std::string>* sink = nullptr; ///< also receives the frames; outlives the port

private:
    int mFailFrom;
};

} // namespace HandlerTest
