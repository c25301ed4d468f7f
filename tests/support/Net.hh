#pragma once

#include <string>

namespace SorvekTest {

/// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and released).
int freeTcpPort();
/// A UDP port on 127.0.0.1 that was free a moment ago.
int freeUdpPort();

/// Name of the private test interface that scripts/test creates in its own network
/// namespace (SORVEK_TEST_IFACE); empty outside that namespace. Broadcast and multicast
/// tests run only when it is set.
std::string testIface();
/// Multicast group to use on the test interface (SORVEK_TEST_MCAST_GROUP); empty when unset.
std::string testMcastGroup();

/// Number of open descriptors of this process (entries of /proc/self/fd).
int countOpenFds();

} // namespace SorvekTest
