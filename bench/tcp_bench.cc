// TCP loopback throughput: PortTCPClient::write into a PortTCPServer read loop
// (with the caller's free of each delivered block) against plain send/recv on the
// very same connection, for 1 KiB and 64 KiB blocks; and a 64 MiB frame sent in 64 KiB
// pieces, read through a port by a reader that hands back everything short of the
// frame (push-back), against plain recv of the same bytes. The ratios are printed at
// the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include "RatioReport.hh"

namespace {

/// A server port on 127.0.0.1 with its first client connected.
struct Connection
{
    // Members are destroyed in reverse order, so the client goes away before the server it is
    // connected to.
    std::unique_ptr<Com::PortTCPServer> server;
    std::unique_ptr<Com::PortTCPClient> client;

    // The server must be opened first: it asks for port 0, and the client is then given
    // server->getId() as its port. Returns false as soon as one end cannot be opened or no client
    // has turned up.
    bool make()
    {
        setenv("DCERRORLEVEL", "WARN", 0); // keep the connection notices out of the figures
        server = std::make_unique<Com::PortTCPServer>(static_cast<unsigned long>(INADDR_LOOPBACK), 0, false,
                                                      false, 4);
        if (!server->open(0))
            return false;
        client = std::make_unique<Com::PortTCPClient>(static_cast<unsigned long>(INADDR_LOOPBACK),
                                                      server->getId(), false, false);
        if (!client->open())
            return false;
        // Polls at most 1000 times, so a connection that never arrives makes the benchmark report
        // an error instead of hanging.
        for (int i = 0; i < 1000 && !server->isConnected(); ++i)
            server->checkForClient();
        return server->isConnected();
    }
};

// One thread drives both ends of the connection, so neither call may block: a blocking send of a
// block larger than the socket buffers would wait for a reader that never gets its turn.
void BM_PlainSendRecv(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Connection c;
    if (!c.make()) {
        state.SkipWithError("cannot connect");
        return;
    }
    const int tx = c.client->getDescriptor();
    const int rx = c.server->getDescriptor();
    std::vector<char> out(size, 'p');
    std::vector<char> in(100000);
    for (auto _ : state) {
        size_t sent = 0;
        size_t got = 0;
        // The loop ends on bytes received, not bytes sent, so each iteration leaves the connection
        // empty for the next. got cannot pass size, because only size bytes are sent per
        // iteration.
        while (got < size) {
            if (sent < size) {
                // A full socket buffer gives n <= 0 and leaves sent as it was, so the rest is
                // offered again after the next recv. If 40000 of 65536 bytes are taken, the next
                // pass offers the remaining 25536.
                ssize_t n = send(tx, out.data() + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0)
                    sent += static_cast<size_t>(n);
            }
            ssize_t n = recv(rx, in.data(), in.size(), MSG_DONTWAIT);
            if (n > 0)
                got += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_PortTCPWriteRead(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Connection c;
    if (!c.make()) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::vector<char> out(size, 't');
    for (auto _ : state) {
        if (!c.client->write(out.data(), size, -1)) {
            state.SkipWithError("write failed");
            break;
        }
        size_t got = 0;
        // The block may arrive in several reads, so the sizes are added up until the whole of it
        // is there. Each block is freed here, which is part of the measured cost.
        while (got < size) {
            void* block = nullptr;
            if (c.server->read(block)) {
                got += static_cast<size_t>(c.server->getTransmitSize());
                benchmark::DoNotOptimize(block);
                free(block);
            } else {
                // No other thread serves the client, so when a read yields nothing this one
                // flushes the client before trying again.
                c.client->flush();
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// One frame is 1024 pieces of 64 KiB.
constexpr size_t kFrame = 64u * 1024u * 1024u;
constexpr size_t kPiece = 64u * 1024u;

/// A listening loopback socket and the socket connected to it.
struct PlainPair
{
    int listenFd = -1;
    int port = 0;
    int peer = -1; ///< accepted side (the sender)

    // Binds to port 0 so that the kernel picks a free port, then reads the choice back with
    // getsockname. The leading :: is needed because the member has the same name as the socket
    // call.
    bool listen()
    {
        listenFd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listenFd, 4) != 0 || getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port = ntohs(a.sin_port);
        return true;
    }
    // Blocks until a connection is there. The callers connect first; the kernel completes that
    // connection through the listen backlog, so a single thread can do both steps in turn.
    bool accept()
    {
        peer = ::accept(listenFd, nullptr, nullptr);
        return peer >= 0;
    }
    ~PlainPair()
    {
        if (peer >= 0)
            close(peer);
        if (listenFd >= 0)
            close(listenFd);
    }
};

/// Sends `frames` frames of kFrame bytes in kPiece pieces.
std::thread sender(int fd, int frames)
{
    // The descriptor is captured by value and stays owned by the PlainPair, so the caller must
    // join the thread before the pair is destroyed. A failed send ends the thread early.
    return std::thread([fd, frames] {
        std::vector<char> piece(kPiece, 'f');
        for (int f = 0; f < frames; ++f)
            for (size_t at = 0; at < kFrame; at += kPiece) {
                size_t done = 0;
                while (done < kPiece) {
                    ssize_t n = send(fd, piece.data() + done, kPiece - done, MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    done += size_t(n);
                }
            }
    });
}

void BM_PlainRecvFrame(benchmark::State& state)
{
    PlainPair pair;
    if (!pair.listen()) {
        state.SkipWithError("cannot listen");
        return;
    }
    int rx = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(pair.port));
    if (connect(rx, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !pair.accept()) {
        state.SkipWithError("cannot connect");
        close(rx);
        return;
    }
    // max_iterations is the number of passes the loop below makes, so exactly as many frames are
    // sent as are read. With Iterations(4) that is 4 * 64 MiB = 256 MiB.
    std::thread tx = sender(pair.peer, int(state.max_iterations));
    std::vector<char> frame(kFrame);
    for (auto _ : state) {
        size_t got = 0;
        while (got < kFrame) {
            // Never asks for more than the frame still lacks, so the first bytes of the next frame
            // stay in the socket for the next iteration.
            ssize_t n = recv(rx, frame.data() + got, std::min<size_t>(100000, kFrame - got), 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        benchmark::DoNotOptimize(frame.data());
    }
    // Joined only after the reading loop: the sender blocks once the socket buffers are full, and
    // an earlier join would wait for it forever.
    tx.join();
    close(rx);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}

void BM_PushBackFrame(benchmark::State& state)
{
    setenv("DCERRORLEVEL", "WARN", 0);
    PlainPair pair;
    if (!pair.listen()) {
        state.SkipWithError("cannot listen");
        return;
    }
    Com::PortTCPClient port(std::string("127.0.0.1"), pair.port, false, false);
    if (!port.open() || !pair.accept()) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::thread tx = sender(pair.peer, int(state.max_iterations));
    long deliveries = 0;
    for (auto _ : state) {
        // A framing reader: everything short of the frame goes back whole.
        for (;;) {
            void* block = nullptr;
            if (!port.read(block))
                continue;
            ++deliveries;
            const size_t n = size_t(port.getTransmitSize());
            // The frame counts as complete only when a single delivery holds all of it, so the
            // loop relies on pushed-back bytes coming again in front of the new ones. A delivery
            // of 67109000 bytes, for example, exceeds kFrame (67108864) by 136, and those 136 go
            // back for the next frame.
            if (n >= kFrame) {
                if (n > kFrame)
                    port.pushBack(static_cast<char*>(block) + kFrame, int(n - kFrame));
                free(block);
                break;
            }
            port.pushBack(block, int(n));
            // The block is freed by this loop on both paths, and only after pushBack, which is
            // handed a pointer into it.
            free(block);
        }
    }
    tx.join();
    state.counters["deliveries_per_frame"] = double(deliveries) / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}

BENCHMARK(BM_PlainSendRecv)->Arg(1024)->Arg(65536);
BENCHMARK(BM_PlainRecvFrame)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushBackFrame)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortTCPWriteRead)->Arg(1024)->Arg(65536);

} // namespace

// These are full run names, with the argument and the iteration count in them, so a change to Arg
// or Iterations above has to be repeated here.
SORVEK_BENCH_MAIN({{"BM_PortTCPWriteRead/1024", "BM_PlainSendRecv/1024"},
                   {"BM_PortTCPWriteRead/65536", "BM_PlainSendRecv/65536"},
                   {"BM_PushBackFrame/iterations:4", "BM_PlainRecvFrame/iterations:4"}})
