#pragma once
// One WebSocket client of the monitor speaking the Foxglove protocol: server info and
// advertisements, subscriptions, the latest message of each subscribed channel whenever
// the previous write has gone out, and the SCP console's service calls.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <string>

namespace SorvekMonitor {

struct ServerState;
class WsSession;

/// Takes the upgrade `req` (already checked) on `socket` and runs the session.
void startWsSession(boost::asio::ip::tcp::socket socket, ServerState& server, std::string peer,
                    boost::beast::http::request<boost::beast::http::string_body> req);
/// Sends what is due to the session if no write is under way.
void pumpWsSession(WsSession* session);

} // namespace SorvekMonitor
