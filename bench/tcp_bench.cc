// TCP loopback throughput: PortTCPClient::write into a PortTCPServer read loop
// (with the caller's free of each delivered block) against plain send/recv on the
// very same connection, for 1 KiB and 64 KiB blocks; the ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include "RatioReport.hh"

namespace {

/// A server port on 127.0.0.1 with its first client connected.
struct Connection
{
    std::unique_ptr<Com::PortTCPServer> server;
    std::unique_ptr<Com::PortTCPClient> client;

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
        for (int i = 0; i < 1000 && !server->isConnected(); ++i)
            server->checkForClient();
        return server->isConnected();
    }
};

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
        while (got < size) {
            if (sent < size) {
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
        while (got < size) {
            void* block = nullptr;
            if (c.server->read(block)) {
                got += static_cast<size_t>(c.server->getTransmitSize());
                benchmark::DoNotOptimize(block);
                free(block);
            } else {
                c.client->flush();
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

BENCHMARK(BM_PlainSendRecv)->Arg(1024)->Arg(65536);
BENCHMARK(BM_PortTCPWriteRead)->Arg(1024)->Arg(65536);

} // namespace

SORVEK_BENCH_MAIN({{"BM_PortTCPWriteRead/1024", "BM_PlainSendRecv/1024"},
                   {"BM_PortTCPWriteRead/65536", "BM_PlainSendRecv/65536"}})
