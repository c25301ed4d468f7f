/*
 * Works out from a message's leading bytes how long a binary message is, and splits a wrapped text
 * payload into its fields. For binary input, frameBinary reads the size fields of a given framing,
 * and sized and withHeaderField apply the shared limits. Text goes through parseTextPayload, which
 * moves one offset across three size-prefixed strings to the closing text. No state is kept
 * between calls, so an incomplete frame has to be presented again from its first byte.
 */
#include "WireFormat.hh"

#include "qzRDBIcd.h"
#include "scpIcd.h"

namespace Com {
namespace WireFormat {

namespace {

/// Reads the size-prefixed string at `offset`: the size must be at least 1 and
/// the string must lie inside the payload and hold its terminator.
bool readSizedString(const unsigned char* data, size_t size, size_t& offset, std::string& out,
                     int32_t& fieldSize, const char*& reason)
{
    // The subtraction cannot wrap: callers start with offset 12 in at least 16 bytes, and each
    // advance below is checked against what is left.
    if (size - offset < 4) {
        reason = "size field beyond the payload";
        return false;
    }
    fieldSize = readI32(data + offset);
    offset += 4;
    if (fieldSize < 1) {
        reason = "size field below 1";
        return false;
    }
    // The cast is sound only because sizes below 1 have already been turned away; a negative size
    // would become a huge unsigned one.
    if (static_cast<size_t>(fieldSize) > size - offset) {
        reason = "string beyond the payload";
        return false;
    }
    const void* zero = std::memchr(data + offset, 0, static_cast<size_t>(fieldSize));
    if (!zero) {
        reason = "string without terminator";
        return false;
    }
    // The string ends at the first zero, but the offset moves over the whole field. A size of 8
    // holding "abc", a zero and four more bytes gives "abc" and advances by 8.
    out.assign(reinterpret_cast<const char*>(data + offset),
               static_cast<const unsigned char*>(zero) - (data + offset));
    offset += static_cast<size_t>(fieldSize);
    return true;
}

} // namespace

bool parseTextPayload(const void* data, size_t size, TextPayload& out, const char*& reason)
{
    // Fixed part: header length, number, flags and the sender's size field.
    if (!data || size < 16) {
        reason = "payload shorter than its fixed part";
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    out.no = readI32(bytes + 4);
    out.flags = readI32(bytes + 8);
    size_t offset = 12;
    int32_t fieldSize = 0;
    if (!readSizedString(bytes, size, offset, out.sender, fieldSize, reason))
        return false;
    if (!readSizedString(bytes, size, offset, out.receiver, fieldSize, reason))
        return false;
    if (!readSizedString(bytes, size, offset, out.origReceiver, fieldSize, reason))
        return false;
    // fieldSize still holds the size from the last call, that of origReceiver. A size of 1 has
    // room for the terminator alone and so counts as not given.
    out.hasOrigReceiver = fieldSize > 1;
    // The text has no size field and runs to the first zero in the rest of the payload. With
    // nothing left, the search is skipped and the payload is refused.
    const void* zero = offset < size ? std::memchr(bytes + offset, 0, size - offset) : nullptr;
    if (!zero) {
        reason = "text without terminator";
        return false;
    }
    out.text.assign(reinterpret_cast<const char*>(bytes + offset),
                    static_cast<const unsigned char*>(zero) - (bytes + offset));
    return true;
}

Framing framingByMagic(const void* data)
{
    // The magic is read low byte first, so a block starting with the bytes 0x77 0x39 gives 0x3977
    // and is taken as GSI.
    switch (readU16(data)) {
    case kMagicGsi:
        return Framing::gsi;
    case kMagicKw:
        return Framing::kw;
    case RDB_MAGIC_NO:
        return Framing::rdb;
    case SCP_MAGIC_NO:
        return Framing::scp;
    default:
        return Framing::talven;
    }
}

namespace {

BinaryFrame sized(BinaryFrame frame, uint64_t headerSize, uint64_t required)
{
    frame.headerSize = headerSize;
    frame.required = required;
    // Only SUMO can fail this test, as its length field is the total itself; the other framings
    // add an unsigned data size to the header size.
    if (required < headerSize) {
        frame.status = FrameStatus::invalid;
        frame.reason = "total below the header";
    } else if (required > kMaxBinarySize) {
        frame.status = FrameStatus::invalid;
        frame.reason = "total above the 64 MiB cap";
    } else {
        // Complete means that the total is known, not that the data has arrived; the caller still
        // has to compare `required` with the bytes it holds.
        frame.status = FrameStatus::complete;
    }
    return frame;
}

/// A header whose own size is given in a field: at least `fixed` bytes, at most
/// the cap, and present in full before the message size is taken.
BinaryFrame withHeaderField(BinaryFrame frame, uint64_t fixed, uint64_t headerSize, uint64_t dataSize,
                            size_t size)
{
    frame.headerSize = headerSize;
    if (headerSize < fixed) {
        frame.status = FrameStatus::invalid;
        frame.reason = "header size below the fixed header";
        return frame;
    }
    // Checked before waiting for the header, since otherwise an oversized claim would stay
    // incomplete while more and more bytes were awaited.
    if (headerSize > kMaxBinarySize) {
        frame.status = FrameStatus::invalid;
        frame.reason = "header size above the 64 MiB cap";
        return frame;
    }
    if (size < headerSize)
        return frame; // incomplete
    // Both sizes come from 32-bit fields, so their 64-bit sum cannot wrap. A KW header of 32 with
    // 100 data bytes is incomplete at 31 bytes and gives a total of 132 from 32 bytes on.
    return sized(frame, headerSize, headerSize + dataSize);
}

} // namespace

BinaryFrame frameBinary(Framing framing, const void* data, size_t size)
{
    // Starts out as incomplete with a total of 0, so each early return below asks for more bytes.
    BinaryFrame frame;
    frame.framing = framing;
    const unsigned char* b = static_cast<const unsigned char*>(data);
    switch (framing) {
    case Framing::sumo:
        if (size < 4)
            return frame;
        return sized(frame, 4, readU32BigEndian(b));
    case Framing::talven: {
        if (size < kTalvenHeaderSize)
            return frame;
        const int32_t len = readI32(b + 12);
        // Tested before widening: -1 would become 2^64-1, wrap to 15 once the header's 16 is
        // added, and be reported with a misleading reason.
        if (len < 0) {
            frame.status = FrameStatus::invalid;
            frame.headerSize = kTalvenHeaderSize;
            frame.reason = "negative length";
            return frame;
        }
        return sized(frame, kTalvenHeaderSize, kTalvenHeaderSize + static_cast<uint64_t>(len));
    }
    case Framing::scp:
        if (size < SCP_HEADER_SIZE)
            return frame;
        return sized(frame, SCP_HEADER_SIZE, SCP_HEADER_SIZE + static_cast<uint64_t>(readU32(b + 132)));
    case Framing::gsi: {
        if (size < kGsiHeaderSize3)
            return frame;
        // The version decides which header applies, so 24 bytes settle versions up to 3, while a
        // later version waits for 32 before its header size at byte 28 is read.
        const uint16_t version = readU16(b + 2);
        if (version <= 3)
            return sized(frame, kGsiHeaderSize3, kGsiHeaderSize3 + static_cast<uint64_t>(readU32(b + 20)));
        if (size < kGsiHeaderSize4)
            return frame;
        return withHeaderField(frame, kGsiHeaderSize4, readU32(b + 28), readU32(b + 20), size);
    }
    case Framing::kw:
        if (size < kKwHeaderSize)
            return frame;
        return withHeaderField(frame, kKwHeaderSize, readU32(b + 16), readU32(b + 20), size);
    case Framing::rdb:
        if (size < sizeof(RDB_MSG_HDR_t))
            return frame;
        return withHeaderField(frame, sizeof(RDB_MSG_HDR_t), readU32(b + 4), readU32(b + 8), size);
    }
    return frame;
}

} // namespace WireFormat
} // namespace Com
