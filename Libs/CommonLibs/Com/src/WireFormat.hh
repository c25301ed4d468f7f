#pragma once
// Byte-level reading and writing of what peers send, and the parsing of a
// wrapped text message. How long a frame is, or whether it is broken, is judged
// by Framing.hh. Internal; not installed.

#include "Framing.hh"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Com {

class NetMessage;

namespace WireFormat {

/// Smallest and largest total length of a length-prefixed text frame. A frame
/// outside these bounds can never be taken from a stream: the stream is dropped.
constexpr uint32_t kMinFrameSize = Framing::kMinTextFrameSize;
constexpr uint32_t kMaxFrameSize = Framing::kMaxTextFrameSize;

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

/// One string of a wrapped text message where it lies in the payload (without
/// its terminator).
struct TextField
{
    const char* data = nullptr;
    size_t size = 0;
};

/// The fields of a wrapped text message, located inside its payload: the
/// strings point into the bytes given to parseTextPayload.
struct TextPayload
{
    int32_t no = 0;
    int32_t flags = 0;
    TextField sender;
    TextField receiver;
    TextField origReceiver;
    bool hasOrigReceiver = false; ///< its size field is greater than 1
    TextField text;
};

/// What the payload of one text frame carries, taken from wherever the caller
/// holds it.
struct TextFrameFields
{
    const std::string& sender;
    const std::string& receiver;
    const std::string& origReceiver;
    const std::string& text;
    int32_t no;
    int32_t flags;
};

/// Bytes of the payload that wraps `msg`: the fixed start, the three names with
/// their size fields and terminators, the text and its terminator.
size_t textPayloadSize(const NetMessage& msg);
size_t textPayloadSize(const TextFrameFields& fields);
/// Writes the payload that wraps `msg` at `at` (textPayloadSize bytes, each one
/// written, the terminators included).
void writeTextPayload(unsigned char* at, const NetMessage& msg);
void writeTextPayload(unsigned char* at, const TextFrameFields& fields);

/// Checks a payload of `size` bytes and reads its fields. Every size field must
/// be at least 1 and lie, with its string, inside the payload; every string must
/// end in a zero byte inside its field (the text inside the payload). On false
/// `reason` says what was wrong and `out` is incomplete.
bool parseTextPayload(const void* data, size_t size, TextPayload& out, const char*& reason);

} // namespace WireFormat
} // namespace Com
