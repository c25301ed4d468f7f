#pragma once
// Targets: where sorvek-replay sends messages to, each transport in a file of its own.

#include "Endpoint.hh"
#include "MessageFraming.hh"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace SorvekTools {

/// Sends messages to one endpoint (the replay's targets). RDB and SCP go to network
/// targets as they are; a shared-memory target takes RDB messages only.
class Target
{
public:
    virtual ~Target() = default;
    virtual bool open() = 0;
    /// Sends one message; false when it could not be sent (the message says why).
    virtual bool send(Protocol p, const uint8_t* data, size_t size) = 0;
    /// Whether messages of `p` can be sent here at all.
    virtual bool accepts(Protocol p) const { return p == Protocol::rdb || p == Protocol::scp; }
    virtual void close() = 0;
    /// Messages the receiving side refused (a datagram to a port where no one listens);
    /// the target goes on sending after them.
    virtual unsigned long refused() const { return 0; }

    /// `shmSize` is the size of a segment the target creates (0: from `largest`, the
    /// largest message to be sent); `connectWaitS` bounds the wait of a TCP server
    /// target for its first client. Null for a file: endpoint, which is no target.
    static std::unique_ptr<Target> make(const Endpoint& ep, const std::string& tool, uint64_t largest,
                                        double connectWaitS);
};

} // namespace SorvekTools
