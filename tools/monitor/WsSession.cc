/*
 * Runs one WebSocket client in the server's I/O thread, as two chains of handlers. The read chain
 * takes subscriptions and service calls; the write chain, driven by pump(), has one write under
 * way at a time and sends queued replies before channel messages. Pending handlers hold the
 * session by shared pointer, so it is destroyed when the last of them is gone, and its destructor
 * takes it out of the server's set. Console answers come from another thread and are posted back
 * to this one before they touch the session.
 */
#include "WsSession.hh"

#include "FoxgloveJson.hh"
#include "ScpConsole.hh"
#include "ServerState.hh"
#include "ToolSupport.hh"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace SorvekMonitor {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Least significant byte first, whatever the host's order: 0x01020304 is written as 04 03 02 01.
void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLe64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The casts come before the shifts: a plain byte is promoted to int, where 0x80 shifted by 24
// would not fit.
uint32_t getLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

/// One WebSocket client speaking the Foxglove protocol.
class WsSession : public std::enable_shared_from_this<WsSession>
{
public:
    WsSession(tcp::socket socket, ServerState& server, std::string peer)
        : mWs(std::move(socket)), mServer(server), mPeer(std::move(peer))
    {
    }
    ~WsSession()
    {
        // Set only after a successful handshake; a session that failed before that never entered
        // the set and is not reported as leaving.
        if (mRegistered) {
            mServer.sessions.erase(this);
            std::fprintf(stderr, "sorvek-monitor: client %s left (%zu connected)\n", mPeer.c_str(),
                         mServer.sessions.size());
        }
    }

    // The session must already be owned by a shared_ptr, because shared_from_this() is used here.
    void start(http::request<http::string_body> req)
    {
        websocket::stream_base::timeout t;
        t.handshake_timeout = std::chrono::seconds(30);
        // A client that only listens may stay silent for any time; the 30 s limit above applies to
        // handshakes alone.
        t.idle_timeout = websocket::stream_base::none();
        t.keep_alive_pings = false;
        mWs.set_option(t);
        // The decorator adds these fields to the upgrade's answer, so it has to be set before
        // async_accept.
        mWs.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(http::field::server, "sorvek-monitor");
            res.set(http::field::sec_websocket_protocol, kSubprotocol);
        }));
        // 1 MiB. A longer message makes the read fail, and onRead() then closes the session.
        mWs.read_message_max(1u << 20);
        auto self = shared_from_this();
        mWs.async_accept(req, [self](beast::error_code ec) { self->onAccept(ec); });
    }

    /// Sends what is due if no write is under way.
    void pump()
    {
        // The stream takes one write at a time. A call that returns here loses nothing while a
        // write is under way, since onWrite() pumps again.
        if (mWriting || mClosed || !mRegistered)
            return;
        if (!mControl.empty()) {
            // The buffer given to async_write only points at the bytes; mInflight owns them until
            // onWrite().
            mInflight = std::move(mControl.front().second);
            const bool binary = mControl.front().first;
            mControl.pop_front();
            mWs.binary(binary);
            mWriting = true;
            auto self = shared_from_this();
            mWs.async_write(net::buffer(*mInflight),
                            [self](beast::error_code ec, std::size_t) { self->onWrite(ec); });
            return;
        }
        const size_t n = mSubs.size();
        // Looks for the first subscription with something new, starting after the one served last,
        // so that a busy channel cannot starve the others. With three subscriptions and mNext 1
        // the order is 1, 2, 0; if 2 is sent, mNext becomes 0. Without subscriptions the loop, and
        // with it the modulo by n, is not reached.
        for (size_t k = 0; k < n; ++k) {
            Sub& s = mSubs[(mNext + k) % n];
            uint64_t key = 0;
            std::shared_ptr<const std::string> bytes = mServer.payload(s.channel, key);
            // An equal key means the client has the latest state. The sent flag is needed as well,
            // since 0, the initial key, can also be a real one.
            if (!bytes || (s.sent && s.key == key))
                continue;
            s.sent = true;
            s.key = key;
            mNext = (mNext + k + 1) % n;
            // The header takes 13 bytes: the opcode at 0, the subscription id at 1 and the time in
            // nanoseconds at 5.
            mHeader[0] = 1; // message data
            putLe32(&mHeader[1], s.id);
            putLe64(&mHeader[5], static_cast<uint64_t>(SorvekTools::wallTime() * 1e9));
            mInflight = std::move(bytes);
            mWs.binary(true);
            mWriting = true;
            // Two buffers go out as one message: the header is the client's own, while the payload
            // is shared with the other clients and not copied. mHeader is a member because it must
            // last until the write ends.
            const std::array<net::const_buffer, 2> buffers{net::buffer(mHeader), net::buffer(*mInflight)};
            auto self = shared_from_this();
            mWs.async_write(buffers, [self](beast::error_code ec, std::size_t) { self->onWrite(ec); });
            return;
        }
    }

private:
    struct Sub
    {
        // Chosen by the client and unique within the session; messages carry this id, not the
        // channel's.
        uint32_t id;
        uint32_t channel;
        // Key of the state sent last; without meaning until sent is true.
        uint64_t key;
        bool sent;
    };

    void onAccept(beast::error_code ec)
    {
        // Returning drops the handler's reference, the last one, and so destroys the session.
        if (ec)
            return;
        mServer.sessions.insert(this);
        // Must come before the first queueText(), because pump() sends nothing for an unregistered
        // session.
        mRegistered = true;
        std::fprintf(stderr, "sorvek-monitor: client %s connected (%zu connected)\n", mPeer.c_str(),
                     mServer.sessions.size());
        const bool scp = mServer.console && !mServer.options.readOnly;
        // The first text is written at once and the others wait in mControl, so the client gets
        // them in this order.
        queueText(serverInfoText(scp, mServer.collector.statistics().source, mServer.sessionId));
        queueText(advertiseText());
        if (scp)
            queueText(advertiseServicesText());
        read();
        pump();
    }

    void read()
    {
        auto self = shared_from_this();
        mWs.async_read(mBuffer, [self](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec)
    {
        if (ec) {
            close();
            return;
        }
        const bool text = mWs.got_text();
        std::string data = beast::buffers_to_string(mBuffer.data());
        // Empties the buffer, or the next message would be appended to this one.
        mBuffer.consume(mBuffer.size());
        if (text)
            handleText(data);
        else
            handleBinary(data);
        // Handling a message can close the session, when its reply finds the queue full.
        if (!mClosed)
            read();
    }

    void onWrite(beast::error_code ec)
    {
        // Cleared first, since pump() returns at once while it is set. Releasing mInflight lets an
        // outdated payload go once no other client is sending it.
        mWriting = false;
        mInflight.reset();
        if (ec) {
            close();
            return;
        }
        pump();
    }

    void close()
    {
        if (mClosed)
            return;
        // Closing the socket makes the pending read and write end with an error; their handlers
        // then release the session. The flag keeps those handlers' own calls to close() from doing
        // it twice.
        mClosed = true;
        beast::error_code ignored;
        beast::get_lowest_layer(mWs).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(mWs).socket().close(ignored);
    }

    /// Queues a reply; a client that lets too many pile up does not read and is closed.
    void queue(bool binary, std::string bytes)
    {
        if (mClosed)
            return;
        // Counts the waiting replies, not the one being written: with a limit of 16, the
        // seventeenth to wait closes the client.
        if (mControl.size() >= mServer.options.maxQueuedReplies) {
            std::fprintf(stderr, "sorvek-monitor: client %s does not read its replies; closing it\n",
                         mPeer.c_str());
            close();
            return;
        }
        mControl.emplace_back(binary, std::make_shared<const std::string>(std::move(bytes)));
        pump();
    }
    void queueText(std::string text) { queue(false, std::move(text)); }

    void handleText(const std::string& data)
    {
        using nlohmann::json;
        // With false as the last argument a syntax error gives a discarded value instead of an
        // exception.
        const json msg = json::parse(data, nullptr, false);
        if (msg.is_discarded() || !msg.is_object() || !msg.contains("op") || !msg["op"].is_string()) {
            queueText(statusText(2, "not a JSON object with an \"op\""));
            return;
        }
        const std::string op = msg["op"].get<std::string>();
        if (op == "subscribe") {
            if (!msg.contains("subscriptions") || !msg["subscriptions"].is_array()) {
                queueText(statusText(2, "subscribe needs \"subscriptions\""));
                return;
            }
            // Entries are judged one by one: a bad one is answered with a status text, and the
            // others still take effect.
            for (const json& s : msg["subscriptions"]) {
                if (!s.is_object() || !s.contains("id") || !s.contains("channelId") ||
                    !s["id"].is_number_unsigned() || !s["channelId"].is_number_unsigned()) {
                    queueText(statusText(2, "a subscription needs a numeric \"id\" and \"channelId\""));
                    continue;
                }
                // Kept in 64 bits until checked; cut to 32 bits, an id of 4294967297 would pass as
                // 1.
                const uint64_t id = s["id"].get<uint64_t>(), channel = s["channelId"].get<uint64_t>();
                bool known = false;
                for (uint32_t c : kChannelIds)
                    known = known || c == channel;
                bool taken = false;
                for (const Sub& x : mSubs)
                    taken = taken || x.id == id;
                if (!known || id > 0xffffffffu) {
                    queueText(statusText(1, "no channel " + std::to_string(channel)));
                } else if (taken) {
                    queueText(statusText(1, "subscription id " + std::to_string(id) + " is in use"));
                } else if (mSubs.size() >= kMaxSubscriptions) {
                    queueText(statusText(1, "too many subscriptions"));
                } else {
                    // With sent false, the next pump() sends the channel's latest message even if
                    // its state is old.
                    mSubs.push_back(Sub{static_cast<uint32_t>(id), static_cast<uint32_t>(channel), 0, false});
                }
            }
            // Needed when no write is under way, as no onWrite() would then follow to send the
            // first messages.
            pump();
        } else if (op == "unsubscribe") {
            if (!msg.contains("subscriptionIds") || !msg["subscriptionIds"].is_array())
                return;
            for (const json& id : msg["subscriptionIds"]) {
                if (!id.is_number_unsigned())
                    continue;
                const uint64_t v = id.get<uint64_t>();
                for (size_t i = 0; i < mSubs.size(); ++i) {
                    if (mSubs[i].id == v) {
                        mSubs.erase(mSubs.begin() + static_cast<long>(i));
                        // Ids are unique, so there is no second match to look for after the erase
                        // has shifted the rest.
                        break;
                    }
                }
            }
            // Erasing shifts the positions, so the round starts again from the first subscription.
            mNext = 0;
        } else {
            queueText(statusText(1, "operation \"" + op + "\" is not supported by this server"));
        }
    }

    void handleBinary(const std::string& data)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
        if (data.empty() || p[0] != 2) {
            queueText(statusText(2, "only service calls are taken as binary messages"));
            return;
        }
        // Fixed part of a call: opcode at 0, service id at 1, call id at 5, length of the
        // encoding's name at 9. The name starts at 13 and the request follows it.
        if (data.size() < 13) {
            queueText(statusText(2, "service call too short"));
            return;
        }
        const uint32_t serviceId = getLe32(p + 1), callId = getLe32(p + 5), encLen = getLe32(p + 9);
        // The size is at least 13 here, so the subtraction cannot wrap. In a 40-byte message
        // encLen may be up to 27; with "json" it is 4, and the request is the 23 bytes from offset
        // 17.
        if (encLen > data.size() - 13) {
            queueText(serviceCallFailureText(serviceId, callId, "malformed service call"));
            return;
        }
        const std::string encoding = data.substr(13, encLen);
        const std::string payload = data.substr(13 + encLen);
        // Checked again here, since a client can call a service that was not advertised to it.
        if (!mServer.console || mServer.options.readOnly) {
            queueText(serviceCallFailureText(serviceId, callId, "the monitor is read-only: no SCP console"));
            return;
        }
        if (serviceId != kScpServiceId) {
            queueText(serviceCallFailureText(serviceId, callId, "no such service"));
            return;
        }
        if (encoding != "json") {
            queueText(serviceCallFailureText(serviceId, callId, "the request must be JSON"));
            return;
        }
        using nlohmann::json;
        const json req = json::parse(payload, nullptr, false);
        if (req.is_discarded() || !req.is_object() || !req.contains("text") || !req["text"].is_string()) {
            queueText(serviceCallFailureText(serviceId, callId, "the request needs a \"text\""));
            return;
        }
        ScpConsole::Request r;
        r.text = req["text"].get<std::string>();
        // Optional fields of a wrong type are ignored and keep the defaults of Request.
        if (req.contains("receiver") && req["receiver"].is_string())
            r.receiver = req["receiver"].get<std::string>();
        if (req.contains("wait") && req["wait"].is_number())
            r.wait = req["wait"].get<double>();
        // Limited before the cast: 4294967296 would otherwise become 0, which means no limit on
        // the answers.
        if (req.contains("count") && req["count"].is_number_unsigned())
            r.count = static_cast<unsigned int>(std::min<uint64_t>(req["count"].get<uint64_t>(), 1000));
        if (r.text.empty() || r.text.size() > ScpConsole::kMaxText ||
            r.text.find('\0') != std::string::npos) {
            queueText(serviceCallFailureText(serviceId, callId, "the text must hold 1 to 60000 characters"));
            return;
        }
        if (r.receiver.size() > 63) {
            queueText(
                serviceCallFailureText(serviceId, callId, "the receiver name has at most 63 characters"));
            return;
        }
        // Written as a negation so that NaN becomes 0 too; the upper limit is applied in
        // ScpConsole::send().
        if (!(r.wait >= 0.0))
            r.wait = 0.0;
        const std::string target = mServer.console->target();
        // A weak pointer, so that a call still waiting for its answers does not keep a departed
        // client's session alive.
        std::weak_ptr<WsSession> weak = shared_from_this();
        net::io_context& ioc = mServer.ioc;
        // Runs in the console's thread, so it works on copies and leaves the session alone. It
        // refers to the I/O context, which must therefore outlive that thread's work.
        r.done = [weak, &ioc, serviceId, callId, target](const ScpResult& result) {
            json answers = json::array();
            for (const ScpAnswer& a : result.answers)
                answers.push_back({{"sender", a.sender}, {"receiver", a.receiver}, {"text", a.text}});
            // A module's text may not be valid UTF-8; with replace, dump() puts in a substitute
            // character instead of throwing.
            const std::string body = json{
                {"target", target},
                {"sent", result.sent},
                {"error", result.error},
                {"answers", answers}}.dump(-1, ' ', false, json::error_handler_t::replace);
            // The same 13-byte layout as the call, with opcode 3, then the 4 bytes of the
            // encoding's name and the JSON body.
            std::string msg(13 + 4, '\0');
            uint8_t* q = reinterpret_cast<uint8_t*>(&msg[0]);
            q[0] = 3; // service call response
            putLe32(q + 1, serviceId);
            putLe32(q + 5, callId);
            putLe32(q + 9, 4);
            std::memcpy(q + 13, "json", 4);
            msg += body;
            // The pointer is locked only in the I/O thread: queue() uses the stream and mControl
            // without a lock, and the destructor, which may run here, changes the server's set.
            net::post(ioc, [weak, msg]() mutable {
                if (auto s = weak.lock())
                    s->queue(true, std::move(msg));
            });
        };
        // A refused request never gets its callback, so the failure is answered here.
        if (!mServer.console->submit(std::move(r)))
            queueText(serviceCallFailureText(serviceId, callId, "the SCP console is busy: try again"));
    }

    static constexpr size_t kMaxSubscriptions = 32;

    websocket::stream<beast::tcp_stream> mWs;
    ServerState& mServer;
    std::string mPeer;
    beast::flat_buffer mBuffer;
    std::vector<Sub> mSubs;
    size_t mNext = 0;
    // Replies waiting to be written; the flag is true for a binary message.
    std::deque<std::pair<bool, std::shared_ptr<const std::string>>> mControl;
    std::shared_ptr<const std::string> mInflight;
    std::array<uint8_t, 13> mHeader{};
    bool mWriting = false;
    bool mClosed = false;
    bool mRegistered = false;
};

void startWsSession(tcp::socket socket, ServerState& server, std::string peer,
                    http::request<http::string_body> req)
{
    // The pointer made here is temporary; the handler that start() registers keeps the session
    // alive.
    std::make_shared<WsSession>(std::move(socket), server, std::move(peer))->start(std::move(req));
}

void pumpWsSession(WsSession* session)
{
    // The pointer must belong to a live session, which pumpAll() ensures by looking it up in the
    // set just before.
    session->pump();
}

} // namespace SorvekMonitor
