#pragma once
// Internal to the tools' sources and targets: the constructors of each transport and
// the helpers they share.

#include "Source.hh"
#include "Target.hh"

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

/// Hands every complete message of a stream on; false when the stream cannot be framed.
bool drainStream(StreamFramer& framer, const std::string& tool, const std::string& name,
                 const Source::Callback& cb, double recvTime);
/// Reads what a TCP port has; false when the stream turned out malformed.
bool readTcpPort(Com::PortBase& port, StreamFramer& framer, const std::string& tool, const std::string& name,
                 const Source::Callback& cb);

} // namespace SorvekTools
