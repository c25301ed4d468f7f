// Datagram rate over loopback: PortUDPSend::write into PortUDPReceive::read
// (with the caller's free of each delivered block) against plain sendto/recvfrom
// on the same kind of socket pair, measured in the same run; the ratios of the
// times per datagram are printed at the end.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "PortUDPReceive.hh"
#include "PortUDPSend.hh"
#include "RatioReport.hh"

namespace {

// Gives the port in host byte order, or -1 when getsockname fails. The plain benchmark binds to
// port 0, so its number is known only after the system has picked one.
int boundPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    return ntohs(addr.sin_port);
}

// Blocks for at most one second. The result of poll is dropped because both callers read once more
// afterwards and judge that second read.
void waitReadable(int fd)
{
    pollfd pfd{};
    pfd.fd = fd;
    pfd.events = POLLIN;
    poll(&pfd, 1, 1000);
}

void BM_PlainSocketDatagram(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    int rx = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (rx < 0 || tx < 0 || bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        state.SkipWithError("cannot make the socket pair");
        return;
    }
    addr.sin_port = htons(static_cast<uint16_t>(boundPort(rx)));
    std::vector<char> out(size, 'd');
    // Larger than the biggest registered size, 65000, so recvfrom never truncates a datagram and
    // its result can be compared with size.
    std::vector<char> in(65536);
    for (auto _ : state) {
        // Each iteration sends one datagram and takes it back before the next, so the time per
        // iteration is one full send and receive and no queue builds up.
        if (sendto(tx, out.data(), size, 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) !=
            static_cast<ssize_t>(size)) {
            state.SkipWithError("sendto failed");
            break;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        ssize_t got = recvfrom(rx, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // The receiving socket is non-blocking, so a datagram that has not arrived yet gives -1.
        // After the wait there is one retry; if that misses too, the size check below ends the
        // run.
        if (got < 0) {
            waitReadable(rx);
            got = recvfrom(rx, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        }
        if (got != static_cast<ssize_t>(size)) {
            state.SkipWithError("recvfrom failed");
            break;
        }
        benchmark::DoNotOptimize(in.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    close(rx);
    close(tx);
}

void BM_PortDatagram(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Com::PortUDPReceive receiver("127.0.0.1", 0, false);
    if (!receiver.open()) {
        state.SkipWithError("cannot open the receive port");
        return;
    }
    // The receiver has to be open first, since the destination port is read back from its bound
    // descriptor.
    Com::PortUDPSend sender("127.0.0.1", boundPort(receiver.getDescriptor()));
    if (!sender.open()) {
        state.SkipWithError("cannot open the send port");
        return;
    }
    std::vector<char> out(size, 'd');
    for (auto _ : state) {
        if (!sender.write(out.data(), size, 0)) {
            state.SkipWithError("write failed");
            break;
        }
        // Cleared in each iteration, so that a null left after the retry means no block was
        // delivered.
        void* tgt = nullptr;
        if (!receiver.read(tgt)) {
            waitReadable(receiver.getDescriptor());
            receiver.read(tgt);
        }
        // Covers both a missing block and one of the wrong size; free accepts null, so one path
        // serves both.
        if (!tgt || receiver.getTransmitSize() != static_cast<int>(size)) {
            std::free(tgt);
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(tgt);
        // Freed inside the timed loop, which puts the release of the block into the measured cost.
        std::free(tgt);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

BENCHMARK(BM_PlainSocketDatagram)->Arg(64)->Arg(1024)->Arg(8192)->Arg(65000);
BENCHMARK(BM_PortDatagram)->Arg(64)->Arg(1024)->Arg(8192)->Arg(65000);

} // namespace

// Each pair puts the port benchmark before its plain counterpart. The names are built from
// function and argument, so a changed Arg above needs the same change here.
SORVEK_BENCH_MAIN({{"BM_PortDatagram/64", "BM_PlainSocketDatagram/64"},
                   {"BM_PortDatagram/1024", "BM_PlainSocketDatagram/1024"},
                   {"BM_PortDatagram/8192", "BM_PlainSocketDatagram/8192"},
                   {"BM_PortDatagram/65000", "BM_PlainSocketDatagram/65000"}})
