#pragma once
// What the writer and the reader of the shared-memory example agree on. Modules that
// share a segment agree on the same things through their configuration: the key,
// the number of buffers and their size, and which release bit belongs to which reader.

#include "qzRDBIcd.h"

#include <cstdlib>

namespace ShmExample {

/// The System V key of the segment; 0 is the system's private key and refused.
/// The example takes it from its command line so that runs do not collide.
inline unsigned int keyFrom(const char* text)
{
    return static_cast<unsigned int>(std::strtoul(text, nullptr, 0));
}

/// Two buffers: the writer fills one while the readers read the other.
constexpr unsigned int kNoBuffers = 2;

/// The largest message of this example: start of frame, one object state (at most in
/// its extended form), end of frame; each entry has a 16-byte header and the frame
/// delimiters carry no element. A message larger than its buffer is not written.
constexpr unsigned int kMessageSize =
    sizeof(RDB_MSG_HDR_t) + 3 * sizeof(RDB_MSG_ENTRY_HDR_t) + sizeof(RDB_OBJECT_STATE_t);

/// A buffer holds at least one whole message (more room for larger frames is cheap).
constexpr unsigned int kBufferSize = 4 * kMessageSize;

/// The segment: the 12-byte header, one 36-byte description per buffer, the buffers.
constexpr unsigned long kSegmentSize =
    sizeof(RDB_SHM_HDR_t) + kNoBuffers * (sizeof(RDB_SHM_BUFFER_INFO_t) + kBufferSize);

/// Release bits: bit 0 is the writer's lock; each reader owns one of the other bits.
/// The writer sets the bits of all readers when it publishes a buffer; each reader
/// clears its own when it has read it. This example has one reader.
constexpr unsigned int kReaderBit = 0x2;
constexpr unsigned int kAllReaders = kReaderBit; // e.g. 0x2 | 0x4 for two readers

/// The object the writer moves and the reader follows.
constexpr unsigned int kObjectId = 1;

} // namespace ShmExample
