/*
 * Turns one endpoint argument into an Endpoint, and reads the numbers such arguments hold.
 * parseEndpoint cuts the text at its first colon into a kind and a rest, splits the rest at its
 * colons, and lets the branch for that kind check the parts and fill in ep. Host names are looked
 * up during the parse, so a call can wait for the resolver and its result depends on the machine
 * it runs on.
 */
#include "Endpoint.hh"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace SorvekTools {

namespace {

bool isDottedIpv4(const std::string& text)
{
    in_addr a;
    // inet_pton wants all four decimal parts, so a short form such as 127.1 fails here and goes on
    // to the resolver as a name.
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

/// What the library's ports take, for the messages about addresses they cannot use.
const char* kAddressForms = "a dotted IPv4 address or a host name with an IPv4 address (such as 127.0.0.1 or "
                            "localhost): the ports speak IPv4 only";

/// Whether the part after the kind names an IPv6 address: "[::1]:4711", or more colons
/// than any IPv4 form has.
bool namesIpv6(const std::string& rest)
{
    size_t colons = 0;
    for (char c : rest)
        colons += c == ':';
    return (!rest.empty() && rest[0] == '[') || colons >= 2;
}

/// A host name as a resolver takes it: letters, digits, '-' and '.', not starting with
/// '-' or '.'.
bool isHostName(const std::string& text)
{
    if (text.empty() || text.size() > 253 || text[0] == '-' || text[0] == '.')
        return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    return true;
}

/// `host` as a dotted IPv4 address: given so, or the first IPv4 address the resolver
/// has for the name. False with `error` for other text and names without one.
bool resolveHost(const std::string& text, const std::string& host, std::string& address, std::string& error)
{
    if (isDottedIpv4(host)) {
        address = host;
        return true;
    }
    // error stays empty on this path, which leaves parseEndpoint to write the message about the
    // expected form.
    if (!isHostName(host))
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing an address once per type; only the
    // address is used, so the result serves udp as well.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        error = "<" + text + ">: the host name <" + host + "> has no IPv4 address here (" + gai_strerror(rc) +
                "); give " + kAddressForms;
        return false;
    }
    char dotted[INET_ADDRSTRLEN] = {};
    const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The AF_INET hint makes the cast to sockaddr_in valid. The text is copied out before the list
    // that holds the address is freed.
    inet_ntop(AF_INET, &sin->sin_addr, dotted, sizeof(dotted));
    freeaddrinfo(found);
    address = dotted;
    return true;
}

bool parsePort(const std::string& text, int& port)
{
    unsigned long long v = 0;
    // Port 0 passes here; the tcp and mcast branches refuse it themselves.
    if (!parseUnsigned(text, v) || v > 65535)
        return false;
    port = static_cast<int>(v);
    return true;
}

} // namespace

bool parseUnsigned(const std::string& text, unsigned long long& value)
{
    // strtoull skips leading blanks and takes a sign, turning -1 into the largest value, so both
    // are refused beforehand.
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    // Overflow shows only in errno, which strtoull does not reset on success.
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    // The end test refuses trailing text: 47x stops at the x, while 0x1F is read whole as 31.
    return errno == 0 && end && *end == '\0';
}

bool parseNonNegative(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // NaN fails the comparison with 0.0, and a number too large for a double, such as 1e999, fails
    // through errno.
    return errno == 0 && end && *end == '\0' && value >= 0.0 && value == value;
}

const char* endpointHelp()
{
    return "  tcp:HOST:PORT             connect to a TCP server (HOST: IPv4 address or host name)\n"
           "  tcp-server:[ADDR:]PORT    listen on PORT (0: a free port, printed at start)\n"
           "  udp:[ADDR:]PORT           datagrams on PORT (to ADDR:PORT when sending)\n"
           "  mcast:GROUP:PORT[@IFACE]  multicast group (interface default lo)\n"
           "  shm:KEY[:MASK]            System V segment KEY with reader bits MASK (default 0x2)\n"
           "  file:PATH                 a recording of sorvek-record (sources only)\n";
}

// error must come in empty: the tcp, tcp-server and udp branches write their own message only if
// resolveHost left none. On false, ep may already hold some of the parts.
bool parseEndpoint(const std::string& text, Endpoint& ep, std::string& error)
{
    ep = Endpoint();
    ep.text = text;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "<" + text + "> has no kind: write tcp:, tcp-server:, udp:, mcast:, shm: or file: before it";
        return false;
    }
    const std::string kind = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    // A file path may contain colons of its own, and shm takes no address, so neither is tested
    // for IPv6.
    if (kind != "file" && kind != "shm" && namesIpv6(rest)) {
        error = "<" + text + "> names an IPv6 address; give " + kAddressForms;
        return false;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t c = rest.find(':', start);
        // The last part is pushed even when it is empty, so parts has at least one entry: 4711
        // gives one, lab:4711 gives two.
        parts.push_back(rest.substr(start, c == std::string::npos ? std::string::npos : c - start));
        if (c == std::string::npos)
            break;
        start = c + 1;
    }
    if (kind == "tcp") {
        ep.kind = Endpoint::tcpClient;
        // The port is checked before the host, so a bad port is refused without a lookup.
        if (parts.size() != 2 || !parsePort(parts[1], ep.port) || ep.port == 0 ||
            !resolveHost(text, parts[0], ep.address, error)) {
            if (error.empty())
                error = "<" + text + "> is not tcp:HOST:PORT with a PORT of 1 to 65535 and as HOST " +
                        kAddressForms;
            return false;
        }
        return true;
    }
    if (kind == "tcp-server" || kind == "udp") {
        ep.kind = kind == "udp" ? Endpoint::udp : Endpoint::tcpServer;
        bool ok = false;
        if (parts.size() == 1)
            ok = parsePort(parts[0], ep.port);
        else if (parts.size() == 2)
            ok = parsePort(parts[1], ep.port) && resolveHost(text, parts[0], ep.address, error);
        if (!ok) {
            if (error.empty())
                error = "<" + text + "> is not " + kind +
                        ":[ADDR:]PORT with a PORT of 0 to 65535 and as ADDR " + kAddressForms;
            return false;
        }
        return true;
    }
    if (kind == "mcast") {
        ep.kind = Endpoint::mcast;
        std::string portText = parts.size() == 2 ? parts[1] : "";
        // 5000@eth0 splits into the port text 5000 and the interface eth0.
        const size_t at = portText.find('@');
        if (at != std::string::npos) {
            ep.iface = portText.substr(at + 1);
            portText = portText.substr(0, at);
        }
        in_addr group;
        // Multicast addresses start with the bits 1110: 224 is 0xE0 and 239 is 0xEF. An @ with no
        // name after it is refused instead of falling back to the default interface.
        if (parts.size() != 2 || inet_pton(AF_INET, parts[0].c_str(), &group) != 1 ||
            (ntohl(group.s_addr) >> 28) != 0xE || !parsePort(portText, ep.port) || ep.port == 0 ||
            (at != std::string::npos && ep.iface.empty())) {
            error = "<" + text +
                    "> is not mcast:GROUP:PORT[@IFACE] with a multicast GROUP (224.0.0.0 to "
                    "239.255.255.255) and a PORT of 1 to 65535";
            return false;
        }
        ep.address = parts[0];
        return true;
    }
    if (kind == "shm") {
        ep.kind = Endpoint::shm;
        unsigned long long key = 0, mask = 0x2;
        // Both numbers are compared at 64 bits, so a value beyond 32 bits is refused and not cut
        // by the casts below. A mask of 0x6 passes; 0x3 fails because bit 0 is set.
        if (parts.empty() || parts.size() > 2 || !parseUnsigned(parts[0], key) || key == 0 ||
            key > 0xffffffffULL ||
            (parts.size() == 2 &&
             (!parseUnsigned(parts[1], mask) || mask == 0 || mask > 0xffffffffULL || (mask & 1ULL)))) {
            error = "<" + text +
                    "> is not shm:KEY[:MASK] with a KEY other than 0 and a MASK of reader bits "
                    "(bit 0 is the writer's lock bit)";
            return false;
        }
        ep.key = static_cast<unsigned int>(key);
        ep.mask = static_cast<unsigned int>(mask);
        return true;
    }
    if (kind == "file") {
        ep.kind = Endpoint::file;
        // The whole rest is taken, not parts, so colons in the path survive.
        ep.path = rest;
        if (ep.path.empty()) {
            error = "<" + text + "> is not file:PATH with the PATH of a recording";
            return false;
        }
        return true;
    }
    error = "<" + kind + "> is not a kind of endpoint: use tcp, tcp-server, udp, mcast, shm or file";
    return false;
}

} // namespace SorvekTools
