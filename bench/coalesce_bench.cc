// Many small messages per frame: 1000 text messages and 1000 RDB messages of about
// 100 bytes each, sent by a handler to a peer handler in another process over
// loopback TCP, with each send written at once and with the sends coalesced into one
// write per frame; against ZeroMQ PUSH/PULL of 1000 messages of the same size, which
// coalesces its writes in its I/O thread. Each iteration sends a batch and waits for
// the peer's acknowledgement of the whole batch. The sender and the peer are pinned to
// two different cores; the ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zmq.h>

#include "CallbackIface.hh"
#include "ComHandler.hh"
#include "ErrorBase.hh"
#include "NetMessage.hh"
#include "NetPackage.hh"
#include "PortBase.hh"
#include "RatioReport.hh"
#include "qzRDBIcd.h"

namespace {

constexpr int kBatch = 1000;        ///< messages per iteration
constexpr size_t kMessage = 100;    ///< bytes of one message's text or RDB message
constexpr int kPollLimitMs = 10000; ///< a peer that does not answer within this ends the benchmark

/// The first and second CPU this process may run on (the same one when only one).
void pinTo(int which)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return;
    int seen = 0, chosen = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        chosen = cpu;
        if (seen++ == which)
            break;
    }
    if (chosen < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    sched_setaffinity(0, sizeof(one), &one);
}

/// A command text of `kMessage` characters.
std::string text()
{
    std::string t = "data(v=\"";
    while (t.size() + 2 < kMessage)
        t.push_back('x');
    return t + "\")";
}

/// An RDB message of `kMessage` bytes: the header and `kMessage` - 24 bytes of data.
std::string rdbMessage()
{
    std::string m(kMessage, '\0');
    RDB_MSG_HDR_t hdr{};
    hdr.magicNo = RDB_MAGIC_NO;
    hdr.version = RDB_VERSION;
    hdr.headerSize = sizeof(RDB_MSG_HDR_t);
    hdr.dataSize = static_cast<uint32_t>(kMessage - sizeof(RDB_MSG_HDR_t));
    std::memcpy(&m[0], &hdr, sizeof(hdr));
    return m;
}

/// A forked peer; killed when the object goes.
class Child
{
public:
    template <typename Body> explicit Child(Body body)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        mPid = fork();
        if (mPid == 0) {
            close(fds[0]);
            pinTo(1);
            _exit(body(fds[1]));
        }
        close(fds[1]);
        if (read(fds[0], &mPort, sizeof(mPort)) != sizeof(mPort))
            mPort = -1;
        close(fds[0]);
    }
    ~Child()
    {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    long long port() const { return mPort; }

private:
    pid_t mPid = -1;
    long long mPort = -1;
};

/// Counts complete text messages and packages; the peer acknowledges every batch.
class Counter : public Com::CallbackIface
{
public:
    void incomingMessage(const Com::NetMessage&) override { ++count; }
    void incomingPackage(const Com::NetPackage&) override { ++count; }
    int count = 0;
};

/// The peer handler: a server port with the given protocol; one byte back per batch.
int runHandlerPeer(int portPipe, Com::PortBase::PortProtocol protocol)
{
    Com::ComHandler handler("Peer", nullptr, false, false, "lo");
    handler.getErrorBase()->setLevel(Util::ErrorBase::WARN);
    if (!handler.createServerPortImmediate("Bench", 0, false, false))
        return 1;
    handler.setProtocol("Bench", protocol);
    Com::PortBase* srv = handler.getReceivePort("Bench", false, false);
    const long long port = srv->getId();
    if (write(portPipe, &port, sizeof(port)) != sizeof(port))
        return 1;
    Counter counter;
    counter.setComHandler(&handler);
    if (protocol == Com::PortBase::protoVadoza)
        counter.registerMessage("data");
    else
        counter.registerPortCallback(srv, true);
    for (;;) {
        if (srv->isConnected()) {
            pollfd p{srv->getDescriptor(), POLLIN, 0};
            poll(&p, 1, 100); // as a frame loop would wait for its next frame
        }
        handler.update();
        while (counter.count >= kBatch) {
            counter.count -= kBatch;
            char ack = 'a';
            handler.sendRaw("Bench", &ack, 1);
        }
    }
}

/// Sends batches from a handler to the peer handler: text messages or RDB messages,
/// each written at once or coalesced into one write per update.
void handlerBatches(benchmark::State& state, bool rdb)
{
    setenv("DCERRORLEVEL", "WARN", 0); // keep connection notices out of the figures
    pinTo(0);
    const bool coalesce = state.range(0) != 0;
    const std::string payload = rdb ? rdbMessage() : text();
    Child peer([rdb](int portPipe) {
        return runHandlerPeer(portPipe, rdb ? Com::PortBase::protoMagic : Com::PortBase::protoVadoza);
    });
    Com::ComHandler handler("Bench", nullptr, false, false, "lo");
    if (peer.port() < 0 || !handler.createClientPort("Peer", std::string("127.0.0.1"),
                                                     static_cast<int>(peer.port()), false, false)) {
        state.SkipWithError("cannot connect");
        return;
    }
    handler.setSendCoalescing(coalesce);
    Com::PortBase* port = handler.getSendPort("Peer", false, false);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const int sent = rdb ? handler.sendRaw("Peer", const_cast<char*>(payload.data()), payload.size())
                                 : handler.send("Peer", payload, false);
            if (sent == 0) {
                state.SkipWithError("send failed");
                return;
            }
        }
        handler.flushSends(); // the end of the frame's update
        // Wait for the acknowledgement; what the socket did not take at once is
        // written out meanwhile.
        for (int waited = 0;; ++waited) {
            port->flush();
            pollfd p{port->getDescriptor(), POLLIN, 0};
            if (poll(&p, 1, 1) == 1) {
                char ack;
                if (recv(port->getDescriptor(), &ack, 1, 0) != 1) {
                    state.SkipWithError("peer gone");
                    return;
                }
                break;
            }
            if (waited > kPollLimitMs) {
                state.SkipWithError("no acknowledgement");
                return;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch *
                            static_cast<int64_t>(kMessage));
}

void BM_HandlerText(benchmark::State& state)
{
    handlerBatches(state, false);
}

void BM_HandlerRdb(benchmark::State& state)
{
    handlerBatches(state, true);
}

/// The ZeroMQ peer: PULL bound to an ephemeral loopback port, PUSH of one byte back
/// to the sender's PULL on the next port number it is told.
int runZmqPeer(int portPipe)
{
    void* ctx = zmq_ctx_new();
    void* pull = zmq_socket(ctx, ZMQ_PULL);
    void* ack = zmq_socket(ctx, ZMQ_PUSH);
    if (zmq_bind(pull, "tcp://127.0.0.1:*") != 0 || zmq_bind(ack, "tcp://127.0.0.1:*") != 0)
        return 1;
    int ports[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        char endpoint[256];
        size_t len = sizeof(endpoint);
        zmq_getsockopt(i == 0 ? pull : ack, ZMQ_LAST_ENDPOINT, endpoint, &len);
        const char* colon = std::strrchr(endpoint, ':');
        ports[i] = colon ? std::atoi(colon + 1) : -1;
    }
    // Both numbers travel as one: the data port in the low, the ack port in the high half.
    const long long both = ports[0] + 65536LL * ports[1];
    if (write(portPipe, &both, sizeof(both)) != sizeof(both))
        return 1;
    char buf[kMessage * 2];
    for (int count = 0;;) {
        if (zmq_recv(pull, buf, sizeof(buf), 0) < 0)
            return 2;
        if (++count == kBatch) {
            count = 0;
            zmq_send(ack, "a", 1, 0);
        }
    }
}

void BM_ZmqPushPull(benchmark::State& state)
{
    pinTo(0);
    Child peer(runZmqPeer);
    if (peer.port() < 0) {
        state.SkipWithError("no peer");
        return;
    }
    void* ctx = zmq_ctx_new();
    void* push = zmq_socket(ctx, ZMQ_PUSH);
    void* ack = zmq_socket(ctx, ZMQ_PULL);
    const std::string data = "tcp://127.0.0.1:" + std::to_string(peer.port() % 65536);
    const std::string back = "tcp://127.0.0.1:" + std::to_string(peer.port() / 65536);
    int timeout = kPollLimitMs;
    zmq_setsockopt(ack, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    if (zmq_connect(push, data.c_str()) != 0 || zmq_connect(ack, back.c_str()) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    const std::string payload(kMessage, 'z');
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            zmq_send(push, payload.data(), payload.size(), 0);
        char a;
        if (zmq_recv(ack, &a, 1, 0) != 1) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    int linger = 0;
    zmq_setsockopt(push, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(ack, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(push);
    zmq_close(ack);
    zmq_ctx_term(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch *
                            static_cast<int64_t>(kMessage));
}

BENCHMARK(BM_ZmqPushPull)->UseRealTime();
BENCHMARK(BM_HandlerText)->ArgName("coalesce")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_HandlerRdb)->ArgName("coalesce")->Arg(0)->Arg(1)->UseRealTime();

} // namespace

SORVEK_BENCH_MAIN({{"BM_HandlerText/coalesce:0/real_time", "BM_ZmqPushPull/real_time"},
                   {"BM_HandlerText/coalesce:1/real_time", "BM_ZmqPushPull/real_time"},
                   {"BM_HandlerRdb/coalesce:0/real_time", "BM_ZmqPushPull/real_time"},
                   {"BM_HandlerRdb/coalesce:1/real_time", "BM_ZmqPushPull/real_time"}})
