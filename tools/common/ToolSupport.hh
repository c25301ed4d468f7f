#pragma once
// Shared parts of the command-line tools: endpoint texts, the framing of RDB and SCP
// messages on streams and in datagrams, the sources the tools read from and the
// targets a replay writes to, the stop flag of SIGINT/SIGTERM and the exit codes.
// Built only on the library's public API.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SorvekTools {

/// Exit codes shared by every tool (documented in docs/tools.md and each --help).
enum ExitCode
{
    exitOk = 0,        ///< done (also after Ctrl-C, SIGTERM, --count or --duration)
    exitFailure = 1,   ///< a source, target or file could not be opened, read or written
    exitUsage = 2,     ///< wrong arguments
    exitMalformed = 3, ///< the input (peer, segment, recording) held malformed data
    exitNoAnswer = 4   ///< sorvek-scpsend: fewer answers than asked for arrived in time
};

/// Largest message a tool accepts from a peer, a segment or a recording. Anything that
/// claims more is malformed: the size fields come from outside.
constexpr uint64_t kMaxMessageSize = 64u * 1024u * 1024u;

/// Protocol of one framed message.
enum class Protocol
{
    rdb,
    scp
};
const char* protocolName(Protocol p);
/// "rdb" or "scp"; false for any other text.
bool protocolFromName(const std::string& name, Protocol& p);

/// Where a tool reads from or writes to, parsed from one argument:
///   tcp:HOST:PORT            connect to a TCP server
///   tcp-server:[ADDR:]PORT   listen (port 0: any free port, printed at start)
///   udp:[ADDR:]PORT          receive datagrams on PORT (replay: send to ADDR:PORT)
///   mcast:GROUP:PORT[@IFACE] multicast group
///   shm:KEY[:MASK]           System V segment (key decimal or 0x hex; reader bit mask)
struct Endpoint
{
    enum Kind
    {
        tcpClient,
        tcpServer,
        udp,
        mcast,
        shm
    };
    Kind kind = tcpClient;
    std::string address; ///< dotted IPv4 address or group; empty means the kind's default
    int port = 0;
    std::string iface; ///< multicast interface; empty: "lo"
    unsigned int key = 0;
    unsigned int mask = 0x2; ///< shm reader bits (reading) or release mask (writing)
    std::string text;        ///< the argument as given
};
/// Parses `text`; on false `error` says what is wrong.
bool parseEndpoint(const std::string& text, Endpoint& ep, std::string& error);
/// The forms accepted by parseEndpoint, for --help texts.
const char* endpointHelp();

/// Parses a whole number (decimal or 0x hex) into `value`; false for other text.
bool parseUnsigned(const std::string& text, unsigned long long& value);
/// Parses a floating-point number; false for other text or a negative value.
bool parseNonNegative(const std::string& text, double& value);

/// The options that several tools share. Each reads its option's text and returns true,
/// or writes "<tool>: <what is wrong>" to the standard error stream and returns false,
/// after which the tool exits with exitUsage.
/// --count: a whole number above 0.
bool readCountOption(const char* tool, const char* text, unsigned long long& count);
/// --duration: seconds above 0.
bool readDurationOption(const char* tool, const char* text, double& seconds);
/// An endpoint argument (see parseEndpoint).
bool readEndpointArgument(const char* tool, const char* text, Endpoint& ep);

/// What every tool does before it starts its work: the library's NOTICE lines are held
/// back (QZ_NOTIFY_LEVEL=WARN, unless the user set a level) without `verbose`, and
/// SIGINT and SIGTERM only ask the tool to stop (installStopHandlers).
void startTool(bool verbose);

/// SIGINT and SIGTERM set a flag that stopRequested() reports; the loops of the tools
/// poll it at least every 100 ms and then close their files and segments normally.
void installStopHandlers();
bool stopRequested();
/// Sets the flag from inside the tool (for --count and --duration).
void requestStop();

/// Wall-clock time in seconds since the epoch (receive times).
double wallTime();
/// Monotonic time in seconds (pacing and rates).
double monoTime();

/// One message as checked by Framer::check.
struct MessageView
{
    Protocol protocol = Protocol::rdb;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

/// Result of looking at the bytes at the start of a buffer.
enum class FrameResult
{
    complete, ///< a whole message of `size` bytes
    needMore, ///< the start of a message; more bytes are needed
    malformed ///< neither RDB nor SCP, or sizes that cannot be right
};
/// Looks at `size` bytes from `data`: an RDB message (magic 0x8B80, headerSize at least
/// 24, headerSize + dataSize at most kMaxMessageSize) or an SCP message (magic 40108,
/// 136 + dataSize at most kMaxMessageSize, dataSize at least 1). On `malformed`, `why`
/// says what was found.
FrameResult checkFrame(const uint8_t* data, size_t size, MessageView& view, std::string& why);

/// Joins the bytes of a stream into messages.
class StreamFramer
{
public:
    void append(const void* data, size_t size);
    /// Next whole message (valid until the next call), needMore, or malformed (the
    /// stream cannot be framed any further: the caller drops the connection).
    FrameResult next(MessageView& view, std::string& why);
    size_t pending() const { return mBuffer.size() - mStart; }

private:
    std::vector<uint8_t> mBuffer;
    size_t mStart = 0;
};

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

    /// A source for `ep`; `tool` names the tool in messages.
    static std::unique_ptr<Source> make(const Endpoint& ep, const std::string& tool);

protected:
    unsigned long mMalformed = 0;
};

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

    /// `shmSize` is the size of a segment the target creates (0: from `largest`, the
    /// largest message to be sent); `connectWaitS` bounds the wait of a TCP server
    /// target for its first client.
    static std::unique_ptr<Target> make(const Endpoint& ep, const std::string& tool, uint64_t largest,
                                        double connectWaitS);
};

/// Number of entries of `pkgId` (or of any id when the set is empty) in an RDB message
/// that checkFrame accepted; frame delimiters are not counted.
bool rdbHasPackage(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids);
/// A copy of the RDB message with only the entries whose id is in `ids`, plus the frame
/// delimiters; header sizes adjusted. Empty when no entry matched.
std::vector<uint8_t> rdbFilter(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids);

} // namespace SorvekTools
