#include "Transports.hh"

#include "PortBase.hh"
#include "ToolRun.hh"

#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

namespace SorvekTools {

/// Waits at most `timeoutMs` for one of `fds` to become readable (no descriptors: sleeps).
void waitReadable(const std::vector<int>& fds, int timeoutMs)
{
    std::vector<pollfd> p;
    for (int fd : fds)
        if (fd >= 0)
            p.push_back(pollfd{fd, POLLIN, 0});
    ::poll(p.empty() ? nullptr : p.data(), p.size(), timeoutMs);
}

std::string ipPort(const std::string& address, int port)
{
    return address + ":" + std::to_string(port);
}

std::string keyText(unsigned int key)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%x", key);
    return buf;
}

bool attemptWithin(double waitS, const std::string& tool, const std::string& what,
                   const std::function<bool()>& attempt)
{
    if (attempt())
        return true;
    if (waitS <= 0.0)
        return false;
    std::fprintf(stderr, "%s: waiting up to %.1f s for %s\n", tool.c_str(), waitS, what.c_str());
    std::fflush(stderr);
    const double end = monoTime() + waitS;
    while (!stopRequested() && monoTime() < end) {
        ::poll(nullptr, 0, 100);
        if (attempt())
            return true;
    }
    return false;
}

/// Hands every complete message of a stream on; false when the stream cannot be framed.
bool drainStream(StreamFramer& framer, const std::string& tool, const std::string& name,
                 const Source::Callback& cb, double recvTime)
{
    MessageView view;
    std::string why;
    for (;;) {
        FrameResult r = framer.next(view, why);
        if (r == FrameResult::needMore)
            return true;
        if (r == FrameResult::malformed) {
            std::fprintf(stderr, "%s: stream from %s is malformed (%s); dropping the connection\n",
                         tool.c_str(), name.c_str(), why.c_str());
            std::fflush(stderr);
            return false;
        }
        Received rec;
        rec.msg = view;
        rec.recvTime = recvTime;
        rec.source = name;
        cb(rec);
    }
}

namespace {

/// Reads at most this many blocks in one poll, so that a peer that sends without a
/// pause cannot keep a tool from looking at its stop flag.
constexpr int kMaxReadsPerPoll = 256;

/// Whether the peer of a connected stream socket has closed it and nothing it sent is
/// left to read.
bool peerClosed(int fd)
{
    char byte;
    return fd >= 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

StreamState readTcpPort(Com::PortBase& port, StreamFramer& framer, const std::string& tool,
                        const std::string& name, const Source::Callback& cb)
{
    for (int i = 0; i < kMaxReadsPerPoll; ++i) {
        // A peer that closed after its last message is noticed here, before the port
        // reads the end of the stream and reports it as a lost connection.
        if (peerClosed(port.getDescriptor()))
            return StreamState::closed;
        void* block = nullptr;
        if (!port.read(block))
            break;
        const int n = port.getTransmitSize();
        if (n > 0)
            framer.append(block, static_cast<size_t>(n));
        std::free(block);
        if (!drainStream(framer, tool, name, cb, wallTime()))
            return StreamState::malformed;
    }
    return port.isConnected() ? StreamState::open : StreamState::closed;
}

bool reportEndInsideMessage(const StreamFramer& framer, const std::string& tool, const std::string& name)
{
    if (framer.pending() == 0)
        return false;
    std::fprintf(stderr, "%s: the stream from %s ended inside a message (%zu bytes left over)\n",
                 tool.c_str(), name.c_str(), framer.pending());
    std::fflush(stderr);
    return true;
}

} // namespace SorvekTools
