#pragma once
// Endpoint arguments: where a tool reads from or writes to, and the number readers
// its options share.

#include <string>

namespace SorvekTools {

/// Where a tool reads from or writes to, parsed from one argument:
///   tcp:HOST:PORT            connect to a TCP server
/// HOST and ADDR are dotted IPv4 addresses or host names, resolved to their first IPv4
/// address while parsing (the library's ports speak IPv4 only; an IPv6 address is
/// refused with a message that says so).
///   tcp-server:[ADDR:]PORT   listen (port 0: any free port, printed at start)
///   udp:[ADDR:]PORT          receive datagrams on PORT (replay: send to ADDR:PORT)
///   mcast:GROUP:PORT[@IFACE] multicast group
///   shm:KEY[:MASK]           System V segment (key decimal or 0x hex; reader bit mask)
///   file:PATH                a recording of sorvek-record (a source only)
struct Endpoint
{
    enum Kind
    {
        tcpClient,
        tcpServer,
        udp,
        mcast,
        shm,
        file
    };
    Kind kind = tcpClient;
    std::string address; ///< dotted IPv4 address (a host name resolved) or group; empty: the kind's default
    int port = 0;
    std::string iface; ///< multicast interface; empty: "lo"
    unsigned int key = 0;
    unsigned int mask = 0x2; ///< shm reader bits (reading) or release mask (writing)
    std::string text;        ///< the argument as given
    std::string path;        ///< file: the recording
    /// file: the part of the recording to read, in seconds after its first message
    /// (until < 0: to its end).
    double from = 0.0, until = -1.0;
    /// tcp and shm sources: seconds to wait for the server or the segment to appear.
    double waitS = 0.0;
};
/// Parses `text`; on false `error` says what is wrong.
bool parseEndpoint(const std::string& text, Endpoint& ep, std::string& error);
/// The forms accepted by parseEndpoint, for --help texts.
const char* endpointHelp();

/// Parses a whole number (decimal or 0x hex) into `value`; false for other text.
bool parseUnsigned(const std::string& text, unsigned long long& value);
/// Parses a floating-point number; false for other text or a negative value.
bool parseNonNegative(const std::string& text, double& value);

} // namespace SorvekTools
