#pragma once
// Helpers of the monitor's tests: the monitor as a process fed by a test peer, frames
// with chosen object states, plain HTTP requests and a Foxglove WebSocket client built
// on Boost.Beast, and the node programs (a Foxglove client from npm, a browser driver).

#include "../ToolTestSupport.hh"

#include "qzRDBIcd.h"

// GCC 12 takes boost::optional inside Beast's HTTP parser for uninitialised where it
// inlines the parser into an optimised (and sanitised) test; it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>

namespace MonitorTest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

/// One object state of a test frame.
struct Obj
{
    uint32_t id;
    std::string name;
    uint8_t type;
    double x, y;
    float h;
    float dimX, dimY;
    float offX = 0.0f, offY = 0.0f;
    bool ext = false;
    double vx = 0.0, vy = 0.0;
};

/// A frame: start of frame, the object states (extended ones in an entry of their own),
/// optionally one wheel, end of frame.
inline std::vector<uint8_t> frame(unsigned int frameNo, const std::vector<Obj>& objs, bool withWheel = false)
{
    RDB_MSG_t* msg = nullptr;
    const double t = frameNo * 0.02;
    Framework::RDBHandler::addPackage(msg, t, frameNo, RDB_PKG_ID_START_OF_FRAME);
    for (bool ext : {false, true}) {
        std::vector<const Obj*> these;
        for (const Obj& o : objs)
            if (o.ext == ext)
                these.push_back(&o);
        if (these.empty())
            continue;
        uint8_t* p = static_cast<uint8_t*>(Framework::RDBHandler::addPackage(
            msg, t, frameNo, RDB_PKG_ID_OBJECT_STATE, static_cast<unsigned int>(these.size()), ext));
        const size_t elem = Framework::RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE, ext);
        for (size_t i = 0; i < these.size(); ++i) {
            const Obj& o = *these[i];
            RDB_OBJECT_STATE_t s;
            std::memset(&s, 0, sizeof(s));
            s.base.id = o.id;
            s.base.category = RDB_OBJECT_CATEGORY_PLAYER;
            s.base.type = o.type;
            std::snprintf(s.base.name, sizeof(s.base.name), "%s", o.name.c_str());
            s.base.geo.dimX = o.dimX;
            s.base.geo.dimY = o.dimY;
            s.base.geo.dimZ = 1.5f;
            s.base.geo.offX = o.offX;
            s.base.geo.offY = o.offY;
            s.base.pos.x = o.x;
            s.base.pos.y = o.y;
            s.base.pos.h = o.h;
            s.ext.speed.x = o.vx;
            s.ext.speed.y = o.vy;
            std::memcpy(p + i * elem, &s, elem);
        }
    }
    if (withWheel)
        Framework::RDBHandler::addPackage(msg, t, frameNo, RDB_PKG_ID_WHEEL, 4);
    Framework::RDBHandler::addPackage(msg, t, frameNo, RDB_PKG_ID_END_OF_FRAME);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(msg);
    std::vector<uint8_t> bytes(b, b + msg->hdr.headerSize + msg->hdr.dataSize);
    std::free(msg);
    return bytes;
}

/// A program run as a process (SorvekTest::BackgroundChild) with its standard output
/// and error in files of its own.
class Process
{
public:
    Process(const std::string& program, const std::vector<std::string>& args)
        : mOut(mDir.file("out")), mErr(mDir.file("err")), mChild([this, program, args] {
              std::vector<std::string> all{program};
              all.insert(all.end(), args.begin(), args.end());
              const int out = open(mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              const int err = open(mErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
              dup2(out, 1);
              dup2(err, 2);
              std::vector<char*> argv;
              for (auto& a : all)
                  argv.push_back(const_cast<char*>(a.c_str()));
              argv.push_back(nullptr);
              execv(argv[0], argv.data());
              _exit(127);
              return 127;
          })
    {
    }
    int pid() const { return mChild.pid(); }
    std::string out() const { return SorvekTest::TempDir::readFile(mOut); }
    std::string err() const { return SorvekTest::TempDir::readFile(mErr); }
    void signal(int sig) { ::kill(mChild.pid(), sig); }
    /// Exit code, 128 + signal, or -1 when it did not end within `timeoutMs`.
    int wait(int timeoutMs = 20000) { return mChild.wait(timeoutMs); }
    /// Waits until the standard error holds `text`; false after `timeoutMs`.
    bool waitForErr(const std::string& text, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (err().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return err().find(text) != std::string::npos;
    }

private:
    SorvekTest::TempDir mDir;
    std::string mOut, mErr;
    SorvekTest::BackgroundChild mChild;
};

/// The monitor run as a process that reads from a PeerServer of the test.
class Monitor
{
public:
    /// `extra` options; without `withPeer` the monitor listens for datagrams that never
    /// come, unless `addSource` is false and `extra` names the source.
    explicit Monitor(std::vector<std::string> extra = {}, bool withPeer = true, bool addSource = true)
    {
        std::vector<std::string> args = {"--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (addSource)
            args.push_back(withPeer ? "tcp:127.0.0.1:" + std::to_string(mPeer.port()) : std::string("udp:0"));
        mTool.reset(new Process(ToolTest::toolPath("sorvek-monitor"), args));
        const std::string marker = "serving http://";
        if (mTool->waitForErr(marker) && mTool->waitForErr("SCP console")) {
            const std::string e = mTool->err();
            const size_t at = e.find(marker) + marker.size();
            const size_t colon = e.find(':', at);
            mPort = std::atoi(e.c_str() + colon + 1);
            const size_t q = e.find("?token=", at), nl = e.find('\n', at);
            if (q != std::string::npos && q < nl)
                mToken = e.substr(q + 7, nl - q - 7);
        }
        if (withPeer)
            mConnected = mPeer.accept();
    }
    bool ready() const { return mPort > 0 && mConnected; }
    int port() const { return mPort; }
    const std::string& token() const { return mToken; }
    ToolTest::PeerServer& peer() { return mPeer; }
    Process& process() { return *mTool; }
    bool send(const std::vector<uint8_t>& bytes) { return mPeer.send(bytes); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/"; }
    /// The monitor's resident size in kB (VmRSS), -1 if it cannot be read.
    long residentKb() const
    {
        std::ifstream in("/proc/" + std::to_string(mTool->pid()) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, 6, "VmRSS:") == 0)
                return std::atol(line.c_str() + 6);
        return -1;
    }

private:
    ToolTest::PeerServer mPeer;
    std::unique_ptr<Process> mTool;
    int mPort = -1;
    bool mConnected = false;
    std::string mToken;
};

struct HttpResult
{
    int status = -1;
    std::map<std::string, std::string> headers;
    std::string body;
};

/// One HTTP/1.1 request to 127.0.0.1:port (closing the connection after it).
inline HttpResult httpRequest(int port, http::verb verb, const std::string& target,
                              const std::map<std::string, std::string>& headers = {})
{
    HttpResult r;
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)),
                   ec);
    if (ec)
        return r;
    http::request<http::string_body> req(verb, target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& h : headers)
        req.set(h.first, h.second);
    req.prepare_payload();
    bool done = false;
    http::async_write(stream, req, [&](beast::error_code e, std::size_t) {
        if (e) {
            done = true;
            return;
        }
    });
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::async_read(stream, buffer, res, [&](beast::error_code e, std::size_t) {
        done = true;
        ec = e;
    });
    ioc.run_for(std::chrono::seconds(10));
    if (!done || ec)
        return r;
    r.status = static_cast<int>(res.result_int());
    for (const auto& f : res)
        r.headers[std::string(f.name_string())] = std::string(f.value());
    r.body = res.body();
    return r;
}

/// A WebSocket client of the monitor that speaks just enough of the Foxglove protocol.
class WsClient
{
public:
    explicit WsClient(int port) : mPort(port), mWs(mIoc) {}

    /// Opens the socket with the given request headers; the HTTP status of the answer
    /// (101 when the upgrade was taken), -1 when nothing came.
    int open(const std::map<std::string, std::string>& headers = {}, bool subprotocol = true,
             const std::string& target = "/")
    {
        beast::error_code ec;
        if (mReceiveBuffer > 0) {
            // A small receive buffer makes a client that does not read stall soon.
            beast::get_lowest_layer(mWs).socket().open(tcp::v4(), ec);
            beast::get_lowest_layer(mWs).socket().set_option(
                net::socket_base::receive_buffer_size(mReceiveBuffer), ec);
        }
        beast::get_lowest_layer(mWs).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(mWs).connect(
            tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(mPort)), ec);
        if (ec)
            return -1;
        beast::get_lowest_layer(mWs).expires_never();
        mWs.set_option(
            websocket::stream_base::decorator([headers, subprotocol](websocket::request_type& req) {
                if (subprotocol)
                    req.set(http::field::sec_websocket_protocol, "foxglove.websocket.v1");
                for (const auto& h : headers)
                    req.set(h.first, h.second);
            }));
        websocket::response_type res;
        bool done = false;
        mWs.async_handshake(res, "127.0.0.1:" + std::to_string(mPort), target, [&](beast::error_code e) {
            done = true;
            ec = e;
        });
        run(done, 10000);
        if (!done)
            return -1;
        mProtocol = std::string(res[http::field::sec_websocket_protocol]);
        return static_cast<int>(res.result_int());
    }
    const std::string& protocol() const { return mProtocol; }
    void setReceiveBuffer(int bytes) { mReceiveBuffer = bytes; }

    bool sendText(const std::string& text)
    {
        mWs.text(true);
        beast::error_code ec;
        mWs.write(net::buffer(text), ec);
        return !ec;
    }
    bool sendBinary(const std::string& data)
    {
        mWs.binary(true);
        beast::error_code ec;
        mWs.write(net::buffer(data), ec);
        return !ec;
    }
    bool subscribe(uint32_t subId, uint32_t channelId)
    {
        return sendText(
            json{{"op", "subscribe"}, {"subscriptions", {{{"id", subId}, {"channelId", channelId}}}}}.dump());
    }

    /// The next message within `timeoutMs`; false on time-out or when the socket closed.
    bool next(std::string& data, bool& binary, int timeoutMs = 10000)
    {
        bool done = false;
        beast::error_code ec;
        mBuffer.consume(mBuffer.size());
        if (!mReading) {
            mReading = true;
            mWs.async_read(mBuffer, [this](beast::error_code e, std::size_t) {
                mReading = false;
                mDone = true;
                mEc = e;
            });
        }
        mDone = false;
        run(mDone, timeoutMs);
        done = mDone;
        if (!done)
            return false;
        if (mEc) {
            mClosed = true;
            return false;
        }
        binary = mWs.got_binary();
        data = beast::buffers_to_string(mBuffer.data());
        mBuffer.consume(mBuffer.size());
        return true;
    }
    bool closed() const { return mClosed; }

    /// Reads until a text message with op `op` came; false after `timeoutMs`.
    bool waitForOp(const std::string& op, json& out, int timeoutMs = 10000)
    {
        return waitFor(
            [&](bool binary, const std::string& data) {
                if (binary)
                    return false;
                json j = json::parse(data, nullptr, false);
                if (j.is_object() && j.value("op", "") == op) {
                    out = j;
                    return true;
                }
                return false;
            },
            timeoutMs);
    }

    /// Reads until a message of subscription `subId` satisfies `pred`; false after `timeoutMs`.
    bool waitForData(uint32_t subId, const std::function<bool(const json&)>& pred, json& out,
                     int timeoutMs = 10000)
    {
        return waitFor(
            [&](bool binary, const std::string& data) {
                if (!binary || data.size() < 13 || static_cast<uint8_t>(data[0]) != 1)
                    return false;
                uint32_t sub = 0;
                std::memcpy(&sub, data.data() + 1, 4);
                if (sub != subId)
                    return false;
                json j = json::parse(data.substr(13), nullptr, false);
                if (!j.is_discarded() && pred(j)) {
                    out = j;
                    return true;
                }
                return false;
            },
            timeoutMs);
    }

    bool waitFor(const std::function<bool(bool, const std::string&)>& pred, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0)
                return false;
            std::string data;
            bool binary = false;
            if (!next(data, binary, left))
                return false;
            if (pred(binary, data))
                return true;
        }
    }

    /// A service call as the Foxglove protocol frames it.
    static std::string serviceCall(uint32_t serviceId, uint32_t callId, const std::string& encoding,
                                   const std::string& payload)
    {
        std::string m(13, '\0');
        m[0] = 2;
        std::memcpy(&m[1], &serviceId, 4);
        std::memcpy(&m[5], &callId, 4);
        const uint32_t n = static_cast<uint32_t>(encoding.size());
        std::memcpy(&m[9], &n, 4);
        return m + encoding + payload;
    }

private:
    void run(bool& done, int timeoutMs)
    {
        mIoc.restart();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done && std::chrono::steady_clock::now() < end)
            mIoc.run_one_for(std::chrono::milliseconds(20));
    }

    int mPort;
    net::io_context mIoc;
    websocket::stream<beast::tcp_stream> mWs;
    beast::flat_buffer mBuffer;
    std::string mProtocol;
    bool mReading = false;
    bool mDone = false;
    bool mClosed = false;
    int mReceiveBuffer = 0;
    beast::error_code mEc;
};

/// Sends the frames of `make(n)` for n = first, first + 1, ... every `periodMs` from a
/// thread of its own until it is stopped (at most `maxFrames`).
class Feeder
{
public:
    Feeder(Monitor& m, unsigned int first, std::function<std::vector<uint8_t>(unsigned int)> make,
           int periodMs = 40, unsigned int maxFrames = 3000)
        : mThread([this, &m, first, make, periodMs, maxFrames] {
              for (unsigned int n = first; n < first + maxFrames && !mStop; ++n) {
                  m.send(make(n));
                  std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
              }
          })
    {
    }
    ~Feeder()
    {
        mStop = true;
        mThread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

/// Polls `pred` until it holds or `timeoutMs` passed.
inline bool eventually(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

/// Full path of a program found on PATH (or in `envName` when set); empty if none.
inline std::string findProgram(const char* name, const char* envName = nullptr)
{
    if (envName) {
        const char* v = std::getenv(envName);
        if (v && *v)
            return v;
    }
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        const size_t colon = p.find(':', start);
        const std::string dir =
            p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0)
            return full;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return std::string();
}

/// The npm packages of the tests, installed into the build tree by `npm ci` at build time.
inline std::string nodeModulesDir()
{
    return std::string(SORVEK_MONITOR_NODE_DIR);
}
inline bool nodePackagesInstalled()
{
    struct stat st;
    return stat((nodeModulesDir() + "/node_modules/@foxglove/ws-protocol/package.json").c_str(), &st) == 0 &&
           stat((nodeModulesDir() + "/node_modules/playwright-core/package.json").c_str(), &st) == 0;
}
inline std::string scriptPath(const std::string& name)
{
    return std::string(SORVEK_MONITOR_TEST_DIR) + "/" + name;
}

} // namespace MonitorTest
