// sorvek-monitor against the plain cost of its input:
//  - parsing a frame of 1000 object states (extended form, 208 KB) with the library's
//    RDBHandler, the baseline;
//  - the monitor's reading side taking the same frame (FrameCollector::add), and that
//    plus the JSON of its scene, object and statistics channels, which the server makes
//    once per frame for all clients;
//  - the monitor as a process at 60 frames/s of such frames over TCP for 5 s, with one
//    client that reads every channel and one that never reads: frames missed (aim 0),
//    updates the reading client got, and the writer's largest lag behind its schedule.
// The benchmark process runs on one core, the monitor on another.

#include "RatioReport.hh"

#include "FoxgloveJson.hh"
#include "FrameCollector.hh"
#include "PortTCPServer.hh"
#include "RDBHandler.hh"
#include "ToolSupport.hh"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned int kObjects = 1000;

// Returns one complete RDB message as its own byte copy: start of frame, kObjects extended states,
// end of frame. The simulation time follows from the number at 60 frames/s, so frame 60 is stamped
// 1.0 s.
std::vector<uint8_t> frame(unsigned int no)
{
    RDB_MSG_t* msg = nullptr;
    const double t = no / 60.0;
    Framework::RDBHandler::addPackage(msg, t, no, RDB_PKG_ID_START_OF_FRAME);
    // This points into the message itself. It has to be filled before the next addPackage, which
    // takes msg by reference and may move the block.
    RDB_OBJECT_STATE_t* s = static_cast<RDB_OBJECT_STATE_t*>(
        Framework::RDBHandler::addPackage(msg, t, no, RDB_PKG_ID_OBJECT_STATE, kObjects, true));
    for (unsigned int i = 0; i < kObjects; ++i) {
        s[i].base.id = i + 1;
        s[i].base.type = RDB_OBJECT_TYPE_PLAYER_CAR;
        std::snprintf(s[i].base.name, sizeof(s[i].base.name), "car%u", i);
        s[i].base.geo.dimX = 4.5f;
        s[i].base.geo.dimY = 1.8f;
        // Cars stand 40 to a row: i = 85 gives column 5, row 2, so x = 25 + no * 0.2 and y = 8.
        // The shift of 0.2 m per frame at 60 frames/s is 12 m/s, which agrees with the speed set
        // below.
        s[i].base.pos.x = 5.0 * (i % 40) + no * 0.2;
        s[i].base.pos.y = 4.0 * (i / 40);
        s[i].base.pos.h = 0.01f * i;
        s[i].ext.speed.x = 12.0;
    }
    Framework::RDBHandler::addPackage(msg, t, no, RDB_PKG_ID_END_OF_FRAME);
    const uint8_t* p = reinterpret_cast<uint8_t*>(msg);
    // The length comes from the header's two size fields, read after the last package was added.
    // The bytes are copied out because msg is a malloc block that is freed here.
    std::vector<uint8_t> out(p, p + msg->hdr.headerSize + msg->hdr.dataSize);
    std::free(msg);
    return out;
}

// A core number the machine lacks is ignored: with a single core, pin(1) leaves the process where
// it was. The mask applies to the calling thread, and threads and children created later inherit
// it.
void pin(int core)
{
    if (core < 0 || core >= static_cast<int>(std::thread::hardware_concurrency()))
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

/// Reads every object state of a frame, as a module's handler would.
class PlainParser : public Framework::RDBHandler
{
public:
    void parseStartOfFrame(const double&, const unsigned int&) override {}
    void parseEndOfFrame(const double&, const unsigned int&) override {}
    void parseEntry(RDB_OBJECT_STATE_t* data, const double&, const unsigned int&, const unsigned short&,
                    const unsigned short&, const unsigned int&, const unsigned int&) override
    {
        // One field from the base part and one from the extension, so the entries must be in
        // extended form, as frame() makes them.
        sum += data->base.pos.x + data->ext.speed.x;
    }
    double sum = 0.0;
};

// The result only points at the bytes, so the vector must outlive its use. The receive time is
// taken from the wall clock, the same clock that is later passed to channelPayload.
SorvekTools::Received received(const std::vector<uint8_t>& bytes)
{
    SorvekTools::Received r;
    r.msg.protocol = SorvekTools::Protocol::rdb;
    r.msg.data = bytes.data();
    r.msg.size = bytes.size();
    r.recvTime = SorvekTools::wallTime();
    return r;
}

void BM_ParseFrame(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = frame(1);
    // Rounded up to whole 32-bit words, so 10 bytes would take 3 words. The words give the buffer
    // the alignment for the cast to RDB_MSG_t.
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
    PlainParser parser;
    for (auto _ : state) {
        // parseMessage takes a non-const message, so each pass starts from fresh bytes. This copy
        // is part of the measured time.
        std::memcpy(aligned.data(), bytes.data(), bytes.size());
        parser.parseMessage(reinterpret_cast<RDB_MSG_t*>(aligned.data()));
        benchmark::DoNotOptimize(parser.sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseFrame);

void BM_MonitorReadsFrame(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = frame(1);
    SorvekMonitor::FrameCollector collector("bench");
    for (auto _ : state) {
        collector.add(received(bytes));
        benchmark::DoNotOptimize(collector.framesRead());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MonitorReadsFrame);

void BM_MonitorReadsAndServesFrame(benchmark::State& state)
{
    const std::vector<uint8_t> bytes = frame(1);
    SorvekMonitor::FrameCollector collector("bench");
    size_t out = 0;
    for (auto _ : state) {
        collector.add(received(bytes));
        // Taken once after the frame is in, so the three payloads of a pass are made for the same
        // moment.
        const double now = SorvekTools::wallTime();
        for (uint32_t c : {SorvekMonitor::channelScene, SorvekMonitor::channelObjects, SorvekMonitor::channelFrames})
            out += SorvekMonitor::channelPayload(c, collector, now).size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    // Averaged over the passes: the summed size of the three payloads for one frame.
    state.counters["json_bytes_per_frame"] = static_cast<double>(out) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MonitorReadsAndServesFrame)->Unit(benchmark::kMillisecond);

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

/// A WebSocket client of the monitor subscribed to `channels`; it reads in a thread of
/// its own unless `stalled`, and counts the messages it got.
class Client
{
public:
    Client(int port, const std::vector<uint32_t>& channels, bool stalled) : mWs(mIoc)
    {
        beast::error_code ec;
        tcp::socket& s = mWs.next_layer();
        s.open(tcp::v4(), ec);
        // Set before connect, because the receive window is negotiated there. With so small a
        // buffer and no reads, data for this client soon backs up on the monitor's side.
        if (stalled)
            s.set_option(net::socket_base::receive_buffer_size(4096), ec);
        s.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
        // The decorator alters the upgrade request, so it must be in place before the handshake.
        mWs.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
            req.set(beast::http::field::sec_websocket_protocol, "foxglove.websocket.v1");
        }));
        if (!ec)
            mWs.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
        mOk = !ec;
        nlohmann::json subs = nlohmann::json::array();
        for (uint32_t c : channels)
            subs.push_back({{"id", c}, {"channelId", c}});
        if (mOk)
            mWs.write(net::buffer(nlohmann::json{{"op", "subscribe"}, {"subscriptions", subs}}.dump()), ec);
        // The thread starts only after the subscription is written, so the constructor and the
        // thread never use the stream at the same time.
        if (!stalled && mOk)
            mThread = std::thread([this] {
                beast::flat_buffer b;
                beast::error_code e;
                while (!e) {
                    mWs.read(b, e);
                    // Channel data comes in binary messages and the protocol's JSON control
                    // messages as text, so only binary ones count as updates.
                    if (!e && mWs.got_binary())
                        ++mMessages;
                    // Reads append to the buffer; without this it would grow with every message.
                    b.consume(b.size());
                }
            });
    }
    ~Client()
    {
        beast::error_code ec;
        // This makes the thread's blocking read fail and its loop end. It must come before the
        // join, which would otherwise wait for a server that keeps sending.
        mWs.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        if (mThread.joinable())
            mThread.join();
    }
    bool ok() const { return mOk; }
    unsigned long messages() const { return mMessages; }

private:
    // Declared before the stream, which is constructed from it and must be destroyed first.
    net::io_context mIoc;
    websocket::stream<tcp::socket> mWs;
    std::thread mThread;
    // Atomic because the reading thread counts while the benchmark's thread reads the value.
    std::atomic<unsigned long> mMessages{0};
    bool mOk = false;
};

// A file that does not exist yet gives an empty string, so polling can begin before the child has
// created it.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void BM_MonitorAt60HzWith1000Objects(benchmark::State& state)
{
    const unsigned int frames = 300; // 5 s
    for (auto _ : state) {
        Com::PortTCPServer peer(std::string("127.0.0.1"), 0, true, false, 4);
        peer.setTimeout(5000);
        // Opened before the fork, because the port number obtained here goes into the monitor's
        // source argument.
        if (!peer.open(0)) {
            state.SkipWithError("no peer port");
            return;
        }
        const std::string err = "/tmp/sorvek_monitor_bench_" + std::to_string(getpid()) + ".err";
        const std::string exe = std::string(SORVEK_TOOLS_DIR) + "/sorvek-monitor";
        const std::string src = "tcp:127.0.0.1:" + std::to_string(peer.getId());
        const pid_t pid = fork();
        if (pid == 0) {
            // The child inherited the benchmark's core and moves itself off it; the mask survives
            // execl.
            pin(1);
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            execl(exe.c_str(), exe.c_str(), "--port", "0", "--read-only", src.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int port = -1;
        for (int i = 0; i < 1000 && port < 0; ++i) {
            const std::string e = readFile(err);
            const size_t at = e.find("serving http://127.0.0.1:");
            // The newline is awaited so that a half-written port number is not taken. The searched
            // text is 25 characters long, so the number starts at + 25. The wait lasts about 10 s
            // at most.
            if (at != std::string::npos && e.find('\n', at) != std::string::npos)
                port = std::atoi(e.c_str() + at + 25);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        bool connected = false;
        for (int i = 0; i < 1000 && !connected; ++i) {
            connected = peer.checkForClient();
            if (!connected)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (port < 0 || !connected) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            state.SkipWithError("the monitor did not start");
            return;
        }
        unsigned long updates = 0;
        double lag = 0.0;
        {
            Client reader(port, {1, 2, 3}, false);
            Client stalled(port, {1, 2, 3}, true);
            // All frames are built before the clock starts, so building them does not count as
            // lag.
            std::vector<std::vector<uint8_t>> msgs;
            for (unsigned int f = 1; f <= frames; ++f)
                msgs.push_back(frame(f));
            const double start = SorvekTools::monoTime();
            for (unsigned int f = 1; f <= frames; ++f) {
                // Due times count from the start, not from the previous frame, so delays do not
                // add up: frame 61 is due at start + 1 s.
                const double due = start + (f - 1) / 60.0;
                double now = SorvekTools::monoTime();
                if (due > now)
                    std::this_thread::sleep_for(std::chrono::duration<double>(due - now));
                // Measured just before the write, so a write that blocks shows up in the lag of
                // the following frame.
                lag = std::max(lag, SorvekTools::monoTime() - due);
                peer.write(msgs[f - 1].data(), msgs[f - 1].size(), -1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last frame's way through
            updates = reader.messages();
        }
        kill(pid, SIGINT);
        // The wait comes before the file is read, so that everything the monitor wrote while
        // ending is in it.
        waitpid(pid, nullptr, 0);
        const std::string e = readFile(err);
        std::remove(err.c_str());
        const size_t at = e.find("sorvek-monitor: ", e.find("serving") + 1);
        unsigned long read = 0;
        // Runs at most once, for the first match. In "300 frames, " p is the space after 300 and b
        // the one before it, so the number starts at b + 1. Without a match read stays 0 and all
        // 300 frames count as missed.
        for (size_t p = e.find(" frames, "); p != std::string::npos; p = std::string::npos) {
            size_t b = e.rfind(' ', p - 1);
            read = std::strtoul(e.c_str() + b + 1, nullptr, 10);
        }
        (void)at;
        state.counters["frames_sent"] = frames;
        // Subtracted as doubles, since an unsigned difference would wrap if the monitor reported
        // more frames than were sent.
        state.counters["frames_missed"] = static_cast<double>(frames) - static_cast<double>(read);
        state.counters["reader_updates"] = static_cast<double>(updates);
        state.counters["writer_lag_ms"] = lag * 1e3;
    }
}
// One pass already takes over 5 s and fills the counters, so the library must not choose the
// number of iterations.
BENCHMARK(BM_MonitorAt60HzWith1000Objects)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Done first, so that the client threads started later inherit the core.
    pin(0);
    return SorvekBench::runWithRatios(argc, argv,
                                      {{"BM_MonitorReadsFrame", "BM_ParseFrame"},
                                       {"BM_MonitorReadsAndServesFrame", "BM_ParseFrame"}});
}
