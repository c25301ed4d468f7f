#pragma once

#include "support/ChildProcess.hh"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SorvekTest {

/// Runs `command` through the shell with its output discarded; its exit code, -1 when
/// it did not exit.
int runQuiet(const std::string& command);

/// Whether this process runs inside the private network namespace of scripts/netns-run
/// (the only place where a test may make namespaces, bridges and links).
bool inPrivateNamespace();

/// Hosts simulated by network namespaces: each host is a child process in a namespace
/// of its own, joined to one bridge by a veth pair. The object owns the host processes
/// and the links: when it goes, it kills the hosts still running and deletes the links
/// and the bridge, passed or failed.
class SimulatedHosts
{
public:
    /// `prefix` (two letters) names the bridge and the link ends, so that two tests do
    /// not take each other's; the process id makes them unique to the run.
    explicit SimulatedHosts(const std::string& prefix);
    ~SimulatedHosts();
    SimulatedHosts(const SimulatedHosts&) = delete;
    SimulatedHosts& operator=(const SimulatedHosts&) = delete;

    /// Makes the bridge (multicast snooping off, so that groups reach every link); false
    /// when this namespace cannot have one.
    bool makeBridge();
    /// Name of host i's end of its link (inside its namespace).
    std::string hostEnd(int i) const;
    /// Name of the bridge's end of host i's link.
    std::string bridgeEnd(int i) const;

    enum class Start
    {
        started,
        noNamespace, ///< the child could not make a network namespace
        noLink       ///< the link could not be made or moved into the host's namespace
    };
    /// Starts host i (hosts are started in order 0, 1, ...): a child that makes its own
    /// network namespace, waits until its link end has been moved into it, then returns
    /// `body(hostEnd(i))` as its exit code (70: no namespace, 71: not told to go).
    Start start(int i, const std::function<int(const std::string& link)>& body);
    /// Number of hosts started (whether or not they got their link).
    int hosts() const { return int(mHosts.size()); }
    /// Host i's process.
    BackgroundChild& host(int i) { return *mHosts.at(size_t(i)); }

    /// In host i's namespace: brings loopback and its link end up with the address
    /// `subnet` + (i + 1) in a /24 (with the subnet's broadcast address when `broadcast`)
    /// and routes multicast over the link.
    static bool setUpLink(const std::string& subnet, int i, const std::string& link, bool broadcast);

    /// Cuts host i's link with nftables rules in its namespace (table `table`):
    /// everything but loopback is dropped; with `resetTcp` its outgoing TCP is answered
    /// with resets instead, so that its connections break at once.
    bool cut(int i, const std::string& table, bool resetTcp);
    /// Removes the rules of `cut`.
    bool restore(int i, const std::string& table);
    /// Sets the bridge's end of host i's link down or up (a cut without nftables).
    bool setBridgeEnd(int i, bool up);

private:
    std::string inHost(int i) const;
    bool link(int i, int pid);

    std::string mPrefix;
    std::string mTag;
    std::string mBridge;
    bool mMade = false;
    std::vector<std::string> mLinks;
    std::vector<std::unique_ptr<BackgroundChild>> mHosts;
};

} // namespace SorvekTest
