#pragma once
// One HTTP connection to the monitor: the page's files, the Host and token checks, and
// the checked upgrade to a WebSocket (Origin, subprotocol, number of clients).

#include <boost/asio/ip/tcp.hpp>

namespace SorvekMonitor {

struct ServerState;

/// Serves the connection on `socket` until it closes or is upgraded.
void startHttpSession(boost::asio::ip::tcp::socket socket, ServerState& server);

} // namespace SorvekMonitor
