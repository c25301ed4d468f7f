/*
 * Works out, from the bytes at the front of a buffer, how long a message is and whether all of it
 * has arrived, without copying or consuming anything. A call waits for the fixed header of its
 * protocol, reads the length fields and passes the total through shared bound checks. These end in
 * needMore with a byte count, invalid with a reason and the offending value, or complete. No state
 * is kept between calls, so a caller repeats the call from the same message start once it holds
 * more bytes.
 */
#include "Framing.hh"

#include "ComHandler.hh"
#include "WireFormat.hh"

namespace Com {
namespace Framing {

// The handler's nested header types name the same layouts.
static_assert(sizeof(ComHandler::GsiMsgHeaderStruct0004) == sizeof(GsiHeader) &&
                  offsetof(ComHandler::GsiMsgHeaderStruct0004, dataSize) == offsetof(GsiHeader, dataSize) &&
                  offsetof(ComHandler::GsiMsgHeaderStruct0004, headerSize) == offsetof(GsiHeader, headerSize),
              "GSI header layouts differ");
static_assert(sizeof(ComHandler::KwMsgHeaderStruct) == sizeof(KwHeader) &&
                  offsetof(ComHandler::KwMsgHeaderStruct, hdrSize) == offsetof(KwHeader, hdrSize) &&
                  offsetof(ComHandler::KwMsgHeaderStruct, dataSize) == offsetof(KwHeader, dataSize),
              "KW header layouts differ");
static_assert(sizeof(ComHandler::TalvenMsgHeaderStruct) == sizeof(TalvenHeader) &&
                  offsetof(ComHandler::TalvenMsgHeaderStruct, len) == offsetof(TalvenHeader, len),
              "TALVEN header layouts differ");
static_assert(sizeof(ComHandler::ScpMsgHeaderStruct) == kScpHeaderSize &&
                  offsetof(ComHandler::ScpMsgHeaderStruct, dataSize) == offsetof(SCP_MSG_HDR_t, dataSize),
              "SCP header layouts differ");
static_assert(sizeof(ComHandler::RdbMsgHeaderStruct) == kRdbHeaderSize &&
                  offsetof(ComHandler::RdbMsgHeaderStruct, headerSize) ==
                      offsetof(RDB_MSG_HDR_t, headerSize) &&
                  offsetof(ComHandler::RdbMsgHeaderStruct, dataSize) == offsetof(RDB_MSG_HDR_t, dataSize),
              "RDB header layouts differ");
// The framing functions wait for exactly these byte counts before they read a field, so a struct
// that changes size would move the place where messages are cut.
static_assert(kGsiHeaderSize3 == 24 && kGsiHeaderSize4 == 32 && kKwHeaderSize == 24 &&
                  kTalvenHeaderSize == 16 && kRdbHeaderSize == 24 && kScpHeaderSize == 136,
              "header sizes of the wire");

namespace {

using WireFormat::readI32;
using WireFormat::readU16;
using WireFormat::readU32;
using WireFormat::readU32BigEndian;

// The needed count is measured from the start of the message, not from the end of the buffer: 10
// bytes of a KW header give 24, not 14. The frame comes in by value, so sizes already found stay
// in the result.
Frame needMore(Frame frame, uint64_t needed)
{
    frame.status = Status::needMore;
    frame.needed = needed;
    return frame;
}

// The value found is signed so that a negative TALVEN length is reported as it was read.
Frame invalid(Frame frame, const char* reason, int64_t found)
{
    frame.status = Status::invalid;
    frame.reason = reason;
    frame.found = found;
    return frame;
}

/// A message whose total is known: at least its header, at most `cap`.
Frame sized(Frame frame, uint64_t headerSize, uint64_t required, uint64_t cap, const char* capReason,
            size_t size)
{
    frame.headerSize = headerSize;
    frame.required = required;
    if (required < headerSize)
        return invalid(frame, "total below the header", static_cast<int64_t>(required));
    // Both bounds are tested before the buffer size, so an impossible total is refused from the
    // header alone instead of making the caller collect bytes for it. A total equal to the cap
    // passes.
    if (required > cap)
        return invalid(frame, capReason, static_cast<int64_t>(required));
    // The buffer may hold more than one message: with 100 bytes and a total of 40 the frame is
    // complete, and the other 60 bytes are left to the caller.
    if (size < required)
        return needMore(frame, required);
    frame.status = Status::complete;
    return frame;
}

Frame sizedBinary(Frame frame, uint64_t headerSize, uint64_t required, size_t size)
{
    return sized(frame, headerSize, required, kMaxBinarySize, "total above the 64 MiB cap", size);
}

/// A header whose own size is given in a field: at least `fixed` bytes, at most
/// the cap, and present in full before the message size is taken.
Frame withHeaderField(Frame frame, uint64_t fixed, uint64_t headerSize, uint64_t dataSize, size_t size)
{
    frame.headerSize = headerSize;
    if (headerSize < fixed)
        return invalid(frame, "header size below the fixed header", static_cast<int64_t>(headerSize));
    if (headerSize > kMaxBinarySize)
        return invalid(frame, "header size above the 64 MiB cap", static_cast<int64_t>(headerSize));
    // The caller is led in steps. A KW message with a header of 32 and 100 data bytes asks for 24
    // bytes, then 32, then 132.
    if (size < headerSize)
        return needMore(frame, headerSize);
    return sizedBinary(frame, headerSize, headerSize + dataSize, size);
}

Frame frameText(Frame frame, const unsigned char* b, size_t size)
{
    if (size < kTextHeaderSize)
        return needMore(frame, kTextHeaderSize);
    const uint32_t total = readU32(b);
    frame.headerSize = kTextHeaderSize;
    if (total < kMinTextFrameSize || total > kMaxTextFrameSize) {
        // sized() is not reached on this path, so the total is stored here; NetPackage::receive()
        // prints it in its error report.
        frame.required = total;
        return invalid(frame, "frame length outside the bounds", total);
    }
    return sized(frame, kTextHeaderSize, total, kMaxTextFrameSize, "", size);
}

// There are two header forms. Versions below kGsiFirstSizedVersion have a fixed header of 24
// bytes, so 100 data bytes make a total of 124; later ones have at least 32 bytes and state their
// header size in a field. The version is already readable in the first 24 bytes.
Frame frameGsi(Frame frame, const unsigned char* b, size_t size)
{
    if (size < kGsiHeaderSize3)
        return needMore(frame, kGsiHeaderSize3);
    const uint64_t dataSize = readU32(b + offsetof(GsiHeader, dataSize));
    if (readU16(b + offsetof(GsiHeader, version)) < kGsiFirstSizedVersion)
        return sizedBinary(frame, kGsiHeaderSize3, kGsiHeaderSize3 + dataSize, size);
    if (size < kGsiHeaderSize4)
        return needMore(frame, kGsiHeaderSize4);
    return withHeaderField(frame, kGsiHeaderSize4, readU32(b + offsetof(GsiHeader, headerSize)), dataSize,
                           size);
}

} // namespace

// TALVEN is the fallback: an unknown magic, a null pointer and a buffer too short for a magic all
// end there. A caller that must tell "too short" apart goes through frameByMagic().
Protocol protocolByMagic(const void* data, size_t size)
{
    if (!data || size < kMagicSize)
        return Protocol::talven;
    switch (readU16(data)) {
    case kMagicGsi:
        return Protocol::gsi;
    case kMagicKw:
        return Protocol::kw;
    case kMagicRdb:
        return Protocol::rdb;
    case kMagicScp:
        return Protocol::scp;
    default:
        return Protocol::talven;
    }
}

Frame frame(Protocol protocol, const void* data, size_t size)
{
    Frame result;
    result.protocol = protocol;
    // A null pointer counts as an empty buffer, so the header checks answer needMore before
    // anything is read through it.
    if (!data)
        size = 0;
    const unsigned char* b = static_cast<const unsigned char*>(data);
    switch (protocol) {
    case Protocol::text:
        return frameText(result, b, size);
    case Protocol::sumo:
        if (size < kSumoHeaderSize)
            return needMore(result, kSumoHeaderSize);
        // The SUMO length already includes its own header, so nothing is added, and a value
        // smaller than the header is refused in sized().
        return sizedBinary(result, kSumoHeaderSize, readU32BigEndian(b), size);
    case Protocol::talven: {
        if (size < kTalvenHeaderSize)
            return needMore(result, kTalvenHeaderSize);
        const int32_t len = readI32(b + offsetof(TalvenHeader, len));
        // Must come before the cast to unsigned: a length of -1 would wrap, and 16 plus it would
        // give a total of 15.
        if (len < 0) {
            result.headerSize = kTalvenHeaderSize;
            return invalid(result, "negative length", len);
        }
        // The length counts only the bytes behind the header: 10 gives a total of 26.
        return sizedBinary(result, kTalvenHeaderSize, kTalvenHeaderSize + static_cast<uint64_t>(len), size);
    }
    case Protocol::scp:
        if (size < kScpHeaderSize)
            return needMore(result, kScpHeaderSize);
        // The field is widened before the addition, so 136 plus a value near 2^32 cannot wrap in
        // 32 bits.
        return sizedBinary(
            result, kScpHeaderSize,
            kScpHeaderSize + static_cast<uint64_t>(readU32(b + offsetof(SCP_MSG_HDR_t, dataSize))), size);
    case Protocol::gsi:
        return frameGsi(result, b, size);
    case Protocol::kw:
        if (size < kKwHeaderSize)
            return needMore(result, kKwHeaderSize);
        return withHeaderField(result, kKwHeaderSize, readU32(b + offsetof(KwHeader, hdrSize)),
                               readU32(b + offsetof(KwHeader, dataSize)), size);
    case Protocol::rdb:
        if (size < kRdbHeaderSize)
            return needMore(result, kRdbHeaderSize);
        return withHeaderField(result, kRdbHeaderSize, readU32(b + offsetof(RDB_MSG_HDR_t, headerSize)),
                               readU32(b + offsetof(RDB_MSG_HDR_t, dataSize)), size);
    }
    return result;
}

Frame frameByMagic(const void* data, size_t size)
{
    // Without this check a single received byte would be framed as TALVEN, the fallback of
    // protocolByMagic(), and the caller would wait for the wrong header.
    if (!data || size < kMagicSize) {
        Frame result;
        return needMore(result, kMagicSize);
    }
    return frame(protocolByMagic(data, size), data, size);
}

const char* protocolName(Protocol protocol)
{
    switch (protocol) {
    case Protocol::text:
        return "TEXT";
    case Protocol::gsi:
        return "GSI";
    case Protocol::kw:
        return "KW";
    case Protocol::rdb:
        return "RDB";
    case Protocol::scp:
        return "SCP";
    case Protocol::talven:
        return "TALVEN";
    case Protocol::sumo:
        return "SUMO";
    }
    return "?";
}

} // namespace Framing
} // namespace Com
