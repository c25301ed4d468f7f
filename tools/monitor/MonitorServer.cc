#include "MonitorServer.hh"

#include "FoxgloveJson.hh"
#include "FrameCollector.hh"
#include "ScpConsole.hh"
#include "ToolSupport.hh"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <dirent.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <unordered_set>

namespace SorvekMonitor {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

const char* const kCookieName = "sorvek_monitor_token";

/// Security headers of every answer: the page loads only its own files, is never
/// framed, and nothing is cached or sniffed.
template <class Message> void secure(Message& res)
{
    res.set(http::field::server, "sorvek-monitor");
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "DENY");
    res.set("Referrer-Policy", "no-referrer");
    res.set("Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

bool equalConstantTime(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

/// Value of `name` in the query of `target` ("/path?a=1&token=x"); empty if absent.
std::string queryValue(beast::string_view target, const std::string& name)
{
    const size_t q = target.find('?');
    if (q == beast::string_view::npos)
        return std::string();
    std::string query(target.substr(q + 1));
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        std::string part = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (part.compare(0, name.size() + 1, name + "=") == 0)
            return part.substr(name.size() + 1);
        if (amp == std::string::npos)
            break;
        start = amp + 1;
    }
    return std::string();
}

std::string cookieValue(beast::string_view header, const std::string& name)
{
    std::string h(header);
    size_t start = 0;
    while (start < h.size()) {
        size_t semi = h.find(';', start);
        std::string part = h.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        size_t b = part.find_first_not_of(' ');
        if (b != std::string::npos && part.compare(b, name.size() + 1, name + "=") == 0)
            return part.substr(b + name.size() + 1);
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    return std::string();
}

/// Whether a comma-separated header value holds `token` as one of its items.
bool listHas(beast::string_view header, const std::string& token)
{
    std::string h(header);
    size_t start = 0;
    while (start <= h.size()) {
        size_t comma = h.find(',', start);
        std::string item = h.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
        if (b != std::string::npos && item.substr(b, e - b + 1) == token)
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return false;
}

const char* contentType(const std::string& name)
{
    auto ends = [&](const char* ext) {
        const size_t n = std::strlen(ext);
        return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
    };
    if (ends(".html"))
        return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs"))
        return "text/javascript; charset=utf-8";
    if (ends(".css"))
        return "text/css; charset=utf-8";
    if (ends(".png"))
        return "image/png";
    if (ends(".svg"))
        return "image/svg+xml";
    if (ends(".json"))
        return "application/json";
    return "application/octet-stream";
}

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
uint32_t getLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

class WsSession;

} // namespace

struct MonitorServer::Impl
{
    Impl(ServerOptions o, FrameCollector& c, ScpConsole* s) : options(std::move(o)), collector(c), console(s)
    {
    }

    /// The latest payload of a channel, made once per new state and shared by every
    /// client; null while there is nothing to send.
    std::shared_ptr<const std::string> payload(uint32_t channel, uint64_t& key);
    uint64_t keyOf(uint32_t channel, const Versions& v) const;
    void pumpAll();
    void tick();

    // The state the sessions use is declared before the I/O context, so that it outlives
    // the handlers (and the sessions they hold) that the context destroys.
    ServerOptions options;
    FrameCollector& collector;
    ScpConsole* console;
    std::map<std::string, std::string> files; ///< URL path -> content
    std::unordered_set<WsSession*> sessions;  ///< io thread only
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
    net::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    net::steady_timer ticker{ioc};
    std::thread thread;

    void accept();
};

namespace {

/// One WebSocket client speaking the Foxglove protocol.
class WsSession : public std::enable_shared_from_this<WsSession>
{
public:
    WsSession(tcp::socket socket, MonitorServer::Impl& server, std::string peer)
        : mWs(std::move(socket)), mServer(server), mPeer(std::move(peer))
    {
    }
    ~WsSession()
    {
        if (mRegistered) {
            mServer.sessions.erase(this);
            std::fprintf(stderr, "sorvek-monitor: client %s left (%zu connected)\n", mPeer.c_str(),
                         mServer.sessions.size());
        }
    }

    void start(http::request<http::string_body> req)
    {
        websocket::stream_base::timeout t;
        t.handshake_timeout = std::chrono::seconds(30);
        t.idle_timeout = websocket::stream_base::none();
        t.keep_alive_pings = false;
        mWs.set_option(t);
        mWs.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(http::field::server, "sorvek-monitor");
            res.set(http::field::sec_websocket_protocol, kSubprotocol);
        }));
        mWs.read_message_max(1u << 20);
        auto self = shared_from_this();
        mWs.async_accept(req, [self](beast::error_code ec) { self->onAccept(ec); });
    }

    /// Sends what is due if no write is under way.
    void pump()
    {
        if (mWriting || mClosed || !mRegistered)
            return;
        if (!mControl.empty()) {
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
        for (size_t k = 0; k < n; ++k) {
            Sub& s = mSubs[(mNext + k) % n];
            uint64_t key = 0;
            std::shared_ptr<const std::string> bytes = mServer.payload(s.channel, key);
            if (!bytes || (s.sent && s.key == key))
                continue;
            s.sent = true;
            s.key = key;
            mNext = (mNext + k + 1) % n;
            mHeader[0] = 1; // message data
            putLe32(&mHeader[1], s.id);
            putLe64(&mHeader[5], static_cast<uint64_t>(SorvekTools::wallTime() * 1e9));
            mInflight = std::move(bytes);
            mWs.binary(true);
            mWriting = true;
            const std::array<net::const_buffer, 2> buffers{net::buffer(mHeader), net::buffer(*mInflight)};
            auto self = shared_from_this();
            mWs.async_write(buffers, [self](beast::error_code ec, std::size_t) { self->onWrite(ec); });
            return;
        }
    }

private:
    struct Sub
    {
        uint32_t id;
        uint32_t channel;
        uint64_t key;
        bool sent;
    };

    void onAccept(beast::error_code ec)
    {
        if (ec)
            return;
        mServer.sessions.insert(this);
        mRegistered = true;
        std::fprintf(stderr, "sorvek-monitor: client %s connected (%zu connected)\n", mPeer.c_str(),
                     mServer.sessions.size());
        const bool scp = mServer.console && !mServer.options.readOnly;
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
        mBuffer.consume(mBuffer.size());
        if (text)
            handleText(data);
        else
            handleBinary(data);
        if (!mClosed)
            read();
    }

    void onWrite(beast::error_code ec)
    {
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
            for (const json& s : msg["subscriptions"]) {
                if (!s.is_object() || !s.contains("id") || !s.contains("channelId") ||
                    !s["id"].is_number_unsigned() || !s["channelId"].is_number_unsigned()) {
                    queueText(statusText(2, "a subscription needs a numeric \"id\" and \"channelId\""));
                    continue;
                }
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
                    mSubs.push_back(Sub{static_cast<uint32_t>(id), static_cast<uint32_t>(channel), 0, false});
                }
            }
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
                        break;
                    }
                }
            }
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
        if (data.size() < 13) {
            queueText(statusText(2, "service call too short"));
            return;
        }
        const uint32_t serviceId = getLe32(p + 1), callId = getLe32(p + 5), encLen = getLe32(p + 9);
        if (encLen > data.size() - 13) {
            queueText(serviceCallFailureText(serviceId, callId, "malformed service call"));
            return;
        }
        const std::string encoding = data.substr(13, encLen);
        const std::string payload = data.substr(13 + encLen);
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
        if (req.contains("receiver") && req["receiver"].is_string())
            r.receiver = req["receiver"].get<std::string>();
        if (req.contains("wait") && req["wait"].is_number())
            r.wait = req["wait"].get<double>();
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
        if (!(r.wait >= 0.0))
            r.wait = 0.0;
        const std::string target = mServer.console->target();
        std::weak_ptr<WsSession> weak = shared_from_this();
        net::io_context& ioc = mServer.ioc;
        r.done = [weak, &ioc, serviceId, callId, target](const ScpResult& result) {
            json answers = json::array();
            for (const ScpAnswer& a : result.answers)
                answers.push_back({{"sender", a.sender}, {"receiver", a.receiver}, {"text", a.text}});
            const std::string body = json{
                {"target", target},
                {"sent", result.sent},
                {"error", result.error},
                {"answers", answers}}.dump(-1, ' ', false, json::error_handler_t::replace);
            std::string msg(13 + 4, '\0');
            uint8_t* q = reinterpret_cast<uint8_t*>(&msg[0]);
            q[0] = 3; // service call response
            putLe32(q + 1, serviceId);
            putLe32(q + 5, callId);
            putLe32(q + 9, 4);
            std::memcpy(q + 13, "json", 4);
            msg += body;
            net::post(ioc, [weak, msg]() mutable {
                if (auto s = weak.lock())
                    s->queue(true, std::move(msg));
            });
        };
        if (!mServer.console->submit(std::move(r)))
            queueText(serviceCallFailureText(serviceId, callId, "the SCP console is busy: try again"));
    }

    static constexpr size_t kMaxSubscriptions = 32;

    websocket::stream<beast::tcp_stream> mWs;
    MonitorServer::Impl& mServer;
    std::string mPeer;
    beast::flat_buffer mBuffer;
    std::vector<Sub> mSubs;
    size_t mNext = 0;
    std::deque<std::pair<bool, std::shared_ptr<const std::string>>> mControl;
    std::shared_ptr<const std::string> mInflight;
    std::array<uint8_t, 13> mHeader{};
    bool mWriting = false;
    bool mClosed = false;
    bool mRegistered = false;
};

/// One HTTP connection: page files, the token, and the upgrade to a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession(tcp::socket socket, MonitorServer::Impl& server) : mStream(std::move(socket)), mServer(server)
    {
        beast::error_code ec;
        const tcp::endpoint ep = mStream.socket().remote_endpoint(ec);
        mPeer = ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    void read()
    {
        mParser.emplace();
        mParser->header_limit(16 * 1024);
        mParser->body_limit(64 * 1024);
        mStream.expires_after(std::chrono::seconds(30));
        auto self = shared_from_this();
        http::async_read(mStream, mBuffer, *mParser,
                         [self](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

private:
    typedef http::response<http::string_body> Response;

    void onRead(beast::error_code ec)
    {
        if (ec) {
            beast::error_code ignored;
            mStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        http::request<http::string_body> req = mParser->release();
        const ServerOptions& o = mServer.options;
        const std::string host(req[http::field::host]);
        if (!hostAllowed(host)) {
            refuse(req, http::status::forbidden, "unknown Host: open the address the monitor printed\n");
            return;
        }
        bool setCookie = false;
        if (o.requireToken) {
            const std::string fromQuery = queryValue(req.target(), "token");
            const std::string fromCookie = cookieValue(req[http::field::cookie], kCookieName);
            const bool queryOk = !fromQuery.empty() && equalConstantTime(fromQuery, o.token);
            if (!queryOk && !(!fromCookie.empty() && equalConstantTime(fromCookie, o.token))) {
                refuse(req, http::status::unauthorized,
                       "token required: open the address with the token that the monitor printed at start\n");
                return;
            }
            setCookie = queryOk;
        }
        if (websocket::is_upgrade(req)) {
            upgrade(std::move(req), host);
            return;
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            refuse(req, http::status::method_not_allowed, "only GET and HEAD\n");
            return;
        }
        std::string path(req.target());
        const size_t q = path.find('?');
        const bool hadQuery = q != std::string::npos;
        if (hadQuery)
            path.resize(q);
        if (setCookie && hadQuery) {
            // The token leaves the address bar: the cookie carries it from now on.
            auto res = std::make_shared<Response>(http::status::see_other, req.version());
            secure(*res);
            res->set(http::field::location, path);
            res->set(http::field::set_cookie,
                     std::string(kCookieName) + "=" + o.token + "; Path=/; HttpOnly; SameSite=Strict");
            res->keep_alive(req.keep_alive());
            res->prepare_payload();
            write(res);
            return;
        }
        if (path == "/")
            path = "/index.html";
        auto it = mServer.files.find(path);
        if (it == mServer.files.end()) {
            refuse(req, http::status::not_found, "not found\n");
            return;
        }
        auto res = std::make_shared<Response>(http::status::ok, req.version());
        secure(*res);
        res->set(http::field::content_type, contentType(path));
        res->keep_alive(req.keep_alive());
        if (req.method() == http::verb::get) {
            res->body() = it->second;
            res->prepare_payload();
        } else {
            res->content_length(it->second.size());
        }
        write(res);
    }

    /// A loopback server answers only to the names of loopback; one that listens
    /// where --listen says is guarded by its token instead.
    bool hostAllowed(const std::string& host) const
    {
        if (mServer.options.requireToken)
            return true;
        const std::string port = ":" + std::to_string(mServer.boundPort.load());
        for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
            if (host == std::string(name) + port)
                return true;
        return false;
    }

    void upgrade(http::request<http::string_body> req, const std::string& host)
    {
        const ServerOptions& o = mServer.options;
        // Browsers always say where a page comes from: only the page's own origin (and
        // the ones given with --allow-origin) may open the socket. Programs that are
        // not browsers send no Origin.
        if (req.find(http::field::origin) != req.end()) {
            const std::string origin(req[http::field::origin]);
            bool ok = origin == "http://" + host;
            for (const std::string& a : o.allowedOrigins)
                ok = ok || origin == a;
            if (!ok) {
                std::fprintf(stderr, "sorvek-monitor: WebSocket from origin <%s> refused\n", origin.c_str());
                refuse(req, http::status::forbidden, "origin not allowed\n");
                return;
            }
        }
        if (!listHas(req[http::field::sec_websocket_protocol], kSubprotocol)) {
            refuse(req, http::status::bad_request,
                   "the WebSocket subprotocol foxglove.websocket.v1 is required\n");
            return;
        }
        if (mServer.sessions.size() >= o.maxClients) {
            refuse(req, http::status::service_unavailable, "too many clients\n");
            return;
        }
        mStream.expires_never();
        auto ws = std::make_shared<WsSession>(mStream.release_socket(), mServer, mPeer);
        ws->start(std::move(req));
    }

    void refuse(const http::request<http::string_body>& req, http::status status, const std::string& text)
    {
        auto res = std::make_shared<Response>(status, req.version());
        secure(*res);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = text;
        res->keep_alive(false);
        res->prepare_payload();
        write(res);
    }

    void write(const std::shared_ptr<Response>& res)
    {
        auto self = shared_from_this();
        http::async_write(mStream, *res, [self, res](beast::error_code ec, std::size_t) {
            if (ec || !res->keep_alive()) {
                beast::error_code ignored;
                self->mStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            self->read();
        });
    }

    beast::tcp_stream mStream;
    MonitorServer::Impl& mServer;
    std::string mPeer;
    beast::flat_buffer mBuffer;
    boost::optional<http::request_parser<http::string_body>> mParser;
};

} // namespace

uint64_t MonitorServer::Impl::keyOf(uint32_t channel, const Versions& v) const
{
    switch (channel) {
    case channelScene:
    case channelObjects:
        return v.frame;
    case channelFrames:
        return v.stats + ticks; // both only grow: the sum changes when either does
    case channelScp:
        return v.scp;
    default:
        return 0;
    }
}

std::shared_ptr<const std::string> MonitorServer::Impl::payload(uint32_t channel, uint64_t& key)
{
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

void MonitorServer::Impl::pumpAll()
{
    std::vector<WsSession*> all(sessions.begin(), sessions.end());
    for (WsSession* s : all)
        if (sessions.count(s))
            s->pump();
}

void MonitorServer::Impl::tick()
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

void MonitorServer::Impl::accept()
{
    acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (ec == net::error::operation_aborted)
                return;
        } else {
            std::make_shared<HttpSession>(std::move(socket), *this)->read();
        }
        accept();
    });
}

MonitorServer::MonitorServer(ServerOptions options, FrameCollector& collector, ScpConsole* console)
    : mImpl(new Impl(std::move(options), collector, console))
{
}

MonitorServer::~MonitorServer()
{
    stop();
}

bool MonitorServer::start(std::string& error)
{
    Impl& m = *mImpl;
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
    m.boundPort = m.acceptor.local_endpoint().port();
    char sid[32];
    std::snprintf(sid, sizeof(sid), "%llx", static_cast<unsigned long long>(SorvekTools::wallTime() * 1e6));
    m.sessionId = sid;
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
    Impl& m = *mImpl;
    if (!m.running || m.notifyPending.exchange(true))
        return;
    net::post(m.ioc, [&m] {
        m.notifyPending = false;
        m.pumpAll();
    });
}

void MonitorServer::stop()
{
    Impl& m = *mImpl;
    if (!m.running)
        return;
    m.running = false;
    m.ioc.stop();
    m.thread.join();
}

} // namespace SorvekMonitor
