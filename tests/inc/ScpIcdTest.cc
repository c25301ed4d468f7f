// Layout and constants of the SCP message header.

#include "scpIcd.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// The H macro fills offset and size from the compiler and the two want values from literals, so
// its argument order must follow the member order here.
struct HeaderField
{
    const char* field;
    size_t offset;
    size_t size;
    size_t wantOffset;
    size_t wantSize;
};

// clang-format off
#define H(member, off, sz) \
    HeaderField{#member, offsetof(SCP_MSG_HDR_t, member), \
                sizeof(static_cast<SCP_MSG_HDR_t*>(nullptr)->member), off, sz}
// clang-format on

} // namespace

TEST(ScpIcdTest, HeaderFieldsStandAtTheirOffsetsAndTheHeaderIs136Bytes)
{
    const HeaderField fields[] = {
        H(magicNo, 0, 2), H(version, 2, 2), H(sender, 4, 64), H(receiver, 68, 64), H(dataSize, 132, 4),
    };
    // Holds the first byte past the previous field, so padding or a changed order shows: receiver
    // ends at 68 + 64 = 132, where dataSize must start.
    size_t end = 0;
    for (const HeaderField& f : fields) {
        SCOPED_TRACE(f.field);
        EXPECT_EQ(f.offset, f.wantOffset) << f.field;
        EXPECT_EQ(f.size, f.wantSize) << f.field;
        EXPECT_EQ(f.offset, end) << f.field << " does not follow the field before it";
        end = f.offset + f.size;
    }
    // Catches padding after the last field, which the loop cannot see: 132 + 4 = 136.
    EXPECT_EQ(end, sizeof(SCP_MSG_HDR_t));
    EXPECT_EQ(sizeof(SCP_MSG_HDR_t), 136u);
    EXPECT_EQ(static_cast<size_t>(SCP_HEADER_SIZE), sizeof(SCP_MSG_HDR_t));
    EXPECT_LE(alignof(SCP_MSG_HDR_t), 4u);
}
#undef H

TEST(ScpIcdTest, ConstantsHaveTheirValues)
{
    EXPECT_EQ(SCP_MAGIC_NO, 40108);
    EXPECT_EQ(SCP_MAGIC_NO, 0x9CAC);
    EXPECT_EQ(SCP_VERSION, 1);
    EXPECT_EQ(SCP_DEFAULT_PORT, 48179);
    EXPECT_EQ(SCP_NAME_LENGTH, 64);
    EXPECT_EQ(SCP_NAME_MAX_CHARS, SCP_NAME_LENGTH - 1);
}

// A message of a three-character text laid out byte by byte (little-endian) reads
// back through the header; the text follows at offset 136 with its zero byte.
TEST(ScpIcdTest, AByteImageOfAMessageReadsBackThroughTheHeader)
{
    // Zero filling supplies the terminators of both names and of the text, and the high bytes of
    // version and dataSize.
    unsigned char msg[SCP_HEADER_SIZE + 4] = {};
    // Low byte first: 0xAC, then 0x9C, reads as 0x9CAC on a little-endian host.
    msg[0] = 0xAC;
    msg[1] = 0x9C;
    msg[2] = 1;
    std::memcpy(msg + 4, "taskControl", 11);
    std::memcpy(msg + 68, "any", 3);
    msg[132] = 4;
    std::memcpy(msg + 136, "<a/", 3);

    SCP_MSG_HDR_t hdr;
    // Copying avoids reading a byte array, which may be misaligned, through a struct pointer.
    std::memcpy(&hdr, msg, sizeof hdr);
    EXPECT_EQ(hdr.magicNo, SCP_MAGIC_NO);
    EXPECT_EQ(hdr.version, SCP_VERSION);
    EXPECT_EQ(std::string(hdr.sender), "taskControl");
    EXPECT_EQ(std::string(hdr.receiver), "any");
    EXPECT_EQ(hdr.dataSize, 4u);
    EXPECT_EQ(sizeof(msg), sizeof(SCP_MSG_HDR_t) + hdr.dataSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(msg) + sizeof(SCP_MSG_HDR_t)), "<a/");
}

namespace {
struct AfterTheScpHeader
{
    char c;
    double d;
};
} // namespace

TEST(ScpIcdTest, IncludingTheHeaderLeavesTheLayoutOfOtherTypesAlone)
{
    EXPECT_EQ(offsetof(AfterTheScpHeader, d), alignof(double));
}
