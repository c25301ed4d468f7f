// The handler's receive cycle. RDB messages of 1 KiB and 64 KiB from a TCP peer
// in another process go through update() into a counting callback, against plain
// recv of the very same bytes from the same kind of peer; and the cost of an idle
// update() with 1, 10 and 100 receive ports. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CallbackIface.hh"
#include "ComHandler.hh"
#include "NetPackage.hh"
#include "RatioReport.hh"
#include "qzRDBIcd.h"

namespace {

// The result is exactly total bytes long: the header, then filler. dataSize counts only what
// follows the header, so total must be at least the header size or the unsigned subtraction wraps.
std::string rdbMessage(size_t total)
{
    std::string m(total, 'd');
    RDB_MSG_HDR_t hdr{};
    hdr.magicNo = RDB_MAGIC_NO;
    hdr.headerSize = sizeof(RDB_MSG_HDR_t);
    hdr.dataSize = static_cast<uint32_t>(total - sizeof(RDB_MSG_HDR_t));
    std::memcpy(&m[0], &hdr, sizeof(hdr));
    return m;
}

// Messages per request: 16 of 65536 bytes make 1 MiB, 256 of 1024 bytes make 256 KiB. The peer and
// both receiving benchmarks call this, so they agree on where a batch ends.
int batchFor(size_t size)
{
    return size >= 65536 ? 16 : 256;
}

/// A peer process that connects to 127.0.0.1:port (given through a pipe) and
/// sends one batch of messages for every request byte it reads.
class Sender
{
public:
    // Forks before the caller has opened a listener, so the child inherits no listening socket. It
    // then blocks on the pipe until start() delivers the port.
    Sender(size_t size)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        mPipe = fds[1];
        mPid = fork();
        if (mPid == 0) {
            // Without this close the child would hold a write end itself and never see end of file
            // if the parent went away before start().
            close(fds[1]);
            int port = 0;
            // A short read means that no port came. _exit ends the child without running the exit
            // handlers or flushing the stdio buffers copied from the parent.
            if (read(fds[0], &port, sizeof(port)) != sizeof(port))
                _exit(1);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
                _exit(1);
            std::string batch;
            for (int i = 0; i < batchFor(size); ++i)
                batch += rdbMessage(size);
            char req;
            // Ends when the parent closes the connection or the receive fails; either way the
            // child exits.
            while (recv(fd, &req, 1, 0) == 1) {
                size_t done = 0;
                // send may accept only part of the batch, so done tracks the offset. MSG_NOSIGNAL
                // turns a closed connection into an error return instead of SIGPIPE.
                while (done < batch.size()) {
                    const ssize_t n = send(fd, batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
                    if (n <= 0)
                        _exit(0);
                    done += static_cast<size_t>(n);
                }
            }
            _exit(0);
        }
        close(fds[0]);
    }
    // Both members stay -1 if the pipe could not be made. The check on mPid matters because kill
    // with -1 would signal every process the user may signal. waitpid then reaps the child, which
    // would otherwise remain a zombie.
    ~Sender()
    {
        if (mPipe >= 0)
            close(mPipe);
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    void start(int port) { (void)!write(mPipe, &port, sizeof(port)); }

private:
    pid_t mPid = -1;
    int mPipe = -1;
};

// Its running count tells the handler benchmark when a batch is complete; it is never reset.
class Counter : public Com::CallbackIface
{
public:
    void incomingPackage(const Com::NetPackage& pkg) override
    {
        ++count;
        bytes += pkg.getSize();
    }
    long count = 0;
    size_t bytes = 0;
};

void BM_PlainRecv(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    const size_t batchBytes = size * static_cast<size_t>(batchFor(size));
    Sender sender(size);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // Sent only after listen, so the peer's connect finds a socket that queues it until accept.
    sender.start(ntohs(a.sin_port));
    const int fd = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::vector<char> in(100000);
    for (auto _ : state) {
        char req = 'r';
        send(fd, &req, 1, MSG_NOSIGNAL);
        size_t got = 0;
        // TCP keeps no message boundaries, so only the byte total is checked: 1024 times 256 gives
        // 262144 bytes. The next request goes out after the whole batch is in, so nothing carries
        // over between iterations.
        while (got < batchBytes) {
            const ssize_t n = recv(fd, in.data(), in.size(), 0);
            if (n <= 0) {
                state.SkipWithError("peer gone");
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    close(listener);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(batchBytes));
}

void BM_HandlerUpdate(benchmark::State& state)
{
    // The last argument 0 leaves a level already set in the environment untouched.
    setenv("DCERRORLEVEL", "WARN", 0); // keep connection notices out of the figures
    const size_t size = static_cast<size_t>(state.range(0));
    const long batch = batchFor(size);
    Sender sender(size);
    Com::ComHandler handler("Bench", nullptr, false, false, "lo");
    if (!handler.createServerPortImmediate("Peer", 0, false, false)) {
        state.SkipWithError("cannot listen");
        return;
    }
    handler.setProtocol("Peer", Com::PortBase::protoMagic);
    Com::PortBase* port = handler.getReceivePort("Peer", false, false);
    Counter counter;
    counter.setComHandler(&handler);
    counter.registerPortCallback(port, true);
    sender.start(port->getId());
    // The connection is taken up inside update(), so it is called until the peer is there; the
    // request bytes below need that connection.
    while (!port->isConnected())
        handler.update();
    for (auto _ : state) {
        char req = 'r';
        handler.sendRaw("Peer", &req, 1);
        // Relative to the running count: with 1 KiB messages each iteration moves the goal 256
        // further.
        const long goal = counter.count + batch;
        while (counter.count < goal) {
            // The wait ends early when data arrives and after one millisecond otherwise; update()
            // runs in both cases.
            pollfd p{port->getDescriptor(), POLLIN, 0};
            poll(&p, 1, 1); // as a frame loop would wait for its next frame
            handler.update();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * batch * static_cast<int64_t>(size));
}

void BM_IdleUpdate(benchmark::State& state)
{
    setenv("DCERRORLEVEL", "WARN", 0);
    const int ports = static_cast<int>(state.range(0));
    Com::ComHandler handler("Bench", nullptr, false, false, "lo");
    for (int i = 0; i < ports; ++i) {
        // Ephemeral receive ports on 127.0.0.1 that nobody sends to.
        if (!handler.initUDPRcvPort("Idle" + std::to_string(i), 0UL, 0)) {
            state.SkipWithError("cannot open a receive port");
            return;
        }
    }
    for (auto _ : state)
        handler.update();
    // The rate flag divides by the elapsed time and the invert flag turns the result over, leaving
    // time / (iterations * ports). For 1000 iterations with 10 ports the time is divided by 10000.
    state.counters["ns_per_port"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ports,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Wall-clock time is used because part of the work happens in the peer process and in waits, which
// this process's CPU time leaves out. It also adds "/real_time" to the names used in the pairs
// below.
BENCHMARK(BM_PlainRecv)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_HandlerUpdate)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_IdleUpdate)->Arg(1)->Arg(10)->Arg(100);

} // namespace

// The first two pairs set the handler against plain recv; the last two set many idle ports against
// one, so a ratio near 10 or 100 means the cost grows in step with the number of ports.
SORVEK_BENCH_MAIN({{"BM_HandlerUpdate/1024/real_time", "BM_PlainRecv/1024/real_time"},
                   {"BM_HandlerUpdate/65536/real_time", "BM_PlainRecv/65536/real_time"},
                   {"BM_IdleUpdate/10", "BM_IdleUpdate/1"},
                   {"BM_IdleUpdate/100", "BM_IdleUpdate/1"}})
