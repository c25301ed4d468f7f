/*
 * Sends datagrams to one fixed target. open() ties the socket to the stored address and port, so
 * write() needs no destination and must follow a successful open(). Each write() hands over one
 * datagram and leaves the byte count in mNoBytes.
 */
#include "PortUDPSend.hh"

#include <climits>
#include <netinet/in.h>
#include <sys/socket.h>

#include "DatagramSocket.hh"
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
    DatagramSocket::nameReporter(*mError, "PortUDPSend", addressValid, addressText);
    mType = udpSend;
}

bool PortUDPSend::open()
{
    if (!DatagramSocket::mayOpen(*mError, hasValidAddress(), mId))
        return false;
    if (mDescriptor >= 0)
        PortBase::close();

    // The new socket is only handed to the port once it is fully set up; every
    // failure below closes it again.
    SocketUtil::FdGuard sd(
        DatagramSocket::create(*mError, "openSend: sd=", "open: could not open send socket", false));
    if (sd.get() < 0)
        return false;
    // Must precede connect(): Linux refuses to connect a datagram socket to a broadcast address
    // without this option.
    if (mBroadcast && !SocketUtil::setIntOption(sd.get(), SOL_SOCKET, SO_BROADCAST, 1)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set socket to broadcast");
        return false;
    }
    if (!DatagramSocket::allowReuse(*mError, sd.get()))
        return false;
    const sockaddr_in target = DatagramSocket::address(mId, mAddress);
    // For UDP this sends nothing and only fixes the peer, so success does not show that anyone is
    // listening.
    if (connect(sd.get(), reinterpret_cast<const struct sockaddr*>(&target), sizeof(target)) < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not connect socket");
        return false;
    }
    mDescriptor = sd.release();
    return true;
}

// On an error mNoBytes becomes -1. An empty message also returns false, since only a positive
// count is a success.
bool PortUDPSend::write(void* msg, size_t size, short)
{
    const ssize_t sent = send(mDescriptor, msg, size, 0);
    // Keeps a count beyond the int range from turning into a wrong, possibly negative, number.
    mNoBytes = sent > INT_MAX ? INT_MAX : static_cast<int>(sent);
    return sent > 0;
}

} // namespace Com
