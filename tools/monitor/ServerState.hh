#pragma once
// What the monitor's server and its sessions share: the options, the page's files, the
// WebSocket sessions, the channel messages made for the latest state, and the I/O
// context of the server's thread. Used in that thread only, but for notifyPending.

#include "FrameCollector.hh"
#include "MonitorServer.hh"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

namespace SorvekMonitor {

class WsSession;

struct ServerState
{
    ServerState(ServerOptions o, FrameCollector& c, ScpConsole* s)
        : options(std::move(o)), collector(c), console(s)
    {
    }

    /// The latest payload of a channel, made once per new state and shared by every
    /// client; null while there is nothing to send.
    std::shared_ptr<const std::string> payload(uint32_t channel, uint64_t& key);
    uint64_t keyOf(uint32_t channel, const Versions& v) const;
    /// Every session sends what is due.
    void pumpAll();
    /// Every 500 ms: the state's ages and rates move on even when no frame comes.
    void tick();
    void accept();

    // The state the sessions use is declared before the I/O context, so that it outlives
    // the handlers (and the sessions they hold) that the context destroys.
    ServerOptions options;
    FrameCollector& collector;
    ScpConsole* console;
    std::map<std::string, std::string> files; ///< URL path -> content
    std::unordered_set<WsSession*> sessions;
    uint64_t ticks = 0;
    struct Cached
    {
        uint64_t key = 0;
        bool valid = false;
        std::shared_ptr<const std::string> bytes;
    };
    std::map<uint32_t, Cached> cache;
    std::string sessionId;
    std::atomic<bool> notifyPending{false};
    std::atomic<int> boundPort{0};
    bool running = false;
    boost::asio::io_context ioc{1};
    boost::asio::ip::tcp::acceptor acceptor{ioc};
    boost::asio::steady_timer ticker{ioc};
    std::thread thread;
};

} // namespace SorvekMonitor
