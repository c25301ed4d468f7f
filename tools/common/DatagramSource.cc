#include "Transports.hh"

#include "ToolRun.hh"

#include "PortMultiCastReceive.hh"
#include "PortUDPReceive.hh"
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>

namespace SorvekTools {

namespace {

/// UDP and multicast receivers: every datagram is framed on its own.
class DatagramSource : public Source
{
public:
    DatagramSource(const Endpoint& ep, const std::string& tool) : mEp(ep), mTool(tool)
    {
        if (ep.kind == Endpoint::mcast) {
            mPort.reset(new Com::PortMultiCastReceive(ep.iface.empty() ? "lo" : ep.iface, ep.address, ep.port,
                                                      false));
            mName = "mcast:" + ipPort(ep.address, ep.port);
        } else {
            mPort.reset(new Com::PortUDPReceive(ep.address.empty() ? "0.0.0.0" : ep.address, ep.port, false));
            mName = "udp:" + std::to_string(ep.port);
        }
    }
    bool open() override
    {
        if (!mPort->open()) {
            std::fprintf(stderr, "%s: cannot receive on %s: choose a free port%s\n", mTool.c_str(),
                         mEp.text.c_str(),
                         mEp.kind == Endpoint::mcast ? " and a multicast group routed on the interface" : "");
            return false;
        }
        sockaddr_in local;
        socklen_t len = sizeof(local);
        if (mEp.port == 0 &&
            getsockname(mPort->getDescriptor(), reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            mName = "udp:" + std::to_string(ntohs(local.sin_port));
        }
        std::fprintf(stderr, "%s: receiving on %s\n", mTool.c_str(), mName.c_str());
        std::fflush(stderr);
        return true;
    }
    bool poll(int timeoutMs, const Callback& cb) override
    {
        waitReadable({mPort->getDescriptor()}, timeoutMs);
        void* block = nullptr;
        while (mPort->read(block)) {
            const double now = wallTime();
            const size_t n = static_cast<size_t>(std::max(0, mPort->getTransmitSize()));
            const uint8_t* p = static_cast<const uint8_t*>(block);
            size_t off = 0;
            while (off < n) {
                MessageView view;
                std::string why;
                FrameResult r = checkFrame(p + off, n - off, view, why);
                if (r != FrameResult::complete) {
                    std::fprintf(stderr, "%s: datagram of %zu bytes on %s is %s at byte %zu%s%s; skipped\n",
                                 mTool.c_str(), n, mName.c_str(),
                                 r == FrameResult::needMore ? "truncated" : "malformed", off,
                                 why.empty() ? "" : ": ", why.c_str());
                    std::fflush(stderr);
                    ++mMalformed;
                    break;
                }
                Received rec;
                rec.msg = view;
                rec.recvTime = now;
                rec.source = mName;
                cb(rec);
                off += view.size;
            }
            std::free(block);
            block = nullptr;
        }
        return true;
    }
    void close() override { mPort->close(); }

private:
    Endpoint mEp;
    std::string mTool;
    std::unique_ptr<Com::PortBase> mPort;
    std::string mName;
};

} // namespace

std::unique_ptr<Source> makeDatagramSource(const Endpoint& ep, const std::string& tool)
{
    return std::unique_ptr<Source>(new DatagramSource(ep, tool));
}

} // namespace SorvekTools
