#include "Transports.hh"

#include "PortMultiCastSend.hh"
#include "PortUDPSend.hh"
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace SorvekTools {

namespace {

/// Largest UDP payload over IPv4: 65535 less the IP and UDP headers.
constexpr size_t kMaxDatagramPayload = 65507;

class DatagramTarget : public Target
{
public:
    DatagramTarget(const Endpoint& ep, const std::string& tool) : mEp(ep), mTool(tool)
    {
        if (ep.kind == Endpoint::mcast)
            mPort.reset(
                new Com::PortMultiCastSend(ep.iface.empty() ? "lo" : ep.iface, ep.address, ep.port, true, 1));
        else
            mPort.reset(new Com::PortUDPSend(ep.address.empty() ? "127.0.0.1" : ep.address, ep.port));
    }
    bool open() override
    {
        if (mEp.kind == Endpoint::udp)
            mPort->setBroadcast(false);
        if (!mPort->open()) {
            std::fprintf(stderr, "%s: cannot send to %s: check the address and port\n", mTool.c_str(),
                         mEp.text.c_str());
            return false;
        }
        return true;
    }
    bool send(Protocol, const uint8_t* data, size_t size) override
    {
        if (size > kMaxDatagramPayload) {
            std::fprintf(stderr,
                         "%s: a message of %zu bytes does not fit one datagram: replay to TCP or shm\n",
                         mTool.c_str(), size);
            return false;
        }
        if (sendDatagram(data, size))
            return true;
        // A datagram to a local port where no one listens comes back as an error on
        // this socket, reported by the send after it, which it does not send: the
        // refusal is counted and the message is sent once more.
        if (errno == ECONNREFUSED) {
            ++mRefused;
            if (sendDatagram(data, size))
                return true;
            if (errno == ECONNREFUSED) {
                ++mRefused;
                return true;
            }
        }
        std::fprintf(stderr, "%s: sending a datagram to %s failed (%s)\n", mTool.c_str(), mEp.text.c_str(),
                     std::strerror(errno));
        return false;
    }
    void close() override { mPort->close(); }
    unsigned long refused() const override { return mRefused; }

private:
    bool sendDatagram(const uint8_t* data, size_t size)
    {
        return mPort->write(const_cast<uint8_t*>(data), size, -1);
    }

    Endpoint mEp;
    std::string mTool;
    std::unique_ptr<Com::PortBase> mPort;
    unsigned long mRefused = 0;
};

} // namespace

std::unique_ptr<Target> makeDatagramTarget(const Endpoint& ep, const std::string& tool)
{
    return std::unique_ptr<Target>(new DatagramTarget(ep, tool));
}

} // namespace SorvekTools
