#pragma once

#include <string>

namespace SorvekTest {

/// A port of 127.0.0.1 that the test keeps bound for as long as the object lives, so
/// that no other socket of the run is given its number meanwhile; the socket never
/// listens and reads nothing. A port number is never taken from a socket that was
/// closed again: another test running in parallel may have been given it since.
/// - TCP: a connection to the port is refused, as nothing listens on it.
/// - `shared`: bound with address reuse, so that a port of the library, which sets it
///   too, can open on the same number while the object holds it (a server or receiver
///   that goes away and comes back on its port keeps the number reserved meanwhile).
/// - UDP, refuseDatagrams(): datagrams from any other socket find no receiver, and the
///   system answers them with "port unreachable".
class HeldPort
{
public:
    enum Kind
    {
        tcp,
        udp
    };

    /// Binds an ephemeral port (`port` 0) or, with `shared`, also a port that a socket
    /// with address reuse holds now.
    explicit HeldPort(Kind kind, bool shared = false, int port = 0);
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    /// True when the port is bound.
    bool valid() const { return mPort > 0; }
    /// The port number; -1 when it could not be bound.
    int port() const { return mPort; }
    /// UDP: aims the socket at its own address, so that it accepts datagrams from
    /// nowhere else; false when that fails.
    bool refuseDatagrams();
    /// Lets the port go now (the object then holds nothing).
    void release();

private:
    int mFd;
    int mPort;
};

/// Name of the private test interface that scripts/test creates in its own network
/// namespace (SORVEK_TEST_IFACE); empty outside that namespace. Broadcast and multicast
/// tests run only when it is set.
std::string testIface();
/// Multicast group to use on the test interface (SORVEK_TEST_MCAST_GROUP); empty when unset.
std::string testMcastGroup();

/// Number of open descriptors of this process (entries of /proc/self/fd).
int countOpenFds();

} // namespace SorvekTest
