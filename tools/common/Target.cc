#include "Target.hh"

#include "Transports.hh"

namespace SorvekTools {

std::unique_ptr<Target> Target::make(const Endpoint& ep, const std::string& tool, uint64_t largest,
                                     double connectWaitS)
{
    switch (ep.kind) {
    case Endpoint::tcpClient:
        return makeTcpClientTarget(ep, tool);
    case Endpoint::tcpServer:
        return makeTcpServerTarget(ep, tool, connectWaitS);
    case Endpoint::udp:
    case Endpoint::mcast:
        return makeDatagramTarget(ep, tool);
    case Endpoint::shm:
        return makeShmTarget(ep, tool, largest);
    case Endpoint::file:
        return nullptr; // a recording is read, not written, through an endpoint
    }
    return nullptr;
}

} // namespace SorvekTools
