#pragma once
// Byte-level reading and writing of the framings that peers send, and the one
// place where a peer's frame is checked before any field of it is read.
// Internal; not installed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Com {
namespace WireFormat {

/// Smallest and largest total length of a length-prefixed text frame. A frame
/// outside these bounds can never be taken from a stream: the stream is dropped.
constexpr uint32_t kMinFrameSize = 4;
constexpr uint32_t kMaxFrameSize = 1024u * 1024u;

inline uint32_t readU32(const void* at)
{
    const unsigned char* b = static_cast<const unsigned char*>(at);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline int32_t readI32(const void* at)
{
    const uint32_t u = readU32(at);
    int32_t v;
    std::memcpy(&v, &u, sizeof(v));
    return v;
}

inline uint16_t readU16(const void* at)
{
    const unsigned char* b = static_cast<const unsigned char*>(at);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t readU32BigEndian(const void* at)
{
    const unsigned char* b = static_cast<const unsigned char*>(at);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

inline void writeU32(void* at, uint32_t value)
{
    unsigned char* b = static_cast<unsigned char*>(at);
    b[0] = static_cast<unsigned char>(value);
    b[1] = static_cast<unsigned char>(value >> 8);
    b[2] = static_cast<unsigned char>(value >> 16);
    b[3] = static_cast<unsigned char>(value >> 24);
}

inline void writeI32(void* at, int32_t value)
{
    uint32_t u;
    std::memcpy(&u, &value, sizeof(u));
    writeU32(at, u);
}

/// The fields of a wrapped text message, located inside its payload.
struct TextPayload
{
    int32_t no = 0;
    int32_t flags = 0;
    std::string sender;
    std::string receiver;
    std::string origReceiver;
    bool hasOrigReceiver = false; ///< its size field is greater than 1
    std::string text;
};

/// Checks a payload of `size` bytes and reads its fields. Every size field must
/// be at least 1 and lie, with its string, inside the payload; every string must
/// end in a zero byte inside its field (the text inside the payload). On false
/// `reason` says what was wrong and `out` is incomplete.
bool parseTextPayload(const void* data, size_t size, TextPayload& out, const char*& reason);

constexpr uint16_t kMagicGsi = 0x3977;
constexpr uint16_t kMagicKw = 0x397A;
constexpr size_t kGsiHeaderSize3 = 24; ///< GSI header up to version 3
constexpr size_t kGsiHeaderSize4 = 32; ///< GSI header from version 4 on
constexpr size_t kKwHeaderSize = 24;
constexpr size_t kTalvenHeaderSize = 16;

/// Largest binary message the handler frames (header and data). A header that
/// declares more can never be taken: the stream is dropped.
constexpr uint64_t kMaxBinarySize = 64ull * 1024ull * 1024ull;

/// Binary framings, chosen by the port's protocol (SUMO, TALVEN) or by the magic
/// number in the first two bytes.
enum class Framing
{
    gsi,
    kw,
    rdb,
    scp,
    talven,
    sumo
};

enum class FrameStatus
{
    incomplete, ///< the header (or the part of it that gives the size) has not fully arrived
    complete,   ///< `required` is the size of the whole message
    invalid     ///< the header cannot describe a message; `reason` says why
};

/// What the header at the start of a block says. `required` and `headerSize`
/// are computed in 64 bits; `headerSize` is the size the header itself claims.
struct BinaryFrame
{
    Framing framing = Framing::talven;
    FrameStatus status = FrameStatus::incomplete;
    uint64_t required = 0;
    uint64_t headerSize = 0;
    const char* reason = "";
};

/// The framing of a block by its magic number (`size` >= 2); TALVEN when none matches.
Framing framingByMagic(const void* data);

/// Reads the header of `framing` at the start of `size` bytes. Every size field
/// is checked against the header's own size and kMaxBinarySize before the
/// caller relies on it: a total below the header, a header size below the
/// fixed header, a negative TALVEN length or a total above the cap is invalid.
BinaryFrame frameBinary(Framing framing, const void* data, size_t size);

} // namespace WireFormat
} // namespace Com
