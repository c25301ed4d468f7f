/*
 * Sends datagrams to one multicast group. The constructor stores the settings, open() turns them
 * into a configured socket and a destination in mMcGroup, and write() sends each message there.
 * Changes to address, port, loopback or TTL take effect only at the next open().
 */
#include "PortMultiCastSend.hh"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "DatagramSocket.hh"
#include "Error.hh"
#include "SocketUtil.hh"

namespace Com {

PortMultiCastSend::PortMultiCastSend(const std::string& iface, const std::string& address, int port,
                                     bool loop, int ttl)
{
    mId = port;
    const bool valid = setAddress(address);
    mLoop = loop;
    // The TTL field of an IP packet is one byte, so the value is clamped: -5 becomes 0 and 300
    // becomes 255.
    mTTL = ttl < 0 ? 0 : (ttl > 255 ? 255 : ttl);
    mOwnAddress = htonl(getAddrOnIface(iface.c_str()));
    init(valid, address);
}

void PortMultiCastSend::init(bool addressValid, const std::string& addressText)
{
    DatagramSocket::nameReporter(*mError, "PortMultiCastSend", addressValid, addressText);
    mType = mcSend;
}

bool PortMultiCastSend::open()
{
    // This check precedes the close below, so a refused open leaves an already open socket in use.
    if (!DatagramSocket::mayOpen(*mError, hasValidAddress(), mId))
        return false;
    if (mDescriptor >= 0)
        close();

    // The new socket is only handed to the port once it is fully set up; every
    // failure below closes it again.
    SocketUtil::FdGuard sd(DatagramSocket::create(
        *mError, "PortMultiCastSend:open() sd=", "open: could not open send socket", true));
    if (sd.get() < 0)
        return false;
    mMcGroup = DatagramSocket::address(mId, mAddress);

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
    if (!DatagramSocket::allowReuse(*mError, sd.get()))
        return false;
    // release() ends the guard's hold on the descriptor; otherwise the socket would be closed on
    // return.
    mDescriptor = sd.release();
    return true;
}

bool PortMultiCastSend::write(void* msg, size_t size, short)
{
    const ssize_t sent = sendto(mDescriptor, msg, size, 0,
                                reinterpret_cast<const struct sockaddr*>(&mMcGroup), sizeof(mMcGroup));
    // A failed send stores -1 here. An empty datagram that goes out gives 0, which the return
    // value also reports as false.
    mNoBytes = sent > INT_MAX ? INT_MAX : static_cast<int>(sent);
    return sent > 0;
}

} // namespace Com
