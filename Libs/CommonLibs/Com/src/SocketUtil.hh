#pragma once
// Socket mechanisms shared by every port of this folder (TCP stream, server and
// client, UDP and multicast): the readiness wait, the non-blocking switch, socket
// options, strict IPv4 text conversion, the interface-list walk and a readable
// escape of received bytes for debug reports. Internal; not installed. Every port
// uses these instead of its own copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Com {
namespace SocketUtil {

/// Waits at most `usec` microseconds (negative counts as 0) until `fd` is ready
/// for reading (`forWrite` false) or writing. Works for every descriptor value.
/// Returns 1 when ready (an error or hang-up condition counts as ready, so that
/// the next socket call reports it), 0 on time-out, -1 on failure with errno set
/// (EBADF for a descriptor that is not open, EINTR when a signal interrupted).
int waitReady(int fd, int usec, bool forWrite);

/// Waits at most `usec` microseconds until one of `fds` is readable (any
/// descriptor values). Returns 1 when `target` is reported readable, 0 when it
/// is not (time-out, or only other descriptors are ready), -1 when the wait
/// failed (errno set; EINTR when a signal interrupted).
int waitSetReadable(const std::vector<int>& fds, int usec, int target);

/// Switches O_NONBLOCK on or off; false when fcntl fails.
bool setNonBlocking(int fd, bool enable);

/// setsockopt with an int value; false when it fails.
bool setIntOption(int fd, int level, int name, int value);

/// Seconds of silence on a TCP connection before the system probes its peer, seconds
/// between probes, and unanswered probes after which the connection counts as lost.
constexpr int kKeepAliveIdle = 2;
constexpr int kKeepAliveInterval = 1;
constexpr int kKeepAliveCount = 3;

/// Switches on keep-alive probes for a TCP connection (kKeepAlive*): a peer that
/// vanished without closing (its host cut off or gone) is found within about five
/// seconds of silence, and a peer that answers a probe with a reset at once, so
/// that the connection's port sees it lost instead of waiting for it for ever.
/// False when an option cannot be set.
bool enableKeepAlive(int fd);

/// True when the peer of the stream socket `fd` has closed its end or the
/// connection failed (looked at without waiting and without taking bytes).
bool peerClosed(int fd);

/// Converts strict dotted-decimal IPv4 text ("a.b.c.d", each 0..255) into a
/// network-order address. Anything else (names, shortened or hexadecimal
/// forms, empty text) returns false and leaves `netOrder` untouched.
bool parseIPv4(const std::string& text, uint32_t& netOrder);

/// Looks up an IPv4 interface by name in the system's interface list and asks
/// it with `request` (SIOCGIFADDR, SIOCGIFBRDADDR, ...) for an address, stored
/// in network order. Failures are reported through perror with "Opening
/// SOCK_DGRAM", "ioctl SIOCGIFCONF" and `requestText`; an unknown, empty, null
/// or over-long (IFNAMSIZ) name returns false quietly. The socket and the list
/// are released on every path.
bool ifaceAddress(const char* ifName, unsigned long request, const char* requestText, uint32_t& netOrder);

/// Readable form of received bytes for debug reports: printable ASCII as it is,
/// backslash as "\\", common controls as "\n", "\r", "\t", "\0", every other
/// byte as "\xHH". Reads exactly `size` bytes; output beyond `maxChars`
/// characters is cut and ends in "...".
std::string escapeBytes(const void* data, size_t size, size_t maxChars = 1500);

/// Closes a descriptor that owns nothing else; -1 and below are ignored.
void closeFd(int fd);

/// Owns one descriptor and closes it when it goes, unless released.
class FdGuard
{
public:
    explicit FdGuard(int fd) : mFd(fd) {}
    ~FdGuard() { closeFd(mFd); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return mFd; }
    int release()
    {
        int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

} // namespace SocketUtil
} // namespace Com
