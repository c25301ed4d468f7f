/*
 * Connects a stream socket to one IPv4 server and keeps the outcome in mDescriptor and mConnected.
 * The constructors only store address and settings; open() makes the connection, either waiting
 * inside connect() when mBlockRcv is set or giving a non-blocking attempt a limited time. A failed
 * open() leaves mDescriptor at -1 and mConnected false, so it can be called again. disconnect()
 * closes the port, discards buffered stream data and raises mReconnect.
 */
#include "PortTCPClient.hh"

#include "Error.hh"
#include "SocketUtil.hh"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Com {

PortTCPClient::PortTCPClient(std::string address, int port, bool blockSend, bool blockRcv)
{
    bool valid = setAddress(address);
    init(port, blockSend, blockRcv);
    // The warning comes after init() so that it is printed under the facility name set there.
    // Construction still completes; it is open() that refuses a port without a valid address.
    if (!valid)
        mError->print(Util::ErrorBase::WARN, "PortTCPClient::PortTCPClient: not a dotted IPv4 address <%s>",
                      address.c_str());
}

PortTCPClient::PortTCPClient(unsigned long address, int port, bool blockSend, bool blockRcv)
{
    setAddress(address);
    init(port, blockSend, blockRcv);
}

bool PortTCPClient::init(int port, bool blockSend, bool blockRcv)
{
    mError->setFacility("PortTCPClient");
    mTimeout = 1;
    mBlockSend = blockSend;
    mBlockRcv = blockRcv;
    mId = port;
    mType = tcpClient;
    return true;
}

bool PortTCPClient::open()
{
    mConnected = false;
    mError->print(Util::ErrorBase::DBG, "PortTCPClient::open: called");
    if (!mAddressValid) {
        mError->print(Util::ErrorBase::FATAL, "PortTCPClient::open: no valid address for port #%d", mId);
        return false;
    }
    // A descriptor left from an earlier connection is not leaked by re-opening.
    SocketUtil::closeFd(mDescriptor);
    mDescriptor = socket(AF_INET, SOCK_STREAM, 0);
    if (mDescriptor < 0) {
        mDescriptor = -1;
        mError->print(Util::ErrorBase::FATAL, "open: could not create socket");
        return false;
    }
    // Common exit for failures once the socket exists. Resetting mDescriptor to -1 matters because
    // the next open() closes whatever number is stored, which by then could belong to another
    // connection.
    auto fail = [this](const char* text) {
        if (text)
            mError->print(Util::ErrorBase::FATAL, "%s", text);
        SocketUtil::closeFd(mDescriptor);
        mDescriptor = -1;
        return false;
    };

    SocketUtil::setIntOption(mDescriptor, IPPROTO_TCP, TCP_NODELAY, 1);
    // A server that vanishes without closing is found lost, and the port re-connects.
    SocketUtil::enableKeepAlive(mDescriptor);
    if (!SocketUtil::setIntOption(mDescriptor, SOL_SOCKET, SO_REUSEADDR, 1))
        return fail("PortTCPClient::open: could not set socket to reuse of address");

    struct sockaddr_in target;
    std::memset(&target, 0, sizeof(target));
    target.sin_family = AF_INET;
    // Copied unchanged, so mAddress must already be in network byte order; only the port is
    // converted.
    target.sin_addr.s_addr = static_cast<in_addr_t>(mAddress);
    target.sin_port = htons(static_cast<uint16_t>(mId));
    const struct sockaddr* addr = reinterpret_cast<const struct sockaddr*>(&target);

    if (mBlockRcv) {
        int res;
        do {
            res = connect(mDescriptor, addr, sizeof(target));
        } while (res < 0 && errno == EINTR);
        if (res < 0)
            return fail("PortTCPClient::open: could not connect socket");
        mConnected = true;
        return true;
    }

    if (!SocketUtil::setNonBlocking(mDescriptor, true))
        return fail("open: socket is busy");
    // EINPROGRESS is the normal answer of a non-blocking connect(), so the attempt is still alive
    // then.
    if (connect(mDescriptor, addr, sizeof(target)) < 0 && errno != EINPROGRESS)
        return fail("open: socket is busy");
    if (getNoReadyWrite(100000, mDescriptor) <= 0)
        return fail("PortTCPClient::open: select failed");
    int pending = 0;
    socklen_t len = sizeof(pending);
    // A socket also becomes writable when the attempt was refused, so only SO_ERROR tells success
    // from failure. A refusal returns false without a message.
    if (getsockopt(mDescriptor, SOL_SOCKET, SO_ERROR, &pending, &len) < 0 || pending != 0)
        return fail(nullptr);
    mConnected = true;
    return true;
}

void PortTCPClient::disconnect()
{
    close();
    mReconnect = true;
    dropStreamBuffers();
    mError->print(Util::ErrorBase::WARN,
                  "PortTCPClient::disconnect: disconnecting port #%d, auto-reconnect = %s", mId, "true");
}

} // namespace Com
