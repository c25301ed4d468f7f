#include "Transports.hh"

#include "ToolRun.hh"

#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include <cstdio>
#include <poll.h>

namespace SorvekTools {

namespace {

class TcpClientTarget : public Target
{
public:
    TcpClientTarget(const Endpoint& ep, const std::string& tool)
        : mEp(ep), mTool(tool), mPort(ep.address, ep.port, true, false)
    {
    }
    bool open() override
    {
        mPort.setTimeout(5000);
        if (!mPort.open()) {
            std::fprintf(stderr, "%s: cannot connect to %s: start the module that listens there\n",
                         mTool.c_str(), ipPort(mEp.address, mEp.port).c_str());
            return false;
        }
        return true;
    }
    bool send(Protocol, const uint8_t* data, size_t size) override
    {
        if (!mPort.write(const_cast<uint8_t*>(data), size, -1)) {
            std::fprintf(stderr,
                         "%s: sending to %s failed: the peer closed the connection or stopped reading\n",
                         mTool.c_str(), ipPort(mEp.address, mEp.port).c_str());
            return false;
        }
        return true;
    }
    void close() override
    {
        mPort.flush();
        mPort.close();
    }

private:
    Endpoint mEp;
    std::string mTool;
    Com::PortTCPClient mPort;
};

class TcpServerTarget : public Target
{
public:
    TcpServerTarget(const Endpoint& ep, const std::string& tool, double waitS)
        : mEp(ep), mTool(tool), mWait(waitS),
          mServer(ep.address.empty() ? "0.0.0.0" : ep.address, ep.port, true, false, 16)
    {
    }
    bool open() override
    {
        mServer.setTimeout(5000);
        if (!mServer.open(0)) {
            std::fprintf(stderr, "%s: cannot listen on TCP port %d: choose a free port (0 picks one)\n",
                         mTool.c_str(), mEp.port);
            return false;
        }
        std::fprintf(stderr, "%s: listening on tcp port %d, waiting for a client\n", mTool.c_str(),
                     mServer.getId());
        std::fflush(stderr);
        const double end = monoTime() + mWait;
        while (!stopRequested() && monoTime() < end) {
            if (mServer.checkForClient())
                return true;
            ::poll(nullptr, 0, 10);
        }
        if (!stopRequested())
            std::fprintf(stderr,
                         "%s: no client connected within %.1f s: connect one, or give a longer --wait\n",
                         mTool.c_str(), mWait);
        return false;
    }
    bool send(Protocol, const uint8_t* data, size_t size) override
    {
        mServer.checkForClient();
        if (!mServer.write(const_cast<uint8_t*>(data), size, -1)) {
            std::fprintf(stderr, "%s: no client took the message: every client has gone\n", mTool.c_str());
            return false;
        }
        return true;
    }
    void close() override
    {
        mServer.flush();
        mServer.close();
    }

private:
    Endpoint mEp;
    std::string mTool;
    double mWait;
    Com::PortTCPServer mServer;
};

} // namespace

std::unique_ptr<Target> makeTcpClientTarget(const Endpoint& ep, const std::string& tool)
{
    return std::unique_ptr<Target>(new TcpClientTarget(ep, tool));
}

std::unique_ptr<Target> makeTcpServerTarget(const Endpoint& ep, const std::string& tool, double waitS)
{
    return std::unique_ptr<Target>(new TcpServerTarget(ep, tool, waitS));
}

} // namespace SorvekTools
