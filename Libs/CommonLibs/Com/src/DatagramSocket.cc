/*
 * Prepares IPv4 datagram sockets and remembers, per descriptor, who sent the last datagram.
 * Opening runs from the checks in mayOpen through create to the socket options; each step reports
 * its own failure and returns false or -1, leaving the descriptor open for the caller to close.
 * The sender table is shared by all sockets, so an entry has to be forgotten when its socket
 * closes.
 */
#include "DatagramSocket.hh"

#include <map>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "Error.hh"
#include "SocketUtil.hh"

namespace Com {
namespace DatagramSocket {

void nameReporter(Util::Error& error, const char* facility, bool addressValid, const std::string& addressText)
{
    // Set first, so that the warning below already carries the port's name.
    error.setFacility(facility);
    if (!addressValid)
        error.print(Util::ErrorBase::WARN, "init: refused address <%s>: not a dotted IPv4 address",
                    SocketUtil::escapeBytes(addressText.data(), addressText.size(), 64).c_str());
}

bool mayOpen(Util::Error& error, bool addressValid, int port)
{
    if (!addressValid) {
        error.print(Util::ErrorBase::WARN, "open: refused: the port has no valid address");
        return false;
    }
    if (port < 0 || port > 65535) {
        error.print(Util::ErrorBase::WARN, "open: refused: invalid port number <%d>", port);
        return false;
    }
    return true;
}

int create(Util::Error& error, const char* debugPrefix, const char* fatalText, bool withReason)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int socketError = errno; // the debug report below may change errno
    // Printed for a failed call too, then with -1, ahead of the FATAL report.
    error.print(Util::ErrorBase::DBG, "%s%d", debugPrefix, fd);
    if (fd < 0) {
        if (withReason)
            error.print(Util::ErrorBase::FATAL, "%s <reason: %s>", fatalText, strerror(socketError));
        else
            error.print(Util::ErrorBase::FATAL, "%s", fatalText);
        return -1;
    }
    return fd;
}

bool allowReuse(Util::Error& error, int fd)
{
    if (SocketUtil::setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1))
        return true;
    error.print(Util::ErrorBase::FATAL, "open: could not set address to reuse");
    return false;
}

bool makeNonBlocking(Util::Error& error, int fd)
{
    if (SocketUtil::setNonBlocking(fd, true))
        return true;
    error.print(Util::ErrorBase::FATAL, "open: could not make socket non-blocking <reason: %s>",
                strerror(errno));
    return false;
}

sockaddr_in address(int port, unsigned long netOrderAddress)
{
    sockaddr_in result;
    std::memset(&result, 0, sizeof(result));
    result.sin_family = AF_INET;
    // The port must have passed mayOpen: the cast would turn 65536 into 0. The address is already
    // in network order and is not swapped again.
    result.sin_port = htons(static_cast<uint16_t>(port));
    result.sin_addr.s_addr = static_cast<in_addr_t>(netOrderAddress);
    return result;
}

void* newReadBlock(Util::Error& error)
{
    // Has to come from malloc because cutBlock passes it to realloc; it is released with free.
    void* block = std::malloc(kMaxDatagram);
    if (!block)
        error.print(Util::ErrorBase::FATAL, "read: could not allocate memory!");
    return block;
}

void* cutBlock(void* block, size_t count)
{
    // A failed realloc leaves the old block intact, so it can still be returned. A count of 0 is
    // excluded because realloc may then free the block and return null.
    void* cut = std::realloc(block, count);
    return cut ? cut : block;
}

namespace {

/// Senders by descriptor; one entry per receiving socket that has taken a datagram.
std::map<int, sockaddr_in>& sources()
{
    static std::map<int, sockaddr_in> table;
    return table;
}

} // namespace

void noteSource(int fd, const sockaddr_in& source)
{
    sources()[fd] = source;
}

bool lastSource(int fd, sockaddr_in& source)
{
    const std::map<int, sockaddr_in>::const_iterator it = sources().find(fd);
    if (it == sources().end())
        return false;
    source = it->second;
    return true;
}

void forgetSource(int fd)
{
    // The system reuses descriptor numbers; a stale entry would give a new socket the sender of an
    // old one.
    sources().erase(fd);
}

} // namespace DatagramSocket
} // namespace Com
