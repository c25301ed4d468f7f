#pragma once
// The framing of RDB and SCP messages on streams and in datagrams: which protocol a
// message is, how long it is, and whether its sizes can be right. The headers are
// judged by the library's Com::Framing, the one description of the framing.

#include "Framing.hh"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Com {
class PortBase;
}

namespace SorvekTools {

/// Largest message a tool accepts from a peer, a segment or a recording. Anything that
/// claims more is malformed: the size fields come from outside.
constexpr uint64_t kMaxMessageSize = Com::Framing::kMaxBinarySize;

/// Protocol of one framed message.
enum class Protocol
{
    rdb,
    scp
};
const char* protocolName(Protocol p);
/// "rdb" or "scp"; false for any other text.
bool protocolFromName(const std::string& name, Protocol& p);

/// One message as checked by checkFrame.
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
/// Looks at `size` bytes from `data`: an RDB or an SCP message as Com::Framing judges
/// it (sizes within their headers and kMaxMessageSize), and for SCP at least the text's
/// terminating zero. On `malformed`, `why` says what was found.
FrameResult checkFrame(const uint8_t* data, size_t size, MessageView& view, std::string& why);

/// Joins the bytes of a stream into messages.
class StreamFramer
{
public:
    void append(const void* data, size_t size);
    /// Appends every block `port` has to give now (its reads do not wait); the number of
    /// bytes taken.
    size_t appendFrom(Com::PortBase& port);
    /// Next whole message (valid until the next call), needMore, or malformed (the
    /// stream cannot be framed any further: the caller drops the connection).
    FrameResult next(MessageView& view, std::string& why);
    size_t pending() const { return mBuffer.size() - mStart; }

private:
    std::vector<uint8_t> mBuffer;
    size_t mStart = 0;
};

} // namespace SorvekTools
