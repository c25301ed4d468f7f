#pragma once
// The input of com_receive_fuzz, named once for the harness and the seed maker:
//   byte 0  the port's framing protocol (low four bits, an index into kPortProtocols)
//           and, with kDebugBit, debug reporting;
//   byte 1  the sizes in which the stream arrives (SorvekFuzz::pieceSize);
//   then    the peer's byte stream.

#include "PortBase.hh"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace SorvekFuzz {
namespace ComReceiveInput {

/// The framings byte 0 chooses, in the order of kPortProtocols.
enum Framing : uint8_t
{
    vadoza,
    gsi,
    kwp,
    rdb,
    scp,
    magic,
    sumo,
    talven,
    raw,
    framingCount
};

constexpr Com::PortBase::PortProtocol kPortProtocols[] = {
    Com::PortBase::protoVadoza, Com::PortBase::protoGSI,    Com::PortBase::protoKWP,
    Com::PortBase::protoRDB,    Com::PortBase::protoSCP,    Com::PortBase::protoMagic,
    Com::PortBase::protoSUMO,   Com::PortBase::protoTALVEN, Com::PortBase::protoRaw,
};
static_assert(sizeof kPortProtocols / sizeof kPortProtocols[0] == framingCount,
              "one port protocol for every framing");

constexpr size_t kProtocolByte = 0;
constexpr size_t kPieceByte = 1;
/// Bytes before the stream.
constexpr size_t kPrefixSize = 2;
constexpr uint8_t kProtocolMask = 0x0F;
constexpr uint8_t kDebugBit = 0x10;

inline Com::PortBase::PortProtocol portProtocol(const uint8_t* input)
{
    return kPortProtocols[(input[kProtocolByte] & kProtocolMask) % framingCount];
}

inline bool debugReports(const uint8_t* input)
{
    return (input[kProtocolByte] & kDebugBit) != 0;
}

/// An input that sends `size` bytes of `stream` on a port of `framing`, arriving in
/// the pieces `piece` chooses.
inline std::vector<unsigned char> encode(Framing framing, bool debug, uint8_t piece, const void* stream,
                                         size_t size)
{
    std::vector<unsigned char> input(kPrefixSize);
    input[kProtocolByte] = static_cast<unsigned char>(framing | (debug ? kDebugBit : 0));
    input[kPieceByte] = piece;
    const unsigned char* b = static_cast<const unsigned char*>(stream);
    input.insert(input.end(), b, b + size);
    return input;
}

} // namespace ComReceiveInput
} // namespace SorvekFuzz
