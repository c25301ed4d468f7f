// One frame of a module host with 5 plug-ins, 3 network connections (a TCP server, a
// UDP receiver, a TCP client to a peer process that drains it) and a shared-memory
// connection read by another process: idle, with a 1000-object RDB frame sent out
// through the TCP client and into shared memory, and with such a frame coming in from
// a peer process on the TCP server (the wait for the peer is not timed). Each is set against the same parts
// called bare in one iteration (the handler's update, the plug-ins' setData and update,
// the handler's raw send, the shared-memory writer), so that the ratio is the frame
// loop's and the communicator's own overhead.

#include "ComHandler.hh"
#include "Communicator.hh"
#include "Controller.hh"
#include "ErrorBase.hh"
#include "Iface.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "RatioReport.hh"
#include "ShdMem.hh"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const uint32_t kStopFrame = 0xFFFFFFFFu;

class QuietReporter : public Util::ErrorBase
{
public:
    QuietReporter() : Util::ErrorBase("Bench", Util::ErrorBase::NONE) {}

protected:
    void processMsgStrg(const char*, int) override {}
};

class BenchController : public Framework::Controller
{
public:
    explicit BenchController(Util::ErrorBase* error) : Framework::Controller("BenchController", error) {}
    ~BenchController() override { deleteWrappers(); }
    /// Counts the packages handed in; the host reads them as they are.
    void handleMessage(void* data, size_t size, int) override
    {
        ++received;
        const unsigned char* p = static_cast<const unsigned char*>(data);
        sink = sink + p[size - 1];
    }
    uint64_t received = 0;
    volatile unsigned char sink = 0;
    using Framework::Controller::loadPlugin;
    using Framework::Controller::setCommunicator;
    using Framework::Controller::setIface;
    void runPlugins()
    {
        ++mFrameNo;
        updateWrappers(false);
    }
};

key_t benchKey()
{
    static unsigned n = 0;
    for (;;) {
        key_t key = static_cast<key_t>(
            0x38000000u |
            ((unsigned(getpid()) * 40503u + unsigned(time(nullptr)) + ++n * 7919u) & 0x07FFFFFFu));
        if (shmget(key, 0, 0) < 0)
            return key;
    }
}

/// A reader process that takes every message of segment `key` until the stop frame.
pid_t startReader(key_t key)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    Framework::ShdMem mem(static_cast<unsigned int>(key), 0, false);
    if (mem.getStart()) {
        Framework::RDBShmReader reader(mem.getStart(), mem.getSize(), 0x2);
        bool stop = false;
        while (!stop)
            if (reader.read([&](RDB_MSG_t* msg) { stop = msg->hdr.frameNo == kStopFrame; }, 5.0) < 0)
                break;
    }
    _exit(0);
}

/// A listening socket on an ephemeral port of 127.0.0.1 and a process that accepts one
/// client and discards what it sends until it closes.
pid_t startSink(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    pid_t child = fork();
    if (child == 0) {
        const int client = accept(fd, nullptr, nullptr);
        static char buf[1 << 16];
        while (recv(client, buf, sizeof(buf), 0) > 0)
            ;
        _exit(0);
    }
    ::close(fd);
    return child;
}

/// A UDP port number that a socket held with address reuse while the host's receiver
/// took it over.
int reservedUdpPort(int& holder)
{
    holder = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    return ntohs(addr.sin_port);
}

/// A 1000-object RDB frame.
std::vector<uint32_t> objectFrame(uint32_t frame)
{
    RDB_MSG_t* msg = nullptr;
    Framework::RDBHandler::addPackage(msg, frame * 0.01, frame, RDB_PKG_ID_OBJECT_STATE, 1000);
    const size_t size = msg->hdr.headerSize + msg->hdr.dataSize;
    std::vector<uint32_t> words((size + 3) / 4);
    std::memcpy(words.data(), msg, size);
    std::free(msg);
    return words;
}

/// The module host of the benchmark.
struct Host
{
    QuietReporter quiet;
    Com::ComHandler handler{"Bench", &quiet, false, false, "lo"};
    BenchController controller{&quiet};
    Framework::Communicator comm{"Bench", &controller, &quiet, "lo"};
    Framework::Iface iface{"BenchIface"};
    key_t key = benchKey();
    pid_t reader = -1;
    pid_t sink = -1;
    bool ok = false;

    Host()
    {
        controller.setIface(&iface);
        controller.setCommunicator(&comm);
        for (int i = 0; i < 5; ++i)
            if (!controller.loadPlugin("P" + std::to_string(i), BENCH_PLUGIN, "", static_cast<unsigned>(i)))
                return;
        controller.init();
        int holder = -1;
        const int udpPort = reservedUdpPort(holder);
        int sinkPort = 0;
        sink = startSink(sinkPort);
        ok = udpPort > 0 && sink > 0 && comm.createConnectionTCPServer("In", 0) &&
             comm.createConnectionUDPReceive("UdpIn", static_cast<unsigned>(udpPort)) &&
             comm.createConnectionTCPClient("Out", static_cast<unsigned>(sinkPort), "127.0.0.1") &&
             handler.portIsConnected("Out") &&
             comm.createConnectionShm("Shm", static_cast<unsigned>(key), 4 << 20, true, 0x2, true, false);
        if (holder >= 0)
            ::close(holder);
        comm.setShmTimeout(5.0);
        if (ok)
            reader = startReader(key);
    }
    ~Host()
    {
        std::vector<uint32_t> stop = objectFrame(kStopFrame);
        comm.sendViaConnection("Shm", stop.data(), static_cast<unsigned int>(stop.size() * 4), 0.0);
        if (reader > 0)
            waitpid(reader, nullptr, 0);
        comm.terminateConnection("Out");
        handler.update();
        if (sink > 0) {
            kill(sink, SIGTERM);
            waitpid(sink, nullptr, 0);
        }
    }
};

void BM_FrameIdle(benchmark::State& state)
{
    Host host;
    if (!host.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    double t = 0.0;
    for (auto _ : state)
        host.controller.update(t += 0.01);
}
BENCHMARK(BM_FrameIdle)->UseRealTime();

void BM_PartsIdle(benchmark::State& state)
{
    Host host;
    if (!host.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        host.handler.update();
        host.controller.runPlugins();
    }
}
BENCHMARK(BM_PartsIdle)->UseRealTime();

void BM_FrameOut(benchmark::State& state)
{
    Host host;
    if (!host.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<uint32_t> frame = objectFrame(1);
    RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(frame.data());
    const unsigned int size = msg->hdr.headerSize + msg->hdr.dataSize;
    double t = 0.0;
    for (auto _ : state) {
        host.controller.update(t += 0.01);
        if (!host.comm.sendViaConnection("Out", msg, size, 0.0) ||
            !host.comm.sendViaConnection("Shm", msg, size, 0.0)) {
            state.SkipWithError("send failed");
            break;
        }
        ++msg->hdr.frameNo;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(size));
}
BENCHMARK(BM_FrameOut)->UseRealTime();

void BM_PartsOut(benchmark::State& state)
{
    Host host;
    if (!host.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    // The writer on a segment of its own, read by a process of its own.
    const key_t key = benchKey();
    Framework::ShdMem mem(static_cast<unsigned int>(key), 4 << 20, true);
    Framework::RDBHandler writer;
    writer.shmConfigure(mem.getStart(), 2, mem.getSize());
    const pid_t reader = startReader(key);
    std::vector<uint32_t> frame = objectFrame(1);
    RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(frame.data());
    const unsigned int size = msg->hdr.headerSize + msg->hdr.dataSize;
    int last = 0;
    for (auto _ : state) {
        host.handler.update();
        host.controller.runPlugins();
        if (host.handler.sendRaw("Out", msg, size) != 1 || !writer.shmWriteMsg(msg, 0x2, last, 5.0)) {
            state.SkipWithError("send failed");
            break;
        }
        ++msg->hdr.frameNo;
    }
    std::vector<uint32_t> stop = objectFrame(kStopFrame);
    writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(stop.data()), 0x2, last, 5.0);
    waitpid(reader, nullptr, 0);
    state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(size));
}
BENCHMARK(BM_PartsOut)->UseRealTime();

/// Words shared with the peer that sends frames in.
struct InBoard
{
    std::atomic<uint32_t> wanted; ///< frames the host asked for
    std::atomic<uint32_t> sent;   ///< frames the peer has written
    std::atomic<uint32_t> stop;
};

/// A peer process that connects to the host's server `port` and sends one 1000-object
/// frame each time the host asks for one.
pid_t startFeeder(int port, InBoard* board)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        _exit(1);
    std::vector<uint32_t> frame = objectFrame(1);
    const size_t size = reinterpret_cast<RDB_MSG_t*>(frame.data())->hdr.headerSize +
                        reinterpret_cast<RDB_MSG_t*>(frame.data())->hdr.dataSize;
    while (!board->stop.load()) {
        if (board->sent.load() >= board->wanted.load()) {
            usleep(5);
            continue;
        }
        const char* p = reinterpret_cast<const char*>(frame.data());
        size_t left = size;
        while (left > 0) {
            const ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
            if (n <= 0)
                _exit(2);
            p += n;
            left -= static_cast<size_t>(n);
        }
        board->sent.fetch_add(1);
    }
    ::close(fd);
    _exit(0);
}

/// The host with a peer feeding its TCP server; `step` runs one timed frame.
template <class Step> void frameIn(benchmark::State& state, Step step)
{
    Host host;
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (!host.ok || page == MAP_FAILED) {
        state.SkipWithError("set-up failed");
        return;
    }
    InBoard* board = new (page) InBoard();
    const int port = host.handler.getReceivePort("In", false, false)->getId();
    host.comm.setProtocol("In", Com::PortBase::protoMagic);
    const pid_t feeder = startFeeder(port, board);
    const size_t size = objectFrame(1).size() * 4;
    // The client is accepted and its clone entered during the first updates.
    double t = 0.0;
    board->wanted.store(1);
    for (int i = 0; i < 5000 && host.controller.received == 0; ++i) {
        host.controller.update(t += 0.01);
        usleep(200);
    }
    uint64_t taken = host.controller.received;
    for (auto _ : state) {
        state.PauseTiming();
        board->wanted.fetch_add(1);
        // Until the peer has written the frame and it waits whole in the clone's socket
        // (bounded: a frame larger than the socket's buffer is read over several steps).
        for (int i = 0; i < 100000 && board->sent.load() < board->wanted.load(); ++i)
            usleep(5);
        usleep(20);
        state.ResumeTiming();
        while (host.controller.received == taken) {
            step(host, t += 0.01);
        }
        taken = host.controller.received;
    }
    board->stop.store(1);
    waitpid(feeder, nullptr, 0);
    munmap(page, 4096);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_FrameIn(benchmark::State& state)
{
    frameIn(state, [](Host& host, double t) { host.controller.update(t); });
}
BENCHMARK(BM_FrameIn)->UseRealTime();

void BM_PartsIn(benchmark::State& state)
{
    frameIn(state, [](Host& host, double) {
        host.handler.update();
        host.controller.runPlugins();
    });
}
BENCHMARK(BM_PartsIn)->UseRealTime();

} // namespace

SORVEK_BENCH_MAIN({{"BM_FrameIdle/real_time", "BM_PartsIdle/real_time"},
                   {"BM_FrameOut/real_time", "BM_PartsOut/real_time"},
                   {"BM_FrameIn/real_time", "BM_PartsIn/real_time"}})
