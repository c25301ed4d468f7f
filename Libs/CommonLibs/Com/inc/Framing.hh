#pragma once
// How long is the next message in a byte stream, or is the stream broken: the
// framing of every message kind a peer sends to the message handler, in one
// place, for the handler and for programs that cut the same streams themselves.
//
// A frame is judged from its first bytes only. `frame()` reads the header of the
// given kind at the start of a block and says whether the whole message is
// there (complete), how many bytes are needed before it can say more (needMore),
// or that the header cannot describe a message (invalid, with the reason and
// the value it found). Every size field is checked against the header's own size
// and the caps below before anyone relies on it, so a caller that takes
// `required` bytes of a complete frame never reads beyond the block.
//
// All integers of the headers are little-endian, except the SUMO length, which
// is big-endian. Offsets come from the header types below and from RDB_MSG_HDR_t
// and SCP_MSG_HDR_t of the protocol headers.

#include <cstddef>
#include <cstdint>

#include "SorvekExport.hh"
#include "qzRDBIcd.h"
#include "scpIcd.h"

namespace Com {
namespace Framing {

/// The message kinds. `text` is the handler's own length-prefixed text frame
/// (a 32-bit total size, this field included, then the wrapped message); the
/// others are binary messages cut by their headers. TALVEN has no magic number
/// and is the kind of any block whose first word matches none; SUMO is chosen
/// by the port, never by the bytes.
enum class Protocol
{
    text,
    gsi,
    kw,
    rdb,
    scp,
    talven,
    sumo
};

enum class Status
{
    complete, ///< the whole message is present: its size is `required`
    needMore, ///< `needed` bytes must be present before the frame can be judged further
    invalid   ///< the header cannot describe a message: `reason`, and `found` in the refused field
};

/// GSI header; the first 24 bytes (up to `elementSize`) are the whole header of
/// versions up to 3, from version 4 on `headerSize` gives its size.
struct SORVEK_API GsiHeader
{
    uint16_t magicNo;
    uint16_t version;
    uint32_t simFrame;
    double simTime;
    uint16_t pkgType;
    uint16_t pkgVersion;
    uint32_t dataSize;
    uint32_t elementSize; ///< version 4 and above
    uint32_t headerSize;  ///< version 4 and above
};

/// KW header: `hdrSize` bytes of header, then `dataSize` bytes of data.
struct SORVEK_API KwHeader
{
    uint16_t magicNo;
    uint16_t version;
    uint32_t frameNo;
    double simTime;
    uint32_t hdrSize;
    uint32_t dataSize;
};

/// TALVEN header (no magic number): `len` bytes of data behind it, signed.
struct SORVEK_API TalvenHeader
{
    int32_t sender;
    int32_t receiver;
    int32_t opcode;
    int32_t len;
};

/// Fixed start of a text frame's payload (behind the 32-bit total size): the
/// offset of the text in the payload, the message number, its flags and the size
/// of the sender name, which follows; the receiver, the receiver before
/// redirection and the text follow it, each string ending in a zero byte.
struct SORVEK_API TextPayloadHeader
{
    int32_t hdrLength;
    int32_t no;
    int32_t flags;
    int32_t senderSize;
};

constexpr uint16_t kMagicGsi = 0x3977;
constexpr uint16_t kMagicKw = 0x397A;
constexpr uint16_t kMagicRdb = RDB_MAGIC_NO;
constexpr uint16_t kMagicScp = SCP_MAGIC_NO;

/// Bytes of the first word that carries the magic number.
constexpr size_t kMagicSize = sizeof(uint16_t);
constexpr size_t kGsiHeaderSize3 = offsetof(GsiHeader, elementSize); ///< GSI up to version 3
constexpr size_t kGsiHeaderSize4 = sizeof(GsiHeader);                ///< fixed part from version 4 on
constexpr uint16_t kGsiFirstSizedVersion = 4; ///< first GSI version whose header gives its size
constexpr size_t kKwHeaderSize = sizeof(KwHeader);
constexpr size_t kTalvenHeaderSize = sizeof(TalvenHeader);
constexpr size_t kRdbHeaderSize = sizeof(RDB_MSG_HDR_t);
constexpr size_t kScpHeaderSize = sizeof(SCP_MSG_HDR_t);
constexpr size_t kSumoHeaderSize = sizeof(uint32_t);
constexpr size_t kTextHeaderSize = sizeof(uint32_t);

/// Smallest and largest total size of a text frame, its length field included.
constexpr uint32_t kMinTextFrameSize = kTextHeaderSize;
constexpr uint32_t kMaxTextFrameSize = 1024u * 1024u;
/// Largest binary message (header and data) that is framed at all.
constexpr uint64_t kMaxBinarySize = 64ull * 1024ull * 1024ull;

/// What the header at the start of a block says.
struct SORVEK_API Frame
{
    Protocol protocol = Protocol::talven;
    Status status = Status::needMore;
    /// Size of the whole message once the header has given it, else 0; for an
    /// invalid frame the total the header declared, when it got that far.
    uint64_t required = 0;
    /// needMore: bytes that must be present before the frame can be judged again
    /// (the fixed header, the header size it claims, or the whole message).
    uint64_t needed = 0;
    /// Header size the message claims (the fixed size for kinds without a field);
    /// 0 while the header has not arrived.
    uint64_t headerSize = 0;
    /// invalid: the value found in the field that was refused (a total, a
    /// header size, a TALVEN length), signed as the field is.
    int64_t found = 0;
    /// invalid: why, a static text; empty otherwise.
    const char* reason = "";
};

/// The kind of a block by its magic number: GSI, KW, RDB or SCP, else TALVEN.
/// `size` below 2 gives TALVEN as well (no first word to read).
SORVEK_API Protocol protocolByMagic(const void* data, size_t size);

/// Judges the header of `protocol` at the start of `size` bytes.
SORVEK_API Frame frame(Protocol protocol, const void* data, size_t size);

/// frame() of the kind the magic number names; needMore (2 bytes) while the
/// first word has not arrived.
SORVEK_API Frame frameByMagic(const void* data, size_t size);

/// "TEXT", "GSI", "KW", "RDB", "SCP", "TALVEN", "SUMO".
SORVEK_API const char* protocolName(Protocol protocol);

} // namespace Framing
} // namespace Com
