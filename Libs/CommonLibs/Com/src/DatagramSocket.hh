#pragma once
// Steps that the four datagram ports (UDP send and receive, multicast send and
// receive) share when they are made and opened: naming the reporter and warning
// about a refused address, the checks before a socket is made, creating the
// socket, address reuse, the non-blocking switch and the IPv4 socket address;
// and the block a receiving port reads a datagram into. Where the ports' report
// texts differ, each passes its own; the reports keep their wording, level and
// order. Internal; not installed.

#include <cstddef>
#include <netinet/in.h>
#include <string>

namespace Util {
class Error;
}

namespace Com {
namespace DatagramSocket {

/// Largest datagram one read takes.
constexpr size_t kMaxDatagram = 65536;

/// Longest escaped text handed to a debug report of received bytes: more than a
/// report line holds, so that the reporter's own truncation (with its notice)
/// applies to long datagrams while the escaping work stays bounded.
constexpr size_t kReportChars = 4096;

/// Sets the reporter's facility to `facility` (the port class) and, when the
/// address text given to the constructor was refused, warns with that text.
void nameReporter(Util::Error& error, const char* facility, bool addressValid,
                  const std::string& addressText);

/// The checks before a socket is made: a valid address and a port number in
/// 0..65535. Reports a refusal as a warning and returns false then.
bool mayOpen(Util::Error& error, bool addressValid, int port);

/// Creates an IPv4 datagram socket and reports its descriptor at debug level as
/// `debugPrefix` followed by the number. On failure reports `fatalText` as FATAL,
/// followed by " <reason: ...>" with the error of the socket call when
/// `withReason`, and returns -1. The caller owns the descriptor.
int create(Util::Error& error, const char* debugPrefix, const char* fatalText, bool withReason);

/// Sets SO_REUSEADDR. Reports a failure as FATAL and returns false then.
bool allowReuse(Util::Error& error, int fd);

/// Makes the socket non-blocking. Reports a failure as FATAL with its reason and
/// returns false then.
bool makeNonBlocking(Util::Error& error, int fd);

/// IPv4 socket address of `port` (0..65535) and a network-order address.
sockaddr_in address(int port, unsigned long netOrderAddress);

/// A block from the C allocator that holds the largest datagram. Reports a lack
/// of memory as FATAL and returns null then.
void* newReadBlock(Util::Error& error);

/// Cuts a block holding `count` (> 0) received bytes to that size. Returns the
/// cut block, or `block` itself when the allocator cannot cut it.
void* cutBlock(void* block, size_t count);

/// The sender of the datagram last taken on `fd` (recorded by the receiving
/// ports), so that the handler can check where a datagram came from.
void noteSource(int fd, const sockaddr_in& source);
/// False when no datagram has been taken on `fd` since it was made.
bool lastSource(int fd, sockaddr_in& source);
/// Forgets what was recorded for `fd` (its socket is being closed).
void forgetSource(int fd);

} // namespace DatagramSocket
} // namespace Com
