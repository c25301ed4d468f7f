#pragma once
// The test's own encoder and decoder of the length-prefixed text frames, written
// from the byte table of the wire format (little-endian 32-bit integers; sizes
// count the terminating zero), so that the library's framing is checked against
// an independent reading of it.

#include <cstdint>
#include <string>
#include <vector>

namespace MsgTest {

inline void putU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline uint32_t getU32(const std::string& in, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

struct Fields
{
    int32_t no = 0;
    int32_t flags = 0;
    std::string sender, receiver, orig, text;
    int32_t hdrLength = 0;
};

/// The payload of a wrapped message.
inline std::string payload(const Fields& f)
{
    std::string p;
    putU32(p, static_cast<uint32_t>(27 + f.sender.size() + f.receiver.size() + f.orig.size()));
    putU32(p, static_cast<uint32_t>(f.no));
    putU32(p, static_cast<uint32_t>(f.flags));
    for (const std::string* s : {&f.sender, &f.receiver, &f.orig}) {
        putU32(p, static_cast<uint32_t>(s->size() + 1));
        p += *s;
        p.push_back('\0');
    }
    p += f.text;
    p.push_back('\0');
    return p;
}

/// A whole frame: total length (payload + 4) and payload.
inline std::string frame(const Fields& f)
{
    const std::string p = payload(f);
    std::string out;
    putU32(out, static_cast<uint32_t>(p.size() + 4));
    return out + p;
}

inline std::string frameOf(const std::string& payloadBytes)
{
    std::string out;
    putU32(out, static_cast<uint32_t>(payloadBytes.size() + 4));
    return out + payloadBytes;
}

/// Decodes one payload; false when it does not follow the table.
inline bool decodePayload(const std::string& p, Fields& f)
{
    if (p.size() < 16)
        return false;
    f.hdrLength = static_cast<int32_t>(getU32(p, 0));
    f.no = static_cast<int32_t>(getU32(p, 4));
    f.flags = static_cast<int32_t>(getU32(p, 8));
    size_t at = 12;
    for (std::string* s : {&f.sender, &f.receiver, &f.orig}) {
        if (at + 4 > p.size())
            return false;
        const uint32_t size = getU32(p, at);
        at += 4;
        if (size < 1 || at + size > p.size() || p[at + size - 1] != '\0')
            return false;
        s->assign(p, at, size - 1);
        at += size;
    }
    if (at >= p.size() || p.back() != '\0')
        return false;
    f.text.assign(p, at, p.size() - at - 1);
    return true;
}

/// Cuts a byte stream into frames and decodes each; stops at an incomplete or
/// malformed one (then `rest` holds the bytes from there on).
inline std::vector<Fields> decodeStream(const std::string& bytes, std::string* rest = nullptr)
{
    std::vector<Fields> out;
    size_t at = 0;
    while (bytes.size() - at >= 4) {
        const uint32_t total = getU32(bytes, at);
        if (total < 4 || bytes.size() - at < total)
            break;
        Fields f;
        if (!decodePayload(bytes.substr(at + 4, total - 4), f))
            break;
        out.push_back(f);
        at += total;
    }
    if (rest)
        *rest = bytes.substr(at);
    return out;
}

} // namespace MsgTest
