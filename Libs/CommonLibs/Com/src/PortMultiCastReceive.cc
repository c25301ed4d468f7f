#include "PortMultiCastReceive.hh"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

#include "Error.hh"
#include "SocketUtil.hh"

namespace Com {

namespace {
// Largest datagram one read takes.
constexpr size_t kMaxDatagram = 65536;
// Longest escaped text handed to a debug report of received bytes: more than a
// report line holds, so that the reporter's own truncation (with its notice)
// applies to long datagrams while the escaping work stays bounded.
constexpr size_t kReportChars = 4096;
} // namespace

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
    mError->setFacility("PortMultiCastReceive");
    mType = mcReceive;
    if (!addressValid)
        mError->print(Util::ErrorBase::WARN, "init: refused address <%s>: not a dotted IPv4 address",
                      SocketUtil::escapeBytes(addressText.data(), addressText.size(), 64).c_str());
}

bool PortMultiCastReceive::open()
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

    mDescriptor = socket(AF_INET, SOCK_DGRAM, 0);
    const int socketError = errno; // the debug report below may change errno
    mError->print(Util::ErrorBase::DBG, "PortMultiCastReceive::open: sd=%d", mDescriptor);
    if (mDescriptor < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not open receive socket <reason: %s>",
                      strerror(socketError));
        mDescriptor = -1;
        return false;
    }
    std::memset(&mMcGroup, 0, sizeof(mMcGroup));
    mMcGroup.sin_family = AF_INET;
    mMcGroup.sin_port = htons(static_cast<uint16_t>(mId));
    mMcGroup.sin_addr.s_addr = htonl(INADDR_ANY);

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
    if (!SocketUtil::setIntOption(mDescriptor, SOL_SOCKET, SO_REUSEADDR, 1)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set address to reuse");
        close();
        return false;
    }
    if (bind(mDescriptor, reinterpret_cast<const struct sockaddr*>(&mMcGroup), sizeof(mMcGroup)) < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not bind socket <reason: %s>", strerror(errno));
        close();
        return false;
    }
    if (!mBlockRcv && !SocketUtil::setNonBlocking(mDescriptor, true)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not make socket non-blocking <reason: %s>",
                      strerror(errno));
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
    void* block = std::malloc(kMaxDatagram);
    if (!block) {
        mError->print(Util::ErrorBase::FATAL, "read: could not allocate memory!");
        return false;
    }
    struct sockaddr_in sender;
    std::memset(&sender, 0, sizeof(sender));
    socklen_t senderLen = sizeof(sender);
    const ssize_t count = recvfrom(mDescriptor, block, kMaxDatagram, 0,
                                   reinterpret_cast<struct sockaddr*>(&sender), &senderLen);
    mNoBytes = static_cast<int>(count);
    mError->print(Util::ErrorBase::DBG, "read: received %d bytes", mNoBytes);
    if (count >= 0)
        mMcGroup = sender;
    if (count < 1) {
        std::free(block);
        return false;
    }
    if (void* exact = std::realloc(block, static_cast<size_t>(count)))
        block = exact;
    // Two debug reports of the bytes: the received datagram, then the block handed
    // out. Both show the same bytes, since the datagram was received in place.
    if (mError->getLevel() >= Util::ErrorBase::DBG) {
        const std::string text = SocketUtil::escapeBytes(block, static_cast<size_t>(count), kReportChars);
        mError->print(Util::ErrorBase::DBG, "read: raw message = <%s>", text.c_str());
        mError->print(Util::ErrorBase::DBG, "read: tgt = <%s>", text.c_str());
    }
    tgt = block;
    return true;
}

} // namespace Com
