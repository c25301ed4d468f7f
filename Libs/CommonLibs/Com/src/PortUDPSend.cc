#include "PortUDPSend.hh"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Error.hh"
#include "SocketUtil.hh"

namespace Com {

PortUDPSend::PortUDPSend(const std::string& address, int port)
{
    mId = port;
    const bool valid = setAddress(address);
    init(valid, address);
}

PortUDPSend::PortUDPSend(unsigned long address, int port)
{
    mId = port;
    setAddress(address);
    init(true, std::string());
}

void PortUDPSend::init(bool addressValid, const std::string& addressText)
{
    mError->setFacility("PortUDPSend");
    mType = udpSend;
    if (!addressValid)
        mError->print(Util::ErrorBase::WARN, "init: refused address <%s>: not a dotted IPv4 address",
                      SocketUtil::escapeBytes(addressText.data(), addressText.size(), 64).c_str());
}

bool PortUDPSend::open()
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
        PortBase::close();

    // The new socket is only handed to the port once it is fully set up; every
    // failure below closes it again.
    SocketUtil::FdGuard sd(socket(AF_INET, SOCK_DGRAM, 0));
    mError->print(Util::ErrorBase::DBG, "openSend: sd=%d", sd.get());
    if (sd.get() < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not open send socket");
        return false;
    }
    if (mBroadcast && !SocketUtil::setIntOption(sd.get(), SOL_SOCKET, SO_BROADCAST, 1)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set socket to broadcast");
        return false;
    }
    if (!SocketUtil::setIntOption(sd.get(), SOL_SOCKET, SO_REUSEADDR, 1)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set address to reuse");
        return false;
    }
    struct sockaddr_in target;
    std::memset(&target, 0, sizeof(target));
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(mId));
    target.sin_addr.s_addr = static_cast<in_addr_t>(mAddress);
    if (connect(sd.get(), reinterpret_cast<const struct sockaddr*>(&target), sizeof(target)) < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not connect socket");
        return false;
    }
    mDescriptor = sd.release();
    return true;
}

bool PortUDPSend::write(void* msg, size_t size, short)
{
    const ssize_t sent = send(mDescriptor, msg, size, 0);
    mNoBytes = sent > INT_MAX ? INT_MAX : static_cast<int>(sent);
    return sent > 0;
}

} // namespace Com
