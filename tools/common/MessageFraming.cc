/*
 * Splits streams and datagrams into RDB and SCP messages, leaving the header checks to
 * Com::Framing. checkFrame turns that verdict into a FrameResult with a view into the caller's
 * bytes, or a reason for refusing them. StreamFramer gathers bytes through append or appendFrom,
 * and next hands out one message at a time from the read position mStart.
 */
#include "MessageFraming.hh"

#include "ByteFields.hh"
#include "Framing.hh"
#include "PortBase.hh"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

namespace {

/// What is wrong with a frame Com::Framing refused, with the value it found.
std::string describeInvalid(Com::Framing::Protocol kind, const Com::Framing::Frame& frame)
{
    namespace Framing = Com::Framing;
    const std::string name = Framing::protocolName(kind);
    // The header size is tested first, so a message wrong in both ways is reported by its header.
    if (kind == Framing::Protocol::rdb && frame.headerSize < Framing::kRdbHeaderSize)
        return name + " header size " + std::to_string(frame.headerSize) + " below " +
               std::to_string(Framing::kRdbHeaderSize);
    if (frame.required > kMaxMessageSize)
        return name + " message of " + std::to_string(frame.required) +
               " bytes claimed, more than the limit of " + std::to_string(kMaxMessageSize);
    return name + " " + frame.reason + " (" + std::to_string(frame.found) + ")";
}

} // namespace

FrameResult checkFrame(const uint8_t* data, size_t size, MessageView& view, std::string& why)
{
    namespace Framing = Com::Framing;
    if (size < Framing::kMagicSize)
        return FrameResult::needMore;
    const Framing::Protocol kind = Framing::protocolByMagic(data, size);
    // Com::Framing may recognise other protocols too; anything but these two counts as malformed
    // here.
    if (kind != Framing::Protocol::rdb && kind != Framing::Protocol::scp) {
        char buf[96];
        std::snprintf(buf, sizeof(buf), "first word 0x%04x is neither RDB (0x%04x) nor SCP (0x%04x)",
                      readU16(data), Framing::kMagicRdb, Framing::kMagicScp);
        why = buf;
        return FrameResult::malformed;
    }
    const Framing::Frame frame = Framing::frame(kind, data, size);
    if (frame.status == Framing::Status::needMore)
        return FrameResult::needMore;
    if (frame.status == Framing::Status::invalid) {
        why = describeInvalid(kind, frame);
        return FrameResult::malformed;
    }
    // An SCP text ends in a zero byte, so a message without text bytes cannot be one.
    if (kind == Framing::Protocol::scp && frame.required == Framing::kScpHeaderSize) {
        why = "SCP text size 0 (no terminating zero)";
        return FrameResult::malformed;
    }
    // The view is filled only on complete; after the other results it keeps its former content.
    view.protocol = kind == Framing::Protocol::rdb ? Protocol::rdb : Protocol::scp;
    view.data = data;
    view.size = static_cast<size_t>(frame.required);
    return FrameResult::complete;
}

void StreamFramer::append(const void* data, size_t size)
{
    // Once everything is used, the buffer restarts at no cost. Otherwise the used front is erased
    // only when it exceeds 1 MiB and half the buffer, which keeps the bytes moved below the bytes
    // dropped.
    if (mStart > 0 && mStart == mBuffer.size()) {
        mBuffer.clear();
        mStart = 0;
    } else if (mStart > (1u << 20) && mStart * 2 > mBuffer.size()) {
        mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(mStart));
        mStart = 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Inserting may reallocate mBuffer, so views returned by next must be finished with before
    // more is appended.
    mBuffer.insert(mBuffer.end(), p, p + size);
}

FrameResult StreamFramer::next(MessageView& view, std::string& why)
{
    FrameResult r = checkFrame(mBuffer.data() + mStart, mBuffer.size() - mStart, view, why);
    // needMore and malformed leave mStart alone, so a partial message is judged again from its
    // first byte once more has arrived.
    if (r == FrameResult::complete)
        mStart += view.size;
    return r;
}

size_t StreamFramer::appendFrom(Com::PortBase& port)
{
    size_t taken = 0;
    void* data = nullptr;
    while (port.read(data)) {
        // A negative size counts as 0, since the cast to size_t would make it huge.
        const size_t n = static_cast<size_t>(std::max(0, port.getTransmitSize()));
        append(data, n);
        taken += n;
        // Each block read belongs to this loop, which frees it once append has copied the bytes.
        std::free(data);
        data = nullptr;
    }
    return taken;
}

} // namespace SorvekTools
