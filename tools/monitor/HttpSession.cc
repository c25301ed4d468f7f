/*
 * Answers one connection as a chain of asynchronous steps: read() starts a request, onRead()
 * checks and routes it, and write() sends the answer and goes back to read() while the connection
 * is kept alive. The checks run in a fixed order, Host, token, upgrade, method, then path, so
 * nothing is served or upgraded before the first two have passed. A valid upgrade ends the chain
 * by giving the socket to a WebSocket session. Each pending operation holds a shared pointer to
 * the session, which is what keeps it alive between steps.
 */
#include "HttpSession.hh"

#include "FoxgloveJson.hh"
#include "ServerState.hh"
#include "WsSession.hh"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/optional.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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
    // With default-src 'none', a kind of resource not listed here is blocked, inline scripts and
    // styles included. A page that needs fonts or another host has to be given its own entry.
    res.set("Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

// Collects the differing bits of all bytes in `d` instead of returning at the first mismatch, so
// for equal lengths the time taken does not tell how many leading characters were right.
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
    // For "a=1&token=x" the first round cuts out "a=1", the second starts at 4 and returns "x".
    // Comparing with "token=" from the start of the part keeps "mytoken=x" from matching. The
    // first match wins, and the value is returned without percent-decoding.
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
        // Cookies are separated by "; ", so every part but the first normally begins with a space.
        // A blank part gives npos and must not reach compare(), which throws for a position past
        // the end.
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
        // Items are trimmed before the comparison, so "a, b" holds "b". The match is exact,
        // including upper and lower case.
        const size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
        if (b != std::string::npos && item.substr(b, e - b + 1) == token)
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return false;
}

// Browsers refuse scripts and style sheets of the wrong type under the nosniff header, so a new
// kind of page file needs its extension here. Unknown ones go out as plain bytes.
const char* contentType(const std::string& name)
{
    auto ends = [&](const char* ext) {
        const size_t n = std::strlen(ext);
        // The length is tested first because the unsigned subtraction would wrap for a name
        // shorter than the extension.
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

/// One HTTP connection: page files, the token, and the upgrade to a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession(tcp::socket socket, ServerState& server) : mStream(std::move(socket)), mServer(server)
    {
        beast::error_code ec;
        const tcp::endpoint ep = mStream.socket().remote_endpoint(ec);
        mPeer = ec ? std::string("?") : ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    void read()
    {
        // A parser serves one message only, so each request gets a new one. mBuffer stays, since
        // it may already hold the start of the next request. The 30 seconds are not renewed until
        // the next read(), so they also cover sending the answer.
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
            // Either source of the token is enough, and a wrong one in the query still lets a good
            // cookie pass. Absent values come back empty and are turned down before the
            // comparison.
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
        // This comes after the token check and before the redirect below, so a WebSocket client
        // may carry the token in its address and is upgraded directly.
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
            // The whole query is dropped, not just the token: "/?token=x&a=1" leads to "/". The
            // browser's next request then passes by its cookie and reaches the file lookup.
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
        // The path is looked up as a complete key among the loaded files; no file system path is
        // built from the request.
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
            // A HEAD answer states the size that GET would send, but carries no body.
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
        // The bound port is used because the configured one may be 0. With 8765 bound,
        // "localhost:8765" passes and "localhost:9000" does not.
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
            // `host` includes the port, so a page from another port of the same machine counts as
            // a different origin.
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
        // The request deadline must not apply to a long-lived WebSocket. After release_socket()
        // this session no longer owns a connection and starts no further operation; the request
        // goes along because the handshake is answered from it.
        mStream.expires_never();
        startWsSession(mStream.release_socket(), mServer, mPeer, std::move(req));
    }

    void refuse(const http::request<http::string_body>& req, http::status status, const std::string& text)
    {
        auto res = std::make_shared<Response>(status, req.version());
        secure(*res);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = text;
        // Makes write() end the connection once the text is sent. Callers must return right after
        // refuse(), as the answer is already under way.
        res->keep_alive(false);
        res->prepare_payload();
        write(res);
    }

    void write(const std::shared_ptr<Response>& res)
    {
        // async_write() returns before the data is sent, so the handler holds both the session and
        // the response until it has run.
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
    ServerState& mServer;
    std::string mPeer;
    beast::flat_buffer mBuffer;
    boost::optional<http::request_parser<http::string_body>> mParser;
};

} // namespace

void startHttpSession(tcp::socket socket, ServerState& server)
{
    // shared_from_this() in read() needs an existing shared owner, so the session is created with
    // make_shared and never on the stack. Once read() returns, the pending handler is its owner.
    std::make_shared<HttpSession>(std::move(socket), server)->read();
}

} // namespace SorvekMonitor
