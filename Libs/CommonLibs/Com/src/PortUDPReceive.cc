#include "PortUDPReceive.hh"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Error.hh"
#include "SocketUtil.hh"

namespace Com {

namespace {
// Largest datagram one read takes.
constexpr size_t kMaxDatagram = 65536;
// Longest escaped text handed to the debug report of received bytes: more than a
// report line holds, so that the reporter's own truncation (with its notice)
// applies to long datagrams while the escaping work stays bounded.
constexpr size_t kReportChars = 4096;
} // namespace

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
    init(true, std::string());
}

void PortUDPReceive::init(bool addressValid, const std::string& addressText)
{
    mError->setFacility("PortUDPReceive");
    mType = udpReceive;
    if (!addressValid)
        mError->print(Util::ErrorBase::WARN, "init: refused address <%s>: not a dotted IPv4 address",
                      SocketUtil::escapeBytes(addressText.data(), addressText.size(), 64).c_str());
}

bool PortUDPReceive::open()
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

    SocketUtil::FdGuard sd(socket(AF_INET, SOCK_DGRAM, 0));
    mError->print(Util::ErrorBase::DBG, "open: mDescriptor=%d", sd.get());
    if (sd.get() < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not open socket");
        return false;
    }
    if (!SocketUtil::setIntOption(sd.get(), SOL_SOCKET, SO_REUSEADDR, 1)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set address to reuse");
        return false;
    }
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(mId));
    local.sin_addr.s_addr = static_cast<in_addr_t>(mAddress);
    if (bind(sd.get(), reinterpret_cast<const struct sockaddr*>(&local), sizeof(local)) < 0) {
        const int reason = errno;
        mError->print(Util::ErrorBase::FATAL, "open: could not bind socket");
        errno = reason;
        perror("reason: ");
        return false;
    }
    if (!SocketUtil::setNonBlocking(sd.get(), true)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not make socket non-blocking <reason: %s>",
                      strerror(errno));
        return false;
    }
    mDescriptor = sd.release();
    return true;
}

bool PortUDPReceive::read(void*& tgt)
{
    tgt = nullptr;
    // The datagram is received straight into a block of the largest size and the
    // block is then cut to the bytes received; only those are reported.
    void* block = std::malloc(kMaxDatagram);
    if (!block) {
        mError->print(Util::ErrorBase::FATAL, "read: could not allocate memory!");
        return false;
    }
    const ssize_t count = recv(mDescriptor, block, kMaxDatagram, MSG_DONTWAIT);
    mNoBytes = static_cast<int>(count);
    mError->print(Util::ErrorBase::DBG, "read: port %d, received %d bytes", mId, mNoBytes);
    if (count < 1) {
        std::free(block);
        return false;
    }
    if (void* exact = std::realloc(block, static_cast<size_t>(count)))
        block = exact;
    if (mError->getLevel() >= Util::ErrorBase::DBG)
        mError->print(Util::ErrorBase::DBG, "read: raw message = <%s>",
                      SocketUtil::escapeBytes(block, static_cast<size_t>(count), kReportChars).c_str());
    tgt = block;
    return true;
}

} // namespace Com
