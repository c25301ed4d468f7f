#pragma once

// Helpers of the SCP tests: a reporter that keeps its messages, a decoder of message
// bytes written from the wire layout (not from the library's header struct), and the
// package operations of the parser applied to a block of bytes.

#include "ErrorBase.hh"
#include "ScpParser.hh"
#include "support/EnvGuard.hh"

#include <cstdint>
#include <string>
#include <vector>

#if __has_include("NetPackage.hh")
#include "NetPackage.hh"
#define SCP_TEST_WITH_NET_PACKAGE 1
#else
#define SCP_TEST_WITH_NET_PACKAGE 0
#endif

namespace ScpTest {

struct Report
{
    int level;
    std::string text;
};

/// The level variables unset, so that a reporter made after them keeps its level.
struct PlainLevels
{
    SorvekTest::EnvGuard dcLevel{"DCERRORLEVEL", nullptr};
    SorvekTest::EnvGuard qzLevel{"QZ_NOTIFY_LEVEL", nullptr};
};

/// A reporter at DBG that keeps every message instead of printing it. The level
/// variables are unset before it is made (its first base) and while it lives.
class RecordingReporter : private PlainLevels, public Util::ErrorBase
{
public:
    RecordingReporter() : Util::ErrorBase("ScpTest", Util::ErrorBase::DBG) {}

    std::vector<Report> reports;

protected:
    void processMsgStrg(const char* str, int level) override
    {
        reports.push_back({level, str});
        ++mNo;
    }
};

/// The fields of an SCP message read byte by byte, little-endian, at the offsets of
/// the wire layout: magic 0, version 2, sender 4 (64), receiver 68 (64), dataSize 132,
/// text 136.
struct Decoded
{
    unsigned int magicNo = 0;
    unsigned int version = 0;
    std::vector<unsigned char> sender;   ///< all 64 bytes of the field
    std::vector<unsigned char> receiver; ///< all 64 bytes of the field
    uint32_t dataSize = 0;
    std::vector<unsigned char> text; ///< every byte behind the header
};

inline Decoded decode(const void* block, size_t size)
{
    const unsigned char* b = static_cast<const unsigned char*>(block);
    Decoded d;
    if (size < 136)
        return d;
    d.magicNo = b[0] | (b[1] << 8);
    d.version = b[2] | (b[3] << 8);
    d.sender.assign(b + 4, b + 68);
    d.receiver.assign(b + 68, b + 132);
    d.dataSize = uint32_t(b[132]) | uint32_t(b[133]) << 8 | uint32_t(b[134]) << 16 | uint32_t(b[135]) << 24;
    d.text.assign(b + 136, b + size);
    return d;
}

/// The bytes of a message as a peer might send them: header fields as given, then
/// `text` exactly as given (no terminator is added).
inline std::vector<unsigned char> rawPackage(unsigned int magic, const std::string& sender, uint32_t dataSize,
                                             const std::string& text)
{
    std::vector<unsigned char> b(136, 0);
    b[0] = magic & 0xFF;
    b[1] = (magic >> 8) & 0xFF;
    b[2] = 1;
    for (size_t i = 0; i < sender.size() && i < 64; ++i)
        b[4 + i] = static_cast<unsigned char>(sender[i]);
    for (int i = 0; i < 4; ++i)
        b[132 + i] = (dataSize >> (8 * i)) & 0xFF;
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

/// package2string of a block: through a Com::NetPackage when the messaging layer is
/// part of the tree, else through the checks beneath it.
inline std::string package2string(Framework::ScpParser& parser, const std::vector<unsigned char>& bytes,
                                  std::string* sender = nullptr)
{
#if SCP_TEST_WITH_NET_PACKAGE
    Com::NetPackage pkg(const_cast<unsigned char*>(bytes.data()), bytes.size());
    return sender ? parser.package2string(&pkg, *sender) : parser.package2string(&pkg);
#else
    const void* data = bytes.empty() ? nullptr : bytes.data();
    return sender ? parser.package2string(data, bytes.size(), *sender)
                  : parser.package2string(data, bytes.size());
#endif
}

/// handlePackage of a block, the same way.
inline bool handlePackage(Framework::ScpParser& parser, const std::vector<unsigned char>& bytes)
{
#if SCP_TEST_WITH_NET_PACKAGE
    Com::NetPackage pkg(const_cast<unsigned char*>(bytes.data()), bytes.size());
    return parser.handlePackage(&pkg);
#else
    return parser.handlePackage(bytes.empty() ? nullptr : bytes.data(), bytes.size());
#endif
}

} // namespace ScpTest
