#include "PortMultiCastReceive.hh"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "DatagramSocket.hh"
#include "Error.hh"
#include "SocketUtil.hh"

namespace Com {

PortMultiCastReceive::PortMultiCastReceive(const std::string& iface, const std::string& address, int port,
                                           bool block)
{
    mId = port;
    const bool valid = setAddress(address);
    mBlockRcv = block;
    mOwnAddress = htonl(getAddrOnIface(iface.c_str()));
    init(valid, address);
}

void PortMultiCastReceive::init(bool addressValid, const std::string& addressText)
{
    DatagramSocket::nameReporter(*mError, "PortMultiCastReceive", addressValid, addressText);
    mType = mcReceive;
}

bool PortMultiCastReceive::open()
{
    if (!DatagramSocket::mayOpen(*mError, hasValidAddress(), mId))
        return false;
    if (mDescriptor >= 0)
        close();

    mDescriptor = DatagramSocket::create(
        *mError, "PortMultiCastReceive::open: sd=", "open: could not open receive socket", true);
    if (mDescriptor < 0)
        return false;
    mMcGroup = DatagramSocket::address(mId, htonl(INADDR_ANY));

    // Every failure from here on closes the socket again (close() also leaves the
    // group once it was joined).
    struct in_addr ownAddress;
    ownAddress.s_addr = static_cast<in_addr_t>(mOwnAddress);
    if (setsockopt(mDescriptor, IPPROTO_IP, IP_MULTICAST_IF, &ownAddress, sizeof(ownAddress)) < 0) {
        mError->print(Util::ErrorBase::FATAL,
                      "open: could not set INTERFACE for multicast socket <reason: %s>", strerror(errno));
        close();
        return false;
    }
    if (!DatagramSocket::allowReuse(*mError, mDescriptor)) {
        close();
        return false;
    }
    if (bind(mDescriptor, reinterpret_cast<const struct sockaddr*>(&mMcGroup), sizeof(mMcGroup)) < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not bind socket <reason: %s>", strerror(errno));
        close();
        return false;
    }
    if (!mBlockRcv && !DatagramSocket::makeNonBlocking(*mError, mDescriptor)) {
        close();
        return false;
    }
    mError->print(Util::ErrorBase::DBG, "open: multicast address = %s", address2string().c_str());
    mError->print(Util::ErrorBase::DBG, "open: own address = %s", address2string(mOwnAddress).c_str());

    struct ip_mreq request;
    std::memset(&request, 0, sizeof(request));
    request.imr_multiaddr.s_addr = static_cast<in_addr_t>(mAddress);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(mDescriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set membership <reason: %s>", strerror(errno));
        close();
        return false;
    }
    mHasMembership = true;
    return true;
}

bool PortMultiCastReceive::read(void*& tgt)
{
    tgt = nullptr;
    // The datagram is received straight into a block of the largest size and the
    // block is then cut to the bytes received; only those are reported. The
    // sender's address replaces mMcGroup only when a datagram was taken.
    void* block = DatagramSocket::newReadBlock(*mError);
    if (!block)
        return false;
    struct sockaddr_in sender;
    std::memset(&sender, 0, sizeof(sender));
    socklen_t senderLen = sizeof(sender);
    const ssize_t count = recvfrom(mDescriptor, block, DatagramSocket::kMaxDatagram, 0,
                                   reinterpret_cast<struct sockaddr*>(&sender), &senderLen);
    mNoBytes = static_cast<int>(count);
    mError->print(Util::ErrorBase::DBG, "read: received %d bytes", mNoBytes);
    if (count >= 0) {
        mMcGroup = sender;
        DatagramSocket::noteSource(mDescriptor, sender);
    }
    if (count < 1) {
        std::free(block);
        return false;
    }
    block = DatagramSocket::cutBlock(block, static_cast<size_t>(count));
    // Two debug reports of the bytes: the received datagram, then the block handed
    // out. Both show the same bytes, since the datagram was received in place.
    if (mError->getLevel() >= Util::ErrorBase::DBG) {
        const std::string text =
            SocketUtil::escapeBytes(block, static_cast<size_t>(count), DatagramSocket::kReportChars);
        mError->print(Util::ErrorBase::DBG, "read: raw message = <%s>", text.c_str());
        mError->print(Util::ErrorBase::DBG, "read: tgt = <%s>", text.c_str());
    }
    tgt = block;
    return true;
}

} // namespace Com
