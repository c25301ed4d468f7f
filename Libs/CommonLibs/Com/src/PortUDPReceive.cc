#include "PortUDPReceive.hh"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "DatagramSocket.hh"
#include "Error.hh"
#include "SocketUtil.hh"

namespace Com {

PortUDPReceive::PortUDPReceive(const std::string& address, int port, bool loopback)
{
    mId = port;
    mLoopback = loopback;
    const bool valid = setAddress(address);
    init(valid, address);
}

PortUDPReceive::PortUDPReceive(unsigned long address, int port, bool loopback)
{
    mId = port;
    mLoopback = loopback;
    setAddress(address);
    // There is no text to parse here, so nothing is reported as invalid; open() still checks
    // hasValidAddress().
    init(true, std::string());
}

void PortUDPReceive::init(bool addressValid, const std::string& addressText)
{
    DatagramSocket::nameReporter(*mError, "PortUDPReceive", addressValid, addressText);
    mType = udpReceive;
}

bool PortUDPReceive::open()
{
    if (!DatagramSocket::mayOpen(*mError, hasValidAddress(), mId))
        return false;
    if (mDescriptor >= 0)
        PortBase::close();

    // Held by a guard until all steps have succeeded, so a failure below closes it and mDescriptor
    // never names a half-prepared socket.
    SocketUtil::FdGuard sd(
        DatagramSocket::create(*mError, "open: mDescriptor=", "open: could not open socket", false));
    if (sd.get() < 0)
        return false;
    // Has to come before bind(), which is where address reuse takes effect.
    if (!DatagramSocket::allowReuse(*mError, sd.get()))
        return false;
    const sockaddr_in local = DatagramSocket::address(mId, mAddress);
    if (bind(sd.get(), reinterpret_cast<const struct sockaddr*>(&local), sizeof(local)) < 0) {
        // Printing may change errno, so the reason from bind() is saved and restored for perror().
        const int reason = errno;
        mError->print(Util::ErrorBase::FATAL, "open: could not bind socket");
        errno = reason;
        perror("reason: ");
        return false;
    }
    if (!DatagramSocket::makeNonBlocking(*mError, sd.get()))
        return false;
    mDescriptor = sd.release();
    return true;
}

bool PortUDPReceive::read(void*& tgt)
{
    tgt = nullptr;
    // The datagram is received straight into a block of the largest size and the
    // block is then cut to the bytes received; only those are reported.
    void* block = DatagramSocket::newReadBlock(*mError);
    if (!block)
        return false;
    sockaddr_in sender;
    std::memset(&sender, 0, sizeof(sender));
    socklen_t senderLen = sizeof(sender);
    const ssize_t count = recvfrom(mDescriptor, block, DatagramSocket::kMaxDatagram, MSG_DONTWAIT,
                                   reinterpret_cast<struct sockaddr*>(&sender), &senderLen);
    mNoBytes = static_cast<int>(count);
    if (count >= 0)
        DatagramSocket::noteSource(mDescriptor, sender);
    mError->print(Util::ErrorBase::DBG, "read: port %d, received %d bytes", mId, mNoBytes);
    if (count < 1) {
        std::free(block);
        return false;
    }
    block = DatagramSocket::cutBlock(block, static_cast<size_t>(count));
    if (mError->getLevel() >= Util::ErrorBase::DBG)
        mError->print(
            Util::ErrorBase::DBG, "read: raw message = <%s>",
            SocketUtil::escapeBytes(block, static_cast<size_t>(count), DatagramSocket::kReportChars).c_str());
    tgt = block;
    return true;
}

} // namespace Com
