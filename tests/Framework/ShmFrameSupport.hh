#pragma once
// Numbered test frames for the shared-memory tests: RDB messages whose length and
// payload depend on the frame number, with a checksum of the payload at their end, so
// that a reader can tell a lost, repeated, reordered or torn frame.

#include "qzRDBIcd.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ShmFrames {

inline uint32_t fnv1a(const unsigned char* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

/// Writes at `p` the header of a message of `total` bytes (header included) with frame
/// number `frame` and simulation time frame / 100.
inline void writeHeader(unsigned char* p, uint32_t total, uint32_t frame)
{
    RDB_MSG_HDR_t hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.magicNo = RDB_MAGIC_NO;
    hdr.version = RDB_VERSION;
    hdr.headerSize = sizeof(hdr);
    hdr.dataSize = total - sizeof(hdr);
    hdr.frameNo = frame;
    hdr.simTime = frame * 0.01;
    std::memcpy(p, &hdr, sizeof(hdr));
}

/// Frame `frame` as a message: header (frame number, simulation time frame / 100),
/// then a payload of 16..1515 bytes whose length and bytes depend on the frame, then
/// the payload's checksum. Words, so that the message is aligned as a writer needs.
inline std::vector<uint32_t> frameMsg(uint32_t frame)
{
    uint32_t payload = 16 + (frame * 7919u) % 1500u;
    uint32_t total = sizeof(RDB_MSG_HDR_t) + payload + 4;
    std::vector<uint32_t> words((total + 3) / 4);
    unsigned char* p = reinterpret_cast<unsigned char*>(words.data());
    writeHeader(p, total, frame);
    const size_t hdrSize = sizeof(RDB_MSG_HDR_t);
    uint32_t x = frame * 2654435761u + 1;
    for (uint32_t i = 0; i < payload; ++i) {
        x = x * 1103515245u + 12345u;
        p[hdrSize + i] = static_cast<unsigned char>(x >> 16);
    }
    uint32_t sum = fnv1a(p + hdrSize, payload);
    std::memcpy(p + hdrSize + payload, &sum, 4);
    return words;
}

/// True when the payload of `msg` matches the checksum at its end.
inline bool frameIsWhole(const RDB_MSG_t* msg)
{
    if (msg->hdr.dataSize < 4)
        return false;
    uint32_t payload = msg->hdr.dataSize - 4;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(msg) + sizeof(RDB_MSG_HDR_t);
    uint32_t sum;
    std::memcpy(&sum, p + payload, 4);
    return sum == fnv1a(p, payload);
}

} // namespace ShmFrames
