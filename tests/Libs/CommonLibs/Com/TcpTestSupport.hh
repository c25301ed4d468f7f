#pragma once
// Raw loopback peers for the TCP port tests: a listening socket, connecting and
// accepting with bounded waits, reading a known number of bytes, and draining a
// port. Everything is bound to 127.0.0.1 on ephemeral ports.

#include "PortBase.hh"
#include "support/Fd.hh"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace TcpTest {

using Fd = SorvekTest::Fd;

inline sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

/// A listening socket on 127.0.0.1 with an ephemeral port, written to `port`.
inline Fd listenLoopback(int& port, int backlog = 16)
{
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    if (!fd.valid())
        return fd;
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof(a);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd.get(), backlog) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return Fd();
    port = ntohs(a.sin_port);
    return fd;
}

/// Accepts one connection, waiting at most `timeoutMs`.
inline Fd acceptWithin(int listenFd, int timeoutMs = 2000)
{
    pollfd p{listenFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1)
        return Fd();
    return Fd(accept(listenFd, nullptr, nullptr));
}

/// A blocking connection to 127.0.0.1:port.
inline Fd connectLoopback(int port)
{
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback(port);
    if (!fd.valid() || connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        return Fd();
    return fd;
}

inline bool sendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

/// Reads until `expected` bytes arrived, the peer closed or `timeoutMs` passed.
inline std::string readBytes(int fd, size_t expected, int timeoutMs = 2000)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[65536];
    while (out.size() < expected && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) != 1)
            continue;
        size_t want = expected - out.size();
        ssize_t n = ::recv(fd, buf, want < sizeof(buf) ? want : sizeof(buf), 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

/// Whatever arrives within `ms` milliseconds (for "nothing more came" checks).
inline std::string readFor(int fd, int ms)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) != 1)
            continue;
        ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

/// What arrives on `fd` where `expected` is due: the bytes as soon as that many came
/// (within readBytes' bounded wait), or, where nothing is due, whatever a short quiet
/// window brings. A short window only ever proves that nothing came.
inline std::string readExpected(int fd, const std::string& expected, int quietMs = 30)
{
    return expected.empty() ? readFor(fd, quietMs) : readBytes(fd, expected.size());
}

/// Whatever is readable right now, without waiting.
inline std::string drainNow(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

/// Repeats `cond` (1 ms apart) until it is true or `timeoutMs` passed.
template <class F> bool waitUntil(F cond, int timeoutMs = 2000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Reads the port until `expected` bytes came or `timeoutMs` passed; the blocks
/// are released.
inline std::string readPort(Com::PortBase& port, size_t expected, int timeoutMs = 2000)
{
    std::string out;
    waitUntil(
        [&] {
            void* block = nullptr;
            while (out.size() < expected && port.read(block)) {
                out.append(static_cast<char*>(block), static_cast<size_t>(port.getTransmitSize()));
                free(block);
                block = nullptr;
            }
            return out.size() >= expected;
        },
        timeoutMs);
    return out;
}

/// Closes the peer with a reset, so that every later send to it fails.
inline void resetPeer(Fd& peer)
{
    struct linger abort = {1, 0};
    setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    peer.reset();
}

/// Waits until the connection `fd` has seen the reset of its peer.
inline bool waitForReset(int fd, int timeoutMs = 2000)
{
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

/// Shrinks the system's send buffer of a connection so that it fills up
/// quickly. The receive side is left alone: a receive window below one
/// loopback segment stalls on delayed acknowledgements.
inline void shrinkBuffers(int fd, int bytes = 4096)
{
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

/// A recognisable pattern of `size` bytes that starts with `tag`.
inline std::string pattern(char tag, size_t size)
{
    std::string s(size, tag);
    for (size_t i = 1; i < size; ++i)
        s[i] = static_cast<char>('a' + (i + static_cast<size_t>(tag)) % 26);
    return s;
}

/// A port's report as its reporter writes it: level name, facility, quoted text.
inline std::string reportLine(const std::string& level, const std::string& facility, const std::string& text)
{
    return level + " (" + facility + "): \"" + text + "\"";
}

} // namespace TcpTest
