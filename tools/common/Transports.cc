#include "Transports.hh"

#include "PortBase.hh"
#include "ToolRun.hh"

#include <poll.h>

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

/// Reads what a TCP port has; false when the stream turned out malformed.
bool readTcpPort(Com::PortBase& port, StreamFramer& framer, const std::string& tool, const std::string& name,
                 const Source::Callback& cb)
{
    void* block = nullptr;
    while (port.read(block)) {
        const int n = port.getTransmitSize();
        if (n > 0)
            framer.append(block, static_cast<size_t>(n));
        std::free(block);
        block = nullptr;
        if (!drainStream(framer, tool, name, cb, wallTime()))
            return false;
    }
    return true;
}

} // namespace SorvekTools
