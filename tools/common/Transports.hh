#pragma once
// Internal to the tools' sources and targets: the constructors of each transport and
// the helpers they share.

#include "Source.hh"
#include "Target.hh"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Com {
class PortBase;
}

namespace SorvekTools {

std::unique_ptr<Source> makeTcpClientSource(const Endpoint& ep, const std::string& tool);
std::unique_ptr<Source> makeTcpServerSource(const Endpoint& ep, const std::string& tool);
std::unique_ptr<Source> makeDatagramSource(const Endpoint& ep, const std::string& tool);
std::unique_ptr<Source> makeShmSource(const Endpoint& ep, const std::string& tool);
std::unique_ptr<Source> makeFileSource(const Endpoint& ep, const std::string& tool);

std::unique_ptr<Target> makeTcpClientTarget(const Endpoint& ep, const std::string& tool);
std::unique_ptr<Target> makeTcpServerTarget(const Endpoint& ep, const std::string& tool, double waitS);
std::unique_ptr<Target> makeDatagramTarget(const Endpoint& ep, const std::string& tool);
std::unique_ptr<Target> makeShmTarget(const Endpoint& ep, const std::string& tool, uint64_t largest);

/// Waits at most `timeoutMs` for one of `fds` to become readable (no descriptors: sleeps).
void waitReadable(const std::vector<int>& fds, int timeoutMs);
/// "ADDRESS:PORT".
std::string ipPort(const std::string& address, int port);
/// A segment key as "0x..." text.
std::string keyText(unsigned int key);

/// Tries `attempt` until it succeeds, `waitS` seconds have passed or a stop is
/// requested (once without a wait); says once that it waits for `what`.
bool attemptWithin(double waitS, const std::string& tool, const std::string& what,
                   const std::function<bool()>& attempt);

/// Hands every complete message of a stream on; false when the stream cannot be framed.
bool drainStream(StreamFramer& framer, const std::string& tool, const std::string& name,
                 const Source::Callback& cb, double recvTime);
/// What became of a TCP stream after a read.
enum class StreamState
{
    open,     ///< connected; more may come
    closed,   ///< the peer closed the connection
    malformed ///< the stream cannot be framed any further
};
/// Reads what a TCP port has and hands on every complete message. A peer that closed
/// its end after whole messages is a normal end, noticed before the port reads the end
/// of the stream (which it would report as a lost connection); the caller closes the
/// port then.
StreamState readTcpPort(Com::PortBase& port, StreamFramer& framer, const std::string& tool,
                        const std::string& name, const Source::Callback& cb);
/// Reports a stream that ended with bytes of an incomplete message left over; true
/// when it did.
bool reportEndInsideMessage(const StreamFramer& framer, const std::string& tool, const std::string& name);

} // namespace SorvekTools
