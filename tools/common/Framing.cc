/*
 * Finds RDB and SCP messages in raw bytes by reading the magic number and the size fields of their
 * headers. checkFrame judges the start of a buffer without copying; StreamFramer collects stream
 * bytes and applies it at its read position. Callers append a block, then call next until it stops
 * returning complete.
 */
#include "Framing.hh"

#include "ByteFields.hh"
#include "qzRDBIcd.h"
#include "scpIcd.h"

#include <cstdio>

namespace SorvekTools {

const char* protocolName(Protocol p)
{
    return p == Protocol::rdb ? "rdb" : "scp";
}

bool protocolFromName(const std::string& name, Protocol& p)
{
    if (name == "rdb")
        p = Protocol::rdb;
    else if (name == "scp")
        p = Protocol::scp;
    else
        return false;
    return true;
}

FrameResult checkFrame(const uint8_t* data, size_t size, MessageView& view, std::string& why)
{
    if (size < 2)
        return FrameResult::needMore;
    const uint16_t magic = readU16(data);
    if (magic == RDB_MAGIC_NO) {
        if (size < sizeof(RDB_MSG_HDR_t))
            return FrameResult::needMore;
        const uint32_t headerSize = readU32(data + 4);
        const uint32_t dataSize = readU32(data + 8);
        // The sum is taken in 64 bits, since two 32-bit sizes could wrap to a small total.
        const uint64_t total = uint64_t(headerSize) + dataSize;
        if (headerSize < sizeof(RDB_MSG_HDR_t)) {
            why = "RDB header size " + std::to_string(headerSize) + " below 24";
            return FrameResult::malformed;
        }
        // The limit is tested before asking for more bytes, so an oversized claim is refused from
        // the header alone and is not buffered.
        if (total > kMaxMessageSize) {
            why = "RDB message of " + std::to_string(total) + " bytes claimed, more than the limit of " +
                  std::to_string(kMaxMessageSize);
            return FrameResult::malformed;
        }
        if (size < total)
            return FrameResult::needMore;
        view.protocol = Protocol::rdb;
        view.data = data;
        view.size = static_cast<size_t>(total);
        return FrameResult::complete;
    }
    if (magic == SCP_MAGIC_NO) {
        if (size < SCP_HEADER_SIZE)
            return FrameResult::needMore;
        const uint32_t dataSize = readU32(data + 132);
        const uint64_t total = uint64_t(SCP_HEADER_SIZE) + dataSize;
        // The size counts the text's terminating zero, so even an empty text has a size of 1.
        if (dataSize == 0 || total > kMaxMessageSize) {
            why = "SCP text size " + std::to_string(dataSize) +
                  (dataSize == 0 ? " (no terminating zero)" : " too large");
            return FrameResult::malformed;
        }
        if (size < total)
            return FrameResult::needMore;
        view.protocol = Protocol::scp;
        view.data = data;
        view.size = static_cast<size_t>(total);
        return FrameResult::complete;
    }
    char buf[96];
    std::snprintf(buf, sizeof(buf), "first word 0x%04x is neither RDB (0x%04x) nor SCP (0x%04x)", magic,
                  RDB_MAGIC_NO, SCP_MAGIC_NO);
    why = buf;
    return FrameResult::malformed;
}

void StreamFramer::append(const void* data, size_t size)
{
    // Used bytes are dropped here and not in next, so a view into mBuffer lasts until the
    // following append.
    if (mStart > 0 && mStart == mBuffer.size()) {
        mBuffer.clear();
        mStart = 0;
    } else if (mStart > (1u << 20) && mStart * 2 > mBuffer.size()) {
        mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(mStart));
        mStart = 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    mBuffer.insert(mBuffer.end(), p, p + size);
}

FrameResult StreamFramer::next(MessageView& view, std::string& why)
{
    FrameResult r = checkFrame(mBuffer.data() + mStart, mBuffer.size() - mStart, view, why);
    // Only a complete message moves the position; after malformed, the same bytes are judged
    // again.
    if (r == FrameResult::complete)
        mStart += view.size;
    return r;
}

} // namespace SorvekTools
