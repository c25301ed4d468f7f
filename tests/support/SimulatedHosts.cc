/*
 * Joins child processes, each in a network namespace of its own, to one bridge by running ip,
 * nsenter and nft through the shell. The bridge has to exist before a host is started, because
 * link() attaches the host to it. A host and its parent meet over two pipes: the host reports its
 * namespace, the parent moves the link end in, and only then does the body run. The index in
 * mHosts is the host number, on which cut() and restore() rely.
 */
#include "support/SimulatedHosts.hh"

#include <cstdlib>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace SorvekTest {

namespace {

/// Reads one byte from `fd` into `c`, waiting at most `ms`.
bool readByte(int fd, char& c, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1 && read(fd, &c, 1) == 1;
}

} // namespace

int runQuiet(const std::string& command)
{
    const std::string quiet = command + " >/dev/null 2>&1";
    const int status = std::system(quiet.c_str());
    // When system() cannot fork it returns -1, which does not count as exited, so that case ends
    // as -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool inPrivateNamespace()
{
    const char* inNetns = std::getenv("SORVEK_IN_NETNS");
    return inNetns && std::string(inNetns) == "1";
}

// At most seven digits of the process id keep the names within Linux's 15 characters: with a
// two-letter prefix, hostEnd(0) has at most 2 + 1 + 7 + 1 + 1 = 12.
SimulatedHosts::SimulatedHosts(const std::string& prefix)
    : mPrefix(prefix), mTag(std::to_string(getpid() % 10000000)), mBridge(prefix + "b" + mTag)
{
}

SimulatedHosts::~SimulatedHosts()
{
    // The hosts' namespaces, and the link ends in them, go with the host processes.
    mHosts.clear();
    for (const std::string& link : mLinks)
        runQuiet("ip link del " + link);
    if (mMade)
        runQuiet("ip link del " + mBridge);
}

bool SimulatedHosts::makeBridge()
{
    // Creation alone sets mMade, so a bridge whose settings fail afterwards is still deleted.
    mMade = runQuiet("ip link add " + mBridge + " type bridge") == 0;
    return mMade && runQuiet("ip link set " + mBridge + " type bridge mcast_snooping 0") == 0 &&
           runQuiet("ip link set " + mBridge + " up") == 0;
}

std::string SimulatedHosts::hostEnd(int i) const
{
    return mPrefix + "h" + mTag + "x" + std::to_string(i);
}

std::string SimulatedHosts::bridgeEnd(int i) const
{
    return mPrefix + "p" + mTag + "x" + std::to_string(i);
}

bool SimulatedHosts::link(int i, int pid)
{
    if (runQuiet("ip link add " + bridgeEnd(i) + " type veth peer name " + hostEnd(i)) != 0)
        return false;
    // Recorded before the steps that can fail, so that the destructor also removes a half-made
    // link; deleting one veth end removes its peer.
    mLinks.push_back(bridgeEnd(i));
    return runQuiet("ip link set " + hostEnd(i) + " netns " + std::to_string(pid)) == 0 &&
           runQuiet("ip link set " + bridgeEnd(i) + " master " + mBridge) == 0 &&
           runQuiet("ip link set " + bridgeEnd(i) + " up") == 0;
}

SimulatedHosts::Start SimulatedHosts::start(int i, const std::function<int(const std::string& link)>& body)
{
    int ready[2], go[2];
    if (pipe(ready) != 0)
        return Start::noNamespace;
    if (pipe(go) != 0) {
        close(ready[0]);
        close(ready[1]);
        return Start::noNamespace;
    }
    const std::string end = hostEnd(i);
    mHosts.push_back(std::make_unique<BackgroundChild>([&] {
        close(ready[0]);
        // The host must not keep this write end: when the parent closes go[1] without writing,
        // read() then returns 0 and the host exits with 71 instead of waiting forever.
        close(go[1]);
        if (unshare(CLONE_NEWNET) != 0) {
            (void)!write(ready[1], "f", 1);
            return 70;
        }
        (void)!write(ready[1], "r", 1);
        char c = 0;
        if (read(go[0], &c, 1) != 1 || c != 'g')
            return 71;
        return body(end);
    }));
    // With this copy closed, a host that dies early ends readByte() at once, not after 20 s.
    close(ready[1]);
    close(go[0]);
    char c = 0;
    const bool told = readByte(ready[0], c, 20000);
    close(ready[0]);
    Start result = Start::started;
    if (!told || c != 'r')
        result = Start::noNamespace;
    else if (!link(i, mHosts.back()->pid()) || write(go[1], "g", 1) != 1)
        result = Start::noLink;
    close(go[1]);
    return result;
}

bool SimulatedHosts::setUpLink(const std::string& subnet, int i, const std::string& link, bool broadcast)
{
    const std::string addr =
        subnet + std::to_string(i + 1) + "/24" + (broadcast ? " broadcast " + subnet + "255" : "");
    // Acts on the caller's namespace, so it belongs in a host's body; the route comes last because
    // it needs the link up.
    return runQuiet("ip link set lo up") == 0 && runQuiet("ip addr add " + addr + " dev " + link) == 0 &&
           runQuiet("ip link set " + link + " up") == 0 &&
           runQuiet("ip route add 224.0.0.0/4 dev " + link) == 0;
}

std::string SimulatedHosts::inHost(int i) const
{
    return "nsenter -t " + std::to_string(mHosts.at(size_t(i))->pid()) + " -n ";
}

bool SimulatedHosts::cut(int i, const std::string& table, bool resetTcp)
{
    const std::string rules = "table inet " + table +
                              " { chain out { type filter hook output priority 0; policy drop; "
                              "oifname \"lo\" accept; " +
                              (resetTcp ? "meta l4proto tcp reject with tcp reset; " : "") +
                              "}; chain in { type filter hook input priority 0; policy drop; "
                              "iifname \"lo\" accept; }; }";
    return runQuiet(inHost(i) + "nft '" + rules + "'") == 0;
}

bool SimulatedHosts::restore(int i, const std::string& table)
{
    return runQuiet(inHost(i) + "nft delete table inet " + table) == 0;
}

bool SimulatedHosts::setBridgeEnd(int i, bool up)
{
    // The bridge's end stays in this namespace, so no nsenter is needed.
    return runQuiet("ip link set " + bridgeEnd(i) + (up ? " up" : " down")) == 0;
}

} // namespace SorvekTest
