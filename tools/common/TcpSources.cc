#include "Transports.hh"

#include "ToolRun.hh"

#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace SorvekTools {

namespace {

class TcpClientSource : public Source
{
public:
    TcpClientSource(const Endpoint& ep, const std::string& tool)
        : mEp(ep), mTool(tool), mPort(ep.address, ep.port, false, false),
          mName("tcp:" + ipPort(ep.address, ep.port))
    {
    }
    bool open() override
    {
        if (!attemptWithin(mEp.waitS, mTool, mName, [this] { return mPort.open(); })) {
            std::fprintf(stderr,
                         "%s: cannot connect to %s: start the module that serves it, or check the address\n",
                         mTool.c_str(), ipPort(mEp.address, mEp.port).c_str());
            return false;
        }
        return true;
    }
    bool poll(int timeoutMs, const Callback& cb) override
    {
        if (!mPort.isConnected())
            return false;
        waitReadable({mPort.getDescriptor()}, timeoutMs);
        const StreamState state = readTcpPort(mPort, mFramer, mTool, mName, counted(cb));
        if (state == StreamState::open)
            return true;
        mPort.close();
        if (state == StreamState::malformed) {
            ++mMalformed;
        } else {
            std::fprintf(stderr, "%s: %s closed the connection\n", mTool.c_str(), mName.c_str());
            if (reportEndInsideMessage(mFramer, mTool, mName))
                ++mMalformed;
        }
        return false;
    }
    void close() override { mPort.close(); }

private:
    Endpoint mEp;
    std::string mTool;
    Com::PortTCPClient mPort;
    StreamFramer mFramer;
    std::string mName;
};

class TcpServerSource : public Source
{
public:
    TcpServerSource(const Endpoint& ep, const std::string& tool)
        : mEp(ep), mTool(tool),
          mServer(ep.address.empty() ? "0.0.0.0" : ep.address, ep.port, false, false, 16)
    {
    }
    bool open() override
    {
        if (!mServer.open(0)) {
            std::fprintf(stderr, "%s: cannot listen on TCP port %d: choose a free port (0 picks one)\n",
                         mTool.c_str(), mEp.port);
            return false;
        }
        std::fprintf(stderr, "%s: listening on tcp port %d\n", mTool.c_str(), mServer.getId());
        std::fflush(stderr);
        return true;
    }
    bool poll(int timeoutMs, const Callback& cb) override
    {
        mServer.checkForClient();
        while (mServer.mustClone()) {
            Com::PortBase* clone = mServer.getClone();
            if (!clone)
                break;
            mClones.emplace_back(clone, StreamFramer());
        }
        std::vector<int> fds;
        if (mServer.isConnected())
            fds.push_back(mServer.getDescriptor());
        for (auto& c : mClones)
            fds.push_back(c.first->getDescriptor());
        waitReadable(fds, fds.empty() ? std::min(timeoutMs, 20) : timeoutMs);
        const Callback hand = counted(cb);
        const std::string name = "tcp-server:" + std::to_string(mServer.getId());
        if (mServer.isConnected() && !keepReading(mServer, mOwnFramer, name, hand)) {
            if (mServer.isConnected())
                mServer.disconnect(); // malformed: the stream cannot go on
            mOwnFramer = StreamFramer();
        }
        for (auto it = mClones.begin(); it != mClones.end();) {
            if (keepReading(*it->first, it->second, name, hand)) {
                ++it;
            } else {
                it->first->close();
                it = mClones.erase(it);
            }
        }
        return true;
    }
    void close() override
    {
        mClones.clear();
        mServer.close();
    }

private:
    /// Reads one client's stream; false when that connection is done (closed by the
    /// client or malformed), after a stream that ended inside a message was reported.
    bool keepReading(Com::PortBase& port, StreamFramer& framer, const std::string& name, const Callback& cb)
    {
        const StreamState state = readTcpPort(port, framer, mTool, name, cb);
        if (state == StreamState::open)
            return true;
        if (state == StreamState::malformed || reportEndInsideMessage(framer, mTool, "a client of " + name))
            ++mMalformed;
        return false;
    }

    Endpoint mEp;
    std::string mTool;
    Com::PortTCPServer mServer;
    StreamFramer mOwnFramer;
    std::vector<std::pair<std::unique_ptr<Com::PortBase>, StreamFramer>> mClones;
};

} // namespace

std::unique_ptr<Source> makeTcpClientSource(const Endpoint& ep, const std::string& tool)
{
    return std::unique_ptr<Source>(new TcpClientSource(ep, tool));
}

std::unique_ptr<Source> makeTcpServerSource(const Endpoint& ep, const std::string& tool)
{
    return std::unique_ptr<Source>(new TcpServerSource(ep, tool));
}

} // namespace SorvekTools
