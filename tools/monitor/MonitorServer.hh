#pragma once
// The monitor's server: one TCP port that serves the page (GET of the installed files)
// and the Foxglove WebSocket protocol on the same port, with Boost.Beast in one
// thread of its own. Each client gets the latest message of each channel it
// subscribed to whenever its previous write has gone out: a slow client gets fewer
// updates, a stalled one holds at most one message (shared with the others).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace SorvekMonitor {

class FrameCollector;
class ScpConsole;
struct ServerState;

struct ServerOptions
{
    std::string address = "127.0.0.1"; ///< dotted IPv4 address to listen on
    int port = 8765;                   ///< 0: any free port
    /// When set, every request must carry the token: `?token=` once (the answer sets a
    /// cookie), or the cookie. Set whenever the monitor listens where --listen says.
    bool requireToken = false;
    std::string token;
    /// No SCP console: the service is not offered and calls are refused.
    bool readOnly = false;
    /// Origins besides the page's own whose pages may open the WebSocket.
    std::vector<std::string> allowedOrigins;
    /// Directory of the page's files (index.html, monitor.js, monitor.css).
    std::string pageDir;
    size_t maxClients = 32;
    /// Replies (service answers, status texts) queued for one client at most; a client
    /// that lets more pile up is not reading and is closed.
    size_t maxQueuedReplies = 16;
};

class MonitorServer
{
public:
    MonitorServer(ServerOptions options, FrameCollector& collector, ScpConsole* console);
    ~MonitorServer();
    MonitorServer(const MonitorServer&) = delete;
    MonitorServer& operator=(const MonitorServer&) = delete;

    /// Loads the page, binds and starts the server's thread; false with `error`.
    bool start(std::string& error);
    /// The bound port (after start).
    int port() const;
    /// New data in the collector (any thread): clients that are idle get it now.
    void notify();
    /// Closes every connection and joins the thread.
    void stop();

private:
    std::unique_ptr<ServerState> mImpl;
};

} // namespace SorvekMonitor
