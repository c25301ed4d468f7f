/*
 * Holds the state that the port classes share, such as address, id, descriptor, type and flags,
 * and gives the port operations defaults that fail or do nothing until a derived class overrides
 * them. The address is kept in network byte order and converted in the numeric setter and getter.
 * A descriptor of -1 means closed; derived classes set it in open(), and close() returns to that
 * state. The rest looks up addresses of hosts and network interfaces.
 */
#include "PortBase.hh"

#include "DatagramSocket.hh"

#include "SocketUtil.hh"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Com {

// The address counts as valid from the start although it is still 0; only a text that cannot be
// parsed clears the flag. The new-partner flag starts set, so the first hasNewPartner() call
// reports true.
PortBase::PortBase()
    : mRefCount(0), mAddress(0), mId(0), mDescriptor(-1), mNoBytes(0), mType(tcp), mConnected(false),
      mProtocol(protoVadoza), mBlockSend(false), mBlockRcv(false), mIsClone(false), mMustClone(false),
      mLoopback(false), mBroadcast(true), mAlwaysSend(true), mDisabled(false), mNewPartner(true),
      mRemovedDescriptor(-1), mAddressValid(true)
{
}

PortBase::~PortBase() = default;

bool PortBase::open()
{
    return false;
}

bool PortBase::close()
{
    // Descriptor 0 is never closed here: a port that was never opened may hold 0.
    if (mDescriptor > 0) {
        // Must come before the close: the system may give the same number to the next socket,
        // which would then inherit the noted sender of this one.
        DatagramSocket::forgetSource(mDescriptor);
        ::close(mDescriptor);
    }
    mDescriptor = -1;
    mConnected = false;
    return true;
}

void PortBase::disconnect() {}

bool PortBase::write(void*, size_t, short)
{
    return false;
}

bool PortBase::read(void*&)
{
    return false;
}

// Describes the last read and can be negative after a failed one, as in PortMultiCastReceive, so
// callers test for more than 0. PortTCP includes pushed-back bytes in the count when it delivers a
// block.
int PortBase::getTransmitSize() const
{
    return mNoBytes;
}

bool PortBase::pushBack(void*, int)
{
    return false;
}

int PortBase::getPushBackSize() const
{
    return 0;
}

void PortBase::clearPushBack() {}

// Just the two receive-only types are excluded; tcp passes both this test and canReceive().
bool PortBase::canSend() const
{
    return mType != udpReceive && mType != mcReceive;
}

bool PortBase::canReceive() const
{
    return mType != udpSend && mType != mcSend;
}

int PortBase::getId() const
{
    return mId;
}

bool PortBase::checkForClient()
{
    return false;
}

PortBase* PortBase::getClone()
{
    return nullptr;
}

bool PortBase::setRcvBufferSize(unsigned int)
{
    fprintf(stderr, "ComHandler::setRcvBufferSize: not supported by this port! (id = %d)\n", mId);
    return false;
}

bool PortBase::setSendBufferSize(unsigned int)
{
    fprintf(stderr, "ComHandler::setSendBufferSize: not supported by this port! (id = %d)\n", mId);
    return false;
}

bool PortBase::setTimeout(const int&)
{
    fprintf(stderr, "ComHandler::setTimeout: not supported by this port! (id = %d)\n", mId);
    return false;
}

void PortBase::flush() {}

PortBase* PortBase::getParent() const
{
    return nullptr;
}

unsigned int PortBase::getSendFactor() const
{
    return 1;
}

void PortBase::alwaysSend(bool enable)
{
    mAlwaysSend = enable;
}

int PortBase::getDescriptor() const
{
    return mDescriptor;
}

// A descriptor held before is replaced, not closed; closing it is up to the caller.
void PortBase::setDescriptor(int desc)
{
    mDescriptor = desc;
}

PortBase::PortType PortBase::getType() const
{
    return mType;
}

void PortBase::setType(const PortType& type)
{
    mType = type;
}

const PortBase::PortProtocol& PortBase::getProtocol() const
{
    return mProtocol;
}

void PortBase::setProtocol(const PortProtocol& proto)
{
    mProtocol = proto;
}

bool PortBase::isConnected() const
{
    return mConnected;
}

bool PortBase::isClone() const
{
    return mIsClone;
}

bool PortBase::mustClone() const
{
    return mMustClone;
}

void PortBase::setPort(int port)
{
    mId = port;
}

void PortBase::setLoopback(bool enable)
{
    mLoopback = enable;
}

void PortBase::setBroadcast(bool enable)
{
    mBroadcast = enable;
}

void PortBase::disable()
{
    mDisabled = true;
}

bool PortBase::isDisabled() const
{
    return mDisabled;
}

// With reset set, the removed descriptor is reported once and later calls return -1, which stands
// for none.
int PortBase::getRemovedDescriptor(bool reset)
{
    int desc = mRemovedDescriptor;
    if (reset)
        mRemovedDescriptor = -1;
    return desc;
}

bool PortBase::hasNewPartner(bool reset)
{
    bool result = mNewPartner;
    if (reset)
        mNewPartner = false;
    return result;
}

int PortBase::getRefCount() const
{
    return mRefCount;
}

void PortBase::incRefCount()
{
    ++mRefCount;
}

// Only counts: reaching 0 does not close or delete the port, so the holder has to look at
// getRefCount().
void PortBase::decRefCount()
{
    --mRefCount;
}

// A text that cannot be parsed leaves the old address in place but marks the port invalid, which
// PortMultiCastReceive::open() passes on to its check before it creates a socket.
bool PortBase::setAddress(const std::string& address)
{
    uint32_t netOrder = 0;
    if (!SocketUtil::parseIPv4(address, netOrder)) {
        mAddressValid = false;
        return false;
    }
    mAddress = netOrder;
    mAddressValid = true;
    return true;
}

// Expects host byte order: 0x7F000001 is 127.0.0.1. getAddress() returns the same number.
void PortBase::setAddress(unsigned long address)
{
    mAddress = htonl(static_cast<uint32_t>(address));
    mAddressValid = true;
}

unsigned long PortBase::getAddress() const
{
    return ntohl(static_cast<uint32_t>(mAddress));
}

bool PortBase::hasValidAddress() const
{
    return mAddressValid;
}

std::string PortBase::address2string(unsigned long address) const
{
    char text[32];
    snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(address & 0xff),
             static_cast<int>((address >> 8) & 0xff), static_cast<int>((address >> 16) & 0xff),
             static_cast<int>((address >> 24) & 0xff));
    return text;
}

std::string PortBase::address2string() const
{
    return address2string(mAddress);
}

// Returns host byte order, and 0 when the name is null, unknown or not an IPv4 host.
unsigned int PortBase::getHostAddress(const char* name)
{
    struct hostent* host = name ? gethostbyname(name) : nullptr;
    if (!host || host->h_addrtype != AF_INET || host->h_length != 4 || !host->h_addr_list ||
        !host->h_addr_list[0]) {
        perror("Unknown Host");
        return 0;
    }
    uint32_t netOrder = 0;
    // Copied as bytes because the entry is a char pointer with no promised alignment for a 32-bit
    // read.
    std::memcpy(&netOrder, host->h_addr_list[0], sizeof(netOrder));
    return ntohl(netOrder);
}

// Also in host byte order with 0 for failure, so PortMultiCastReceive converts it back with
// htonl() before storing it.
unsigned int PortBase::getAddrOnIface(const char* ifName)
{
    uint32_t netOrder = 0;
    if (!SocketUtil::ifaceAddress(ifName, SIOCGIFADDR, "ioctl SIOCGIFADDR", netOrder))
        return 0;
    return ntohl(netOrder);
}

std::string PortBase::getHwAddrOnIface(const char* ifName)
{
    // The socket is only a handle for the ioctl call; nothing is connected or sent through it. The
    // guard below closes it on each return that follows.
    int sd = socket(AF_INET, SOCK_STREAM, 0);
    if (sd < 0) {
        fprintf(stderr, "PortBase::getHwAddrOnIface: socket error.\n");
        return "invalid";
    }
    SocketUtil::FdGuard guard(sd);
    if (!ifName)
        return "invalid";
    size_t nameLen = strnlen(ifName, IFNAMSIZ);
    // A name that fills IFNAMSIZ leaves no room for the terminating zero. It is refused rather
    // than cut, since a cut name could match another interface.
    if (nameLen == 0 || nameLen >= IFNAMSIZ)
        return "invalid";

    struct if_nameindex* names = if_nameindex();
    if (!names)
        return "invalid";
    bool found = false;
    // The list ends with an entry whose index is 0 and whose name is null.
    for (struct if_nameindex* it = names; it->if_index != 0 && it->if_name; ++it) {
        if (std::strcmp(it->if_name, ifName) == 0) {
            found = true;
            break;
        }
    }
    if_freenameindex(names);
    if (!found)
        return "invalid";

    struct ifreq req;
    // The zeros also terminate the name, which is copied without its own end mark.
    std::memset(&req, 0, sizeof(req));
    std::memcpy(req.ifr_name, ifName, nameLen);
    if (ioctl(sd, SIOCGIFHWADDR, &req) < 0) {
        fprintf(stderr, "PortBase::getHwAddrOnIface: ioctl failed.\n");
        return "invalid";
    }
    // Read as unsigned, because a signed byte such as 0xAB would be sign-extended and print as
    // FFFFFFAB.
    const unsigned char* hw = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
    char text[32];
    snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
    return text;
}

} // namespace Com
