#include "PortUDP.hh"

#include <arpa/inet.h>
#include <cstdint>
#include <sys/ioctl.h>

#include "Error.hh"
#include "SocketUtil.hh"

namespace Com {

PortUDP::PortUDP() : mError(new Util::Error("PortUDP", Util::ErrorBase::NOTICE)), mLoopback(false) {}

PortUDP::~PortUDP()
{
    // The datagram ports own their socket: closing it here keeps a discarded port
    // from leaking its descriptor.
    PortBase::close();
    delete mError;
}

unsigned long PortUDP::getBcastAddrOnIface(const char* ifName)
{
    uint32_t netOrder = 0;
    if (!SocketUtil::ifaceAddress(ifName, SIOCGIFBRDADDR, "ioctl SIOCGIFBRDADDR", netOrder))
        return 0;
    return ntohl(netOrder);
}

} // namespace Com
