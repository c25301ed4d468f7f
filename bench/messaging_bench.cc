// Text messages of 100, 2000 and 65536 characters sent by a handler to a peer handler in
// another process over loopback TCP (the peer's update takes them frame by frame,
// joins and dispatches them to a counting callback), against plain send/recv of the very same frame bytes
// between two plain sockets. Each iteration sends a batch and waits for the peer's acknowledgement, so both
// sides' work is in the figure; the ratios are printed at the end.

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
#include "NetMessage.hh"
#include "NetPackage.hh"
#include "PortBase.hh"
#include "RatioReport.hh"

namespace {

constexpr int kBatch = 64; ///< messages per iteration

void noDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

std::string textOf(size_t length)
{
    std::string text = "data(v=\"";
    while (text.size() + 2 < length)
        text.push_back(static_cast<char>('a' + text.size() % 26));
    return text + "\")";
}

/// The frames a handler named "Bench" writes for one message to "Peer".
std::string framesOf(const std::string& text)
{
    std::string out;
    for (size_t at = 0, no = 1; at < text.size(); at += 800) {
        Com::NetMessage msg("Peer", text.substr(at, 800));
        msg.setSender("Bench");
        msg.setNo(static_cast<int>(no));
        if (at + 800 >= text.size())
            msg.setFlag(Com::NetMessage::FLAG_COMPLETE);
        Com::NetPackage pkg(msg);
        uint32_t total = static_cast<uint32_t>(pkg.getSize() + 4);
        out.append(reinterpret_cast<const char*>(&total), 4);
        out.append(static_cast<const char*>(pkg.getData()), pkg.getSize());
    }
    return out;
}

/// A peer process: listens on an ephemeral loopback port (written to `portPipe`)
/// and acknowledges every batch with one byte.
class Peer
{
public:
    Peer(bool withHandler, size_t batchBytes)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        mPid = fork();
        if (mPid == 0) {
            close(fds[0]);
            _exit(withHandler ? runHandler(fds[1]) : runPlain(fds[1], batchBytes));
        }
        close(fds[1]);
        if (read(fds[0], &mPort, sizeof(mPort)) != sizeof(mPort))
            mPort = -1;
        close(fds[0]);
    }
    ~Peer()
    {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    int port() const { return mPort; }

private:
    /// Counts the complete messages that the peer's update dispatches.
    class Counter : public Com::CallbackIface
    {
    public:
        void incomingMessage(const Com::NetMessage&) override { ++count; }
        int count = 0;
    };

    static int runHandler(int portPipe)
    {
        Com::ComHandler handler("Peer", nullptr, false, false, "lo");
        if (!handler.createServerPortImmediate("Bench", 0, false, false))
            return 1;
        Com::PortBase* srv = handler.getReceivePort("Bench", false, false);
        const int port = srv->getId();
        if (write(portPipe, &port, sizeof(port)) != sizeof(port))
            return 1;
        Counter counter;
        counter.setComHandler(&handler);
        counter.registerMessage("data");
        for (;;) {
            if (srv->isConnected()) {
                pollfd p{srv->getDescriptor(), POLLIN, 0};
                poll(&p, 1, 100); // as a frame loop would wait for its next frame
            }
            handler.update();
            if (counter.count >= kBatch) {
                counter.count -= kBatch;
                char ack = 'a';
                handler.sendRaw("Bench", &ack, 1);
            }
        }
    }

    static int runPlain(int portPipe, size_t batchBytes)
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 1;
        const int port = ntohs(a.sin_port);
        if (write(portPipe, &port, sizeof(port)) != sizeof(port))
            return 1;
        const int fd = accept(listener, nullptr, nullptr);
        noDelay(fd);
        std::vector<char> in(100000);
        size_t got = 0;
        for (;;) {
            const ssize_t n = recv(fd, in.data(), in.size(), 0);
            if (n <= 0)
                return 0;
            got += static_cast<size_t>(n);
            while (got >= batchBytes) {
                got -= batchBytes;
                char ack = 'a';
                send(fd, &ack, 1, MSG_NOSIGNAL);
            }
        }
    }

    pid_t mPid = -1;
    int mPort = -1;
};

void BM_PlainFrames(benchmark::State& state)
{
    const std::string frames = framesOf(textOf(static_cast<size_t>(state.range(0))));
    std::string batch;
    for (int i = 0; i < kBatch; ++i)
        batch += frames;
    Peer peer(false, batch.size());
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(peer.port()));
    noDelay(fd); // as the ports do: no small-packet delay
    if (peer.port() < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        state.SkipWithError("cannot connect");
        close(fd);
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            size_t done = 0;
            while (done < frames.size()) {
                const ssize_t n = send(fd, frames.data() + done, frames.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
        }
        char ack;
        if (recv(fd, &ack, 1, 0) != 1) {
            state.SkipWithError("peer gone");
            break;
        }
    }
    close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(batch.size()));
}

void BM_HandlerMessages(benchmark::State& state)
{
    setenv("DCERRORLEVEL", "WARN", 0); // keep connection notices out of the figures
    const std::string text = textOf(static_cast<size_t>(state.range(0)));
    const size_t batchBytes = framesOf(text).size() * kBatch;
    Peer peer(true, 0);
    Com::ComHandler handler("Bench", nullptr, false, false, "lo");
    if (peer.port() < 0 ||
        !handler.createClientPort("Peer", std::string("127.0.0.1"), peer.port(), false, false)) {
        state.SkipWithError("cannot connect");
        return;
    }
    Com::PortBase* port = handler.getSendPort("Peer", false, false);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            Com::NetMessage msg("Peer", text);
            if (handler.send(msg, false) == 0) {
                state.SkipWithError("send failed");
                return;
            }
        }
        // Wait for the acknowledgement; what the socket did not take at once is
        // written out meanwhile.
        for (;;) {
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
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(batchBytes));
}

BENCHMARK(BM_PlainFrames)->Arg(100)->Arg(2000)->Arg(65536)->UseRealTime();
BENCHMARK(BM_HandlerMessages)->Arg(100)->Arg(2000)->Arg(65536)->UseRealTime();

} // namespace

SORVEK_BENCH_MAIN({{"BM_HandlerMessages/100/real_time", "BM_PlainFrames/100/real_time"},
                   {"BM_HandlerMessages/2000/real_time", "BM_PlainFrames/2000/real_time"},
                   {"BM_HandlerMessages/65536/real_time", "BM_PlainFrames/65536/real_time"}})
