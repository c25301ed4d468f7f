/*
 * Serves the page and the channel messages from one I/O thread. start() loads the files, binds the
 * port and arms the acceptor and a 500 ms timer before that thread begins. From then on the timer,
 * or a notify() from another thread, leads to pumpAll(), where sessions fetch what they lack
 * through payload(), which makes a message anew only when its key has changed.
 */
#include "MonitorServer.hh"

#include "FoxgloveJson.hh"
#include "HttpSession.hh"
#include "ServerState.hh"
#include "ToolSupport.hh"
#include "WsSession.hh"

#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace SorvekMonitor {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

uint64_t ServerState::keyOf(uint32_t channel, const Versions& v) const
{
    switch (channel) {
    case channelScene:
    case channelObjects:
        return v.frame;
    case channelFrames:
        return v.stats + ticks; // both only grow: the sum changes when either does
    case channelScp:
        return v.scp;
    // A constant key: payload() makes such a channel's message once and then keeps it.
    default:
        return 0;
    }
}

std::shared_ptr<const std::string> ServerState::payload(uint32_t channel, uint64_t& key)
{
    // Read before the message is made: data landing in between makes the message newer than its
    // key, and the next call makes it again. The other order could file old bytes under a new key.
    const Versions v = collector.versions();
    key = keyOf(channel, v);
    Cached& c = cache[channel];
    if (!c.valid || c.key != key) {
        std::string text = channelPayload(channel, collector, SorvekTools::wallTime());
        c.bytes = text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text));
        c.key = key;
        c.valid = true;
    }
    return c.bytes;
}

void ServerState::pumpAll()
{
    // A session takes itself out of the set when it is destroyed, so the loop walks a copy and
    // looks each pointer up again before using it.
    std::vector<WsSession*> all(sessions.begin(), sessions.end());
    for (WsSession* s : all)
        if (sessions.count(s))
            pumpWsSession(s);
}

void ServerState::tick()
{
    ticker.expires_after(std::chrono::milliseconds(500));
    ticker.async_wait([this](beast::error_code ec) {
        if (ec)
            return;
        ++ticks; // the state's ages and rates move on even when no frame comes
        pumpAll();
        tick();
    });
}

void ServerState::accept()
{
    acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            // A cancelled accept ends the chain; after another error the next accept is still
            // armed.
            if (ec == net::error::operation_aborted)
                return;
        } else {
            startHttpSession(std::move(socket), *this);
        }
        accept();
    });
}

MonitorServer::MonitorServer(ServerOptions options, FrameCollector& collector, ScpConsole* console)
    : mImpl(new ServerState(std::move(options), collector, console))
{
}

MonitorServer::~MonitorServer()
{
    stop();
}

bool MonitorServer::start(std::string& error)
{
    ServerState& m = *mImpl;
    DIR* dir = opendir(m.options.pageDir.c_str());
    if (!dir) {
        error = "cannot read the page's directory <" + m.options.pageDir +
                ">: check --page-dir or the installation";
        return false;
    }
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        std::ifstream in(m.options.pageDir + "/" + name, std::ios::binary);
        if (!in)
            continue;
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad())
            continue;
        m.files["/" + name] = std::move(content);
    }
    closedir(dir);
    if (!m.files.count("/index.html")) {
        error = "the page's directory <" + m.options.pageDir + "> has no index.html";
        return false;
    }

    beast::error_code ec;
    const net::ip::address addr = net::ip::make_address_v4(m.options.address, ec);
    if (ec) {
        error = "<" + m.options.address + "> is not a dotted IPv4 address";
        return false;
    }
    const tcp::endpoint ep(addr, static_cast<unsigned short>(m.options.port));
    m.acceptor.open(ep.protocol(), ec);
    if (!ec)
        m.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        m.acceptor.bind(ep, ec);
    if (!ec)
        m.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + m.options.address + ":" + std::to_string(m.options.port) + " (" +
                ec.message() + "): choose a free port (0 picks one)";
        return false;
    }
    // With port 0 the system chooses, so the number is known only after bind.
    m.boundPort = m.acceptor.local_endpoint().port();
    char sid[32];
    std::snprintf(sid, sizeof(sid), "%llx", static_cast<unsigned long long>(SorvekTools::wallTime() * 1e6));
    m.sessionId = sid;
    // run() returns once it has no work, so the accept and the timer are armed before the thread
    // starts.
    m.accept();
    m.tick();
    m.running = true;
    m.thread = std::thread([&m] { m.ioc.run(); });
    return true;
}

int MonitorServer::port() const
{
    return mImpl->boundPort.load();
}

void MonitorServer::notify()
{
    ServerState& m = *mImpl;
    // exchange() returns the former value: while one post is waiting, further calls add none, and
    // a burst of frames costs one pumpAll().
    if (!m.running || m.notifyPending.exchange(true))
        return;
    net::post(m.ioc, [&m] {
        // Cleared before pumping, so that data arriving during pumpAll() posts another round.
        m.notifyPending = false;
        m.pumpAll();
    });
}

void MonitorServer::stop()
{
    ServerState& m = *mImpl;
    if (!m.running)
        return;
    m.running = false;
    // run() returns without calling the handlers still waiting. The server's own thread must not
    // call this: it would join itself.
    m.ioc.stop();
    m.thread.join();
}

} // namespace SorvekMonitor
