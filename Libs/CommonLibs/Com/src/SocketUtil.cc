#include "SocketUtil.hh"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace Com {
namespace SocketUtil {

int waitReady(int fd, int usec, bool forWrite)
{
    // ppoll() skips negative descriptors, so without this check a closed port would look like a
    // plain timeout.
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (usec < 0)
        usec = 0;
    struct pollfd pfd;
    pfd.fd = fd;
    pfd.events = forWrite ? POLLOUT : POLLIN;
    pfd.revents = 0;
    struct timespec ts;
    // Splits microseconds into seconds and nanoseconds: 1500000 becomes 1 s and 500000000 ns.
    ts.tv_sec = usec / 1000000;
    ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000L;
    int res = ppoll(&pfd, 1, &ts, nullptr);
    if (res <= 0)
        return res;
    // ppoll() counts an invalid descriptor as an event, not as a failure, so it is turned into an
    // error here.
    if (pfd.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    // Error and hang-up count as ready, so that the caller goes on to read or write and learns the
    // cause there.
    const short ready = forWrite ? (POLLOUT | POLLERR | POLLHUP) : (POLLIN | POLLERR | POLLHUP);
    return (pfd.revents & ready) ? 1 : 0;
}

bool setNonBlocking(int fd, bool enable)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    // Only the one bit changes; the other status flags read above are kept.
    flags = enable ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

bool setIntOption(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

// Stops at the first option that fails. A silent peer is given up after about the idle time plus
// interval times count.
bool enableKeepAlive(int fd)
{
    return setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) &&
           setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdle) &&
           setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveInterval) &&
           setIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveCount);
}

bool parseIPv4(const std::string& text, uint32_t& netOrder)
{
    // inet_pton accepts exactly four decimal parts of 0..255 (no shortened,
    // octal or hexadecimal forms), unlike inet_addr, which would turn garbage
    // into 255.255.255.255.
    if (text.empty() || text.size() > 15 || text.find('\0') != std::string::npos)
        return false;
    struct in_addr addr;
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return false;
    netOrder = addr.s_addr;
    return true;
}

// Finds the named interface in the system's list and asks for the address that request selects,
// such as the broadcast address. Returns false for an unknown name or one without an IPv4 entry.
bool ifaceAddress(const char* ifName, unsigned long request, const char* requestText, uint32_t& netOrder)
{
    int sd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sd < 0) {
        perror("Opening SOCK_DGRAM");
        return false;
    }
    FdGuard guard(sd);

    const size_t listSize = 40960;
    std::vector<char> list(listSize);
    struct ifconf ifc;
    std::memset(&ifc, 0, sizeof(ifc));
    ifc.ifc_len = static_cast<int>(listSize);
    ifc.ifc_buf = list.data();
    if (ioctl(sd, SIOCGIFCONF, &ifc) < 0) {
        perror("ioctl SIOCGIFCONF");
        return false;
    }
    if (!ifName || ifc.ifc_len <= 0)
        return false;
    // A name must leave room for its terminator within IFNAMSIZ; the bounded length avoids reading
    // far into an unterminated one.
    size_t nameLen = strnlen(ifName, IFNAMSIZ);
    if (nameLen == 0 || nameLen >= IFNAMSIZ)
        return false;

    const size_t count = static_cast<size_t>(ifc.ifc_len) / sizeof(struct ifreq);
    const struct ifreq* entries = reinterpret_cast<const struct ifreq*>(list.data());
    for (size_t i = 0; i < count; ++i) {
        const struct ifreq& entry = entries[i];
        if (entry.ifr_addr.sa_family != AF_INET)
            continue;
        if (strncmp(entry.ifr_name, ifName, IFNAMSIZ) != 0)
            continue;
        struct ifreq req;
        std::memset(&req, 0, sizeof(req));
        std::memcpy(req.ifr_name, entry.ifr_name, IFNAMSIZ);
        req.ifr_name[IFNAMSIZ - 1] = '\0';
        if (ioctl(sd, request, &req) < 0) {
            perror(requestText);
            return false;
        }
        struct sockaddr_in sin;
        // The address members of ifreq share one union, so ifr_addr holds the answer whichever
        // address was requested.
        std::memcpy(&sin, &req.ifr_addr, sizeof(sin));
        netOrder = sin.sin_addr.s_addr;
        return true;
    }
    return false;
}

std::string escapeBytes(const void* data, size_t size, size_t maxChars)
{
    std::string out;
    if (!data)
        return out;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        // The limit is tested before each byte, so the last escape and the dots may exceed it:
        // with maxChars 3, the bytes a, b, 0x01, c give ab, then a four-character escape, then the
        // dots.
        if (out.size() >= maxChars) {
            out += "...";
            break;
        }
        unsigned char c = p[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                // Enough for backslash, x, two digits and the terminator.
                char hex[8];
                snprintf(hex, sizeof(hex), "\\x%02X", static_cast<unsigned int>(c));
                out += hex;
            }
        }
    }
    return out;
}

// Waits for the whole set but answers only for target. With fds {3, 5} and target 3, data on 5
// ends the wait early and the result is 0.
int waitSetReadable(const std::vector<int>& fds, int usec, int target)
{
    if (usec < 0)
        usec = 0;
    std::vector<struct pollfd> pfds(fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
        pfds[i].fd = fds[i];
        pfds[i].events = POLLIN;
        pfds[i].revents = 0;
    }
    struct timespec ts;
    ts.tv_sec = usec / 1000000;
    ts.tv_nsec = static_cast<long>(usec % 1000000) * 1000L;
    int res = ppoll(pfds.data(), pfds.size(), &ts, nullptr);
    if (res <= 0)
        return res;
    for (const struct pollfd& p : pfds) {
        if (p.fd == target)
            return (p.revents & (POLLIN | POLLERR | POLLHUP)) ? 1 : 0;
    }
    return 0;
}

bool peerClosed(int fd)
{
    if (fd < 0)
        return true;
    pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (poll(&p, 1, 0) != 1)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP))
        return true;
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Accepts -1 as no descriptor, so callers need no check of their own.
void closeFd(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace SocketUtil
} // namespace Com
