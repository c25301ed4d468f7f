#pragma once
// Sources: where the tools read messages from (TCP client and server, UDP and
// multicast, shared memory), each transport in a file of its own.

#include "Endpoint.hh"
#include "FrameGaps.hh"
#include "MessageFraming.hh"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SorvekTools {

/// A message handed out by a Source; the bytes are valid only during the callback.
struct Received
{
    MessageView msg;
    double recvTime = 0.0;
    std::string source; ///< e.g. "tcp:127.0.0.1:4711" or "shm:0x1234"
};

/// Reads messages from one endpoint. Every input is checked by checkFrame before it is
/// handed on; what fails is reported on the standard error stream and counted.
class Source
{
public:
    typedef std::function<void(const Received&)> Callback;
    virtual ~Source() = default;
    /// Opens the endpoint; false (with a message saying what to do) on failure.
    virtual bool open() = 0;
    /// Waits at most `timeoutMs` for input and hands every complete message to `cb`.
    /// False when the source has ended for good (a TCP server's client left, a segment
    /// went away) and nothing more will come.
    virtual bool poll(int timeoutMs, const Callback& cb) = 0;
    /// Releases what the source holds (shared-memory readers clear their bits in every
    /// buffer, so that the writer is not left waiting for them).
    virtual void close() = 0;
    /// Number of malformed inputs seen (datagrams, streams, buffers).
    unsigned long malformed() const { return mMalformed; }
    /// Frames missing from the frame numbers of the RDB messages handed on.
    const FrameGaps& frameGaps() const { return mFrameGaps; }

    /// A source for `ep`; `tool` names the tool in messages.
    static std::unique_ptr<Source> make(const Endpoint& ep, const std::string& tool);

protected:
    /// `cb` behind the count of missing frames: every source hands its messages on
    /// through it (valid as long as `cb`).
    Callback counted(const Callback& cb);

    unsigned long mMalformed = 0;
    FrameGaps mFrameGaps;
};

/// Polls `source` until it ends, a stop is requested or `durationS` seconds (0: no
/// bound) have passed; `afterPoll`, when given, runs after every poll and ends the loop
/// by returning false.
void pumpSource(Source& source, double durationS, const Source::Callback& cb,
                const std::function<bool()>& afterPoll = {});
/// The same for several sources read in turn, until every one has ended; `cb` learns
/// the index of the source in `sources`. The wait of each poll is shared among the
/// sources still open, so that none waits longer for its turn than one source alone.
void pumpSources(const std::vector<Source*>& sources, double durationS,
                 const std::function<void(size_t, const Received&)>& cb,
                 const std::function<bool()>& afterPoll = {});

} // namespace SorvekTools
