#include "PortMultiCastSend.hh"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Error.hh"
#include "SocketUtil.hh"

namespace Com {

PortMultiCastSend::PortMultiCastSend(const std::string& iface, const std::string& address, int port,
                                     bool loop, int ttl)
{
    mId = port;
    const bool valid = setAddress(address);
    mLoop = loop;
    mTTL = ttl < 0 ? 0 : (ttl > 255 ? 255 : ttl);
    mOwnAddress = htonl(getAddrOnIface(iface.c_str()));
    init(valid, address);
}

void PortMultiCastSend::init(bool addressValid, const std::string& addressText)
{
    mError->setFacility("PortMultiCastSend");
    mType = mcSend;
    if (!addressValid)
        mError->print(Util::ErrorBase::WARN, "init: refused address <%s>: not a dotted IPv4 address",
                      SocketUtil::escapeBytes(addressText.data(), addressText.size(), 64).c_str());
}

bool PortMultiCastSend::open()
{
    if (!hasValidAddress()) {
        mError->print(Util::ErrorBase::WARN, "open: refused: the port has no valid address");
        return false;
    }
    if (mId < 0 || mId > 65535) {
        mError->print(Util::ErrorBase::WARN, "open: refused: invalid port number <%d>", mId);
        return false;
    }
    if (mDescriptor >= 0)
        close();

    // The new socket is only handed to the port once it is fully set up; every
    // failure below closes it again.
    SocketUtil::FdGuard sd(socket(AF_INET, SOCK_DGRAM, 0));
    const int socketError = errno; // the debug report below may change errno
    mError->print(Util::ErrorBase::DBG, "PortMultiCastSend:open() sd=%d", sd.get());
    if (sd.get() < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not open send socket <reason: %s>",
                      strerror(socketError));
        return false;
    }
    std::memset(&mMcGroup, 0, sizeof(mMcGroup));
    mMcGroup.sin_family = AF_INET;
    mMcGroup.sin_port = htons(static_cast<uint16_t>(mId));
    mMcGroup.sin_addr.s_addr = static_cast<in_addr_t>(mAddress);

    if (!SocketUtil::setIntOption(sd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, mLoop ? 1 : 0)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set socket to loopback <reason: %s>",
                      strerror(errno));
        return false;
    }
    if (!SocketUtil::setIntOption(sd.get(), IPPROTO_IP, IP_MULTICAST_TTL, mTTL)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set ttl of socket <reason: %s>",
                      strerror(errno));
        return false;
    }
    if (!SocketUtil::setIntOption(sd.get(), SOL_SOCKET, SO_REUSEADDR, 1)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set address to reuse");
        return false;
    }
    mDescriptor = sd.release();
    return true;
}

bool PortMultiCastSend::write(void* msg, size_t size, short)
{
    const ssize_t sent = sendto(mDescriptor, msg, size, 0,
                                reinterpret_cast<const struct sockaddr*>(&mMcGroup), sizeof(mMcGroup));
    mNoBytes = sent > INT_MAX ? INT_MAX : static_cast<int>(sent);
    return sent > 0;
}

} // namespace Com
