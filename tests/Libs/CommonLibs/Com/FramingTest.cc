// The framing of peers' messages through the installed header only: what each
// header says about the bytes behind it, for whole, partial and broken frames.
#include "Framing.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Com::Framing::Frame;
using Com::Framing::Protocol;
using Com::Framing::Status;

/// A block of `size` zero bytes with little-endian fields written at their offsets;
/// the bytes of a field beyond the block (a header that has not fully arrived) are left out.
class Block
{
public:
    // The size is the number of bytes that have arrived, whatever lengths the header fields
    // announce. That is how the tests make partial frames.
    explicit Block(size_t size) : mBytes(size, 0) {}
    Block& u16(size_t at, uint16_t v) { return bytes(at, v, 2, false); }
    Block& u32(size_t at, uint32_t v) { return bytes(at, v, 4, false); }
    Block& i32(size_t at, int32_t v)
    {
        // Copies the bit pattern, so a negative length survives unchanged: -7 is written as
        // 0xFFFFFFF9.
        uint32_t u;
        std::memcpy(&u, &v, sizeof(u));
        return u32(at, u);
    }
    Block& bigEndian32(size_t at, uint32_t v) { return bytes(at, v, 4, true); }
    const unsigned char* data() const { return mBytes.data(); }
    size_t size() const { return mBytes.size(); }

private:
    Block& bytes(size_t at, uint32_t v, size_t count, bool bigEndian)
    {
        // Stops at the end of the block, so a four-byte field at offset 8 of a 10-byte block gets
        // just its first two bytes.
        for (size_t i = 0; i < count && at + i < mBytes.size(); ++i) {
            // For four bytes the first shift is 0 in little-endian order and 24 in big-endian
            // order, so 12 becomes 0C 00 00 00 or 00 00 00 0C.
            const size_t shift = 8 * (bigEndian ? count - 1 - i : i);
            mBytes[at + i] = static_cast<unsigned char>(v >> shift);
        }
        return *this;
    }

    std::vector<unsigned char> mBytes;
};

// The last argument is independent of the two sizes: rdb(24, 100, 123) announces 124 bytes and
// delivers one less. Taking offsets from the header struct keeps the test in step with its layout.
Block rdb(uint32_t headerSize, uint32_t dataSize, size_t present)
{
    return Block(present)
        .u16(0, RDB_MAGIC_NO)
        .u32(offsetof(RDB_MSG_HDR_t, headerSize), headerSize)
        .u32(offsetof(RDB_MSG_HDR_t, dataSize), dataSize);
}

// This header carries no size of its own. Its length is fixed at 136 bytes, so 5 bytes of data
// make a message of 141.
Block scp(uint32_t dataSize, size_t present)
{
    return Block(present).u16(0, SCP_MAGIC_NO).u32(offsetof(SCP_MSG_HDR_t, dataSize), dataSize);
}

Block gsi(uint16_t version, uint32_t headerSize, uint32_t dataSize, size_t present)
{
    Block b(present);
    b.u16(0, Com::Framing::kMagicGsi).u16(offsetof(Com::Framing::GsiHeader, version), version);
    b.u32(offsetof(Com::Framing::GsiHeader, dataSize), dataSize);
    // The header size field belongs to the longer version 4 header, so it is written just when
    // that whole header fits. For version 3 the tests pass 0, which leaves the zeroed bytes at
    // that place as they were.
    if (present >= Com::Framing::kGsiHeaderSize4)
        b.u32(offsetof(Com::Framing::GsiHeader, headerSize), headerSize);
    return b;
}

Block kw(uint32_t hdrSize, uint32_t dataSize, size_t present)
{
    return Block(present)
        .u16(0, Com::Framing::kMagicKw)
        .u32(offsetof(Com::Framing::KwHeader, hdrSize), hdrSize)
        .u32(offsetof(Com::Framing::KwHeader, dataSize), dataSize);
}

// The length is signed, which lets a test announce a negative one.
Block talven(int32_t len, size_t present)
{
    return Block(present).i32(offsetof(Com::Framing::TalvenHeader, len), len);
}

struct Case
{
    const char* name;
    Protocol protocol;
    Block block;
    Status status;
    uint64_t required; ///< expected `required`
    uint64_t needed;   ///< expected `needed` (needMore only)
    int64_t found;     ///< expected `found` (invalid only)
};

TEST(FramingTest, EachHeaderSaysWhetherItsMessageIsWholeHowMuchIsMissingOrWhyItIsBroken)
{
    const uint64_t cap = Com::Framing::kMaxBinarySize;
    // A whole message needs header plus data, 24 + 100 = 124. While the header is incomplete the
    // total is unknown, so `required` stays 0 and `needed` names the header size: 24 at first, or
    // 40 once the header announces that. Broken sizes are reported even when plenty of bytes are
    // present. In the sumo and text kinds the length counts its own four bytes, so 3 cannot be
    // valid.
    const std::vector<Case> cases = {
        {"rdb whole", Protocol::rdb, rdb(24, 100, 124), Status::complete, 124, 0, 0},
        {"rdb and more behind it", Protocol::rdb, rdb(24, 100, 200), Status::complete, 124, 0, 0},
        {"rdb one byte short", Protocol::rdb, rdb(24, 100, 123), Status::needMore, 124, 124, 0},
        {"rdb header not there", Protocol::rdb, rdb(24, 100, 10), Status::needMore, 0, 24, 0},
        {"rdb longer header not there", Protocol::rdb, rdb(40, 8, 30), Status::needMore, 0, 40, 0},
        {"rdb header size below 24", Protocol::rdb, rdb(12, 100, 200), Status::invalid, 0, 0, 12},
        {"rdb header size above the cap", Protocol::rdb, rdb(uint32_t(cap + 1), 0, 24), Status::invalid, 0, 0,
         int64_t(cap + 1)},
        {"rdb total above the cap", Protocol::rdb, rdb(24, uint32_t(cap), 24), Status::invalid, cap + 24, 0,
         int64_t(cap + 24)},
        {"scp whole", Protocol::scp, scp(5, 141), Status::complete, 141, 0, 0},
        {"scp header short", Protocol::scp, scp(5, 135), Status::needMore, 0, 136, 0},
        {"scp text short", Protocol::scp, scp(5, 136), Status::needMore, 141, 141, 0},
        {"gsi version 3", Protocol::gsi, gsi(3, 0, 100, 124), Status::complete, 124, 0, 0},
        {"gsi version 4", Protocol::gsi, gsi(4, 32, 100, 132), Status::complete, 132, 0, 0},
        {"gsi version 4 before its size field", Protocol::gsi, gsi(4, 32, 100, 28), Status::needMore, 0, 32,
         0},
        {"gsi version 4 header size below 32", Protocol::gsi, gsi(4, 8, 100, 132), Status::invalid, 0, 0, 8},
        {"kw whole", Protocol::kw, kw(24, 6, 30), Status::complete, 30, 0, 0},
        {"kw header size 0", Protocol::kw, kw(0, 6, 30), Status::invalid, 0, 0, 0},
        {"talven whole", Protocol::talven, talven(4, 20), Status::complete, 20, 0, 0},
        {"talven short", Protocol::talven, talven(4, 17), Status::needMore, 20, 20, 0},
        {"talven negative length", Protocol::talven, talven(-7, 16), Status::invalid, 0, 0, -7},
        {"sumo whole", Protocol::sumo, Block(12).bigEndian32(0, 12), Status::complete, 12, 0, 0},
        {"sumo below its own length field", Protocol::sumo, Block(12).bigEndian32(0, 3), Status::invalid, 3,
         0, 3},
        {"text whole", Protocol::text, Block(36).u32(0, 36), Status::complete, 36, 0, 0},
        {"text short", Protocol::text, Block(3), Status::needMore, 0, 4, 0},
        {"text length below 4", Protocol::text, Block(8).u32(0, 3), Status::invalid, 3, 0, 3},
        {"text length above 1 MiB", Protocol::text, Block(8).u32(0, Com::Framing::kMaxTextFrameSize + 1),
         Status::invalid, Com::Framing::kMaxTextFrameSize + 1, 0, Com::Framing::kMaxTextFrameSize + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame f = Com::Framing::frame(c.protocol, c.block.data(), c.block.size());
        EXPECT_EQ(f.protocol, c.protocol);
        // The casts let a failure print plain numbers, as a scoped enum has no stream output.
        EXPECT_EQ(int(f.status), int(c.status));
        EXPECT_EQ(f.required, c.required);
        // The other rows carry a 0 in this column as a filler, so comparing it there would test
        // nothing that was promised.
        if (c.status == Status::needMore) {
            EXPECT_EQ(f.needed, c.needed);
        }
        if (c.status == Status::invalid) {
            EXPECT_EQ(f.found, c.found);
            // The reason is filled exactly for invalid frames; callers can rely on it being empty
            // otherwise.
            EXPECT_STRNE(f.reason, "");
        } else {
            EXPECT_STREQ(f.reason, "");
        }
    }
}

TEST(FramingTest, TheMagicNumberChoosesTheKindAndAnUnknownFirstWordIsTalven)
{
    const struct
    {
        uint16_t word;
        Protocol protocol;
        const char* name;
    } cases[] = {{RDB_MAGIC_NO, Protocol::rdb, "RDB"},
                 {SCP_MAGIC_NO, Protocol::scp, "SCP"},
                 {Com::Framing::kMagicGsi, Protocol::gsi, "GSI"},
                 {Com::Framing::kMagicKw, Protocol::kw, "KW"},
                 {0x1234, Protocol::talven, "TALVEN"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two bytes hold the first word and nothing more, enough to choose the kind although the
        // header is still incomplete.
        const Block b = Block(2).u16(0, c.word);
        EXPECT_EQ(Com::Framing::protocolByMagic(b.data(), b.size()), c.protocol);
        EXPECT_STREQ(Com::Framing::protocolName(c.protocol), c.name);
        EXPECT_EQ(Com::Framing::frameByMagic(b.data(), b.size()).protocol, c.protocol);
    }
    // With a single byte the first word cannot be read, so the answer asks for the magic number
    // first and does not settle for the fallback kind.
    const Block one(1);
    const Frame f = Com::Framing::frameByMagic(one.data(), one.size());
    EXPECT_EQ(int(f.status), int(Status::needMore));
    EXPECT_EQ(f.needed, Com::Framing::kMagicSize);
}

TEST(FramingTest, AStreamIsCutIntoItsMessagesAcrossKinds)
{
    // An RDB message, an SCP message and the start of a third, back to back.
    std::vector<unsigned char> stream;
    // The sizes are 24 + 8 = 32 and 136 + 3 = 139, both whole. The third block has 20 of its 24
    // header bytes, so the stream ends in the middle of a header.
    for (const Block& b : {rdb(24, 8, 32), scp(3, 139), rdb(24, 8, 20)})
        stream.insert(stream.end(), b.data(), b.data() + b.size());
    std::vector<uint64_t> sizes;
    size_t at = 0;
    for (;;) {
        const Frame f = Com::Framing::frameByMagic(stream.data() + at, stream.size() - at);
        // This is the way out of the loop: the unfinished third message must ask for more bytes,
        // not be called broken.
        if (f.status != Status::complete) {
            EXPECT_EQ(int(f.status), int(Status::needMore));
            EXPECT_EQ(f.needed, Com::Framing::kRdbHeaderSize);
            break;
        }
        sizes.push_back(f.required);
        // The total of one frame is the distance to the next header. A wrong total would put the
        // next read in the middle of a message.
        at += f.required;
    }
    EXPECT_EQ(sizes, (std::vector<uint64_t>{32, 139}));
    // 32 + 139 = 171 of 191 bytes are consumed, and the 20 of the third message stay for the next
    // read.
    EXPECT_EQ(stream.size() - at, 20u);
}

} // namespace
