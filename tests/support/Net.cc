/*
 * Gives tests loopback ports, environment settings and a descriptor count. HeldPort owns one
 * socket: the constructor binds it and reads back its number, and release() closes it and resets
 * both members to -1, so a failed or released object reports itself invalid.
 */
#include "support/Net.hh"

#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SorvekTest {

namespace {
sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
} // namespace

HeldPort::HeldPort(Kind kind, bool shared, int port) : mFd(-1), mPort(-1)
{
    mFd = socket(AF_INET, kind == tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (mFd < 0)
        return;
    const int one = 1;
    sockaddr_in addr = loopback(port);
    socklen_t len = sizeof(addr);
    // The order matters: address reuse must be set before bind, and getsockname then reports the
    // number the kernel chose for port 0.
    if ((shared && setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) ||
        bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        release();
        return;
    }
    mPort = ntohs(addr.sin_port);
}

HeldPort::~HeldPort()
{
    release();
}

bool HeldPort::refuseDatagrams()
{
    if (mFd < 0)
        return false;
    sockaddr_in self = loopback(mPort);
    // Connecting a UDP socket sends nothing; it makes the kernel deliver only datagrams from that
    // peer, here the socket itself.
    return connect(mFd, reinterpret_cast<sockaddr*>(&self), sizeof(self)) == 0;
}

void HeldPort::release()
{
    // The check makes repeated calls harmless, including the destructor's after an explicit
    // release.
    if (mFd >= 0)
        close(mFd);
    mFd = -1;
    mPort = -1;
}

std::string testIface()
{
    return env("SORVEK_TEST_IFACE");
}

std::string testMcastGroup()
{
    return env("SORVEK_TEST_MCAST_GROUP");
}

int countOpenFds()
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int n = 0;
    // Skips the "." and ".." entries, which are not descriptors.
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            ++n;
    closedir(dir);
    return n - 1; // the directory stream's own descriptor
}

} // namespace SorvekTest
