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

/// Receive buffer a datagram source asks for: about a second of 60 Hz frames of 128 KiB.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
/// Datagrams taken in one poll at most.
constexpr int kMaxDatagramsPerPoll = 4096;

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
        askForReceiveBuffer();
        std::fflush(stderr);
        return true;
    }
    bool poll(int timeoutMs, const Callback& cb) override
    {
        waitReadable({mPort->getDescriptor()}, timeoutMs);
        // Everything the socket holds is taken on every wake-up (bounded, so that a
        // flood cannot keep the tool from its stop flag): a datagram left in the
        // socket while the tool writes or prints is one the next burst may push out.
        const Callback hand = counted(cb);
        for (int i = 0; i < kMaxDatagramsPerPoll; ++i) {
            void* block = nullptr;
            if (!mPort->read(block)) {
                if (mPort->getTransmitSize() == 0)
                    continue; // an empty datagram: nothing to frame, more may follow
                break;
            }
            handOn(static_cast<const uint8_t*>(block),
                   static_cast<size_t>(std::max(0, mPort->getTransmitSize())), hand);
            std::free(block);
        }
        return true;
    }
    void close() override { mPort->close(); }

private:
    /// Asks for a receive buffer that holds a burst of large frames, and says so when
    /// the kernel grants less (its limit is net.core.rmem_max).
    void askForReceiveBuffer()
    {
        const int fd = mPort->getDescriptor();
        int want = kReceiveBufferBytes;
        int granted = 0;
        socklen_t len = sizeof(granted);
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof(want)) != 0 ||
            getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0)
            granted = 0;
        // Linux reports twice the size it was given: the other half is its bookkeeping.
        granted /= 2;
        if (granted < want)
            std::fprintf(
                stderr,
                "%s: asked for a receive buffer of %d bytes on %s, the kernel granted %d: a burst "
                "beyond it is lost (and counted as frames missing); raise net.core.rmem_max for more\n",
                mTool.c_str(), want, mName.c_str(), granted);
    }

    /// Frames the messages of one datagram and hands them on.
    void handOn(const uint8_t* p, size_t n, const Callback& cb)
    {
        const double now = wallTime();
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
                return;
            }
            Received rec;
            rec.msg = view;
            rec.recvTime = now;
            rec.source = mName;
            cb(rec);
            off += view.size;
        }
    }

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
