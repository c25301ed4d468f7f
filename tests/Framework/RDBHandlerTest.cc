// Composing, finding and parsing RDB messages.

#include "RDBHandler.hh"

#include "Framework/RdbTestSupport.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Framework::RDBHandler;
using RdbTest::entryAt;
using RdbTest::hdrOf;
using RdbTest::MsgPtr;
using SorvekTest::StderrCapture;

namespace {

// Copies a message out by the sizes in its own header, so it needs a message whose header is
// intact: a damaged headerSize or dataSize would make it read beyond the allocation. The copy does
// not depend on the message afterwards, which allows comparisons before and after a call that may
// move it.
std::vector<unsigned char> bytesOf(const RDB_MSG_t* msg)
{
    const RDB_MSG_HDR_t h = hdrOf(msg);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(msg);
    return std::vector<unsigned char>(p, p + h.headerSize + h.dataSize);
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Moving on by one character also counts overlapping hits. For the line breaks and fixed
    // phrases searched here this gives the same number as skipping the whole match.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

} // namespace

// ---- composing ----

TEST(RDBHandlerTest, TwoObjectStatesMakeA264ByteMessageWithOneEntry)
{
    // The pointer inside starts as null. addPackage takes it by reference and creates the message
    // when it is still null.
    MsgPtr m;
    void* first = RDBHandler::addPackage(m.msg, 1.5, 42, RDB_PKG_ID_OBJECT_STATE, 2);
    ASSERT_NE(first, nullptr);
    const RDB_MSG_HDR_t h = hdrOf(m.msg);
    EXPECT_EQ(h.magicNo, 0x8B80);
    EXPECT_EQ(h.version, 0x011F);
    EXPECT_EQ(h.headerSize, 24u);
    // The message header takes 24 bytes, the entry header 16 and the elements 2 * 112, which makes
    // 264. dataSize leaves out the message header: 16 + 224 = 240.
    EXPECT_EQ(h.dataSize, 240u);
    EXPECT_EQ(h.frameNo, 42u);
    EXPECT_EQ(h.simTime, 1.5);
    const RDB_MSG_ENTRY_HDR_t e = entryAt(m.msg, 24);
    EXPECT_EQ(e.headerSize, 16u);
    EXPECT_EQ(e.dataSize, 224u);
    EXPECT_EQ(e.elementSize, 112u);
    EXPECT_EQ(e.pkgId, RDB_PKG_ID_OBJECT_STATE);
    EXPECT_EQ(e.flags, 0);
    // The result points at the first new element, behind both headers: 24 + 16 = 40.
    EXPECT_EQ(static_cast<unsigned char*>(first), reinterpret_cast<unsigned char*>(m.msg) + 40);
    const std::vector<unsigned char> all = bytesOf(m.msg);
    EXPECT_EQ(all.size(), 264u);
    // Callers may fill in just some of the fields, so the elements have to start as zeros and not
    // as whatever the heap held.
    for (size_t i = 40; i < all.size(); ++i)
        ASSERT_EQ(all[i], 0) << "element byte " << i << " not zeroed";
}

TEST(RDBHandlerTest, SamePackageAndSizeMergesAndAnotherSizeStartsANewEntry)
{
    MsgPtr m;
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, 2), nullptr);
    // Id and element size equal those of the last entry, so no new entry header is written. The
    // third state goes to 24 + 16 + 224 = 264, and the entry grows to 3 * 112 = 336 bytes.
    void* third = RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, 1);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(third), reinterpret_cast<unsigned char*>(m.msg) + 264);
    EXPECT_EQ(hdrOf(m.msg).dataSize, 352u);
    RDB_MSG_ENTRY_HDR_t e = entryAt(m.msg, 24);
    EXPECT_EQ(e.dataSize, 336u);
    EXPECT_EQ(e.dataSize / e.elementSize, 3u);

    // The extended form has 208-byte elements. An entry has a single elementSize, so they cannot
    // join the 112-byte ones and get an entry of their own, with its header at 24 + 16 + 336 = 376
    // and its element at 392.
    void* ext = RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, 1, true);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(hdrOf(m.msg).dataSize, 352u + 16 + 208);
    e = entryAt(m.msg, 24 + 16 + 336);
    EXPECT_EQ(e.elementSize, 208u);
    EXPECT_EQ(e.dataSize, 208u);
    EXPECT_EQ(e.flags, RDB_PKG_FLAG_EXTENDED);
    EXPECT_EQ(static_cast<unsigned char*>(ext), reinterpret_cast<unsigned char*>(m.msg) + 24 + 16 + 336 + 16);
}

TEST(RDBHandlerTest, EqualElementSizeWithOtherExtendedFlagMergesAndTakesTheNewFlag)
{
    MsgPtr m;
    // 112 + 96 trailing bytes in base form has the size of the extended form
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, 1, false, 96), nullptr);
    // The size comparison decides here: 112 + 96 equals 208, so the element joins the entry
    // although the first call asked for the base form.
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, 1, true), nullptr);
    EXPECT_EQ(hdrOf(m.msg).dataSize, 16u + 2 * 208);
    const RDB_MSG_ENTRY_HDR_t e = entryAt(m.msg, 24);
    EXPECT_EQ(e.dataSize, 416u);
    // Flags belong to the entry and not to an element, so after the merge the first element counts
    // as extended too.
    EXPECT_EQ(e.flags, RDB_PKG_FLAG_EXTENDED);
}

TEST(RDBHandlerTest, FrameDelimitersAreSixteenByteEntriesAndConsecutiveOnesMerge)
{
    MsgPtr m;
    // A delimiter has no element but still yields a result that is not null, so null remains the
    // sign of failure for it as well.
    ASSERT_NE(RDBHandler::addPackage(m.msg, 2.0, 7, RDB_PKG_ID_START_OF_FRAME), nullptr);
    EXPECT_EQ(bytesOf(m.msg).size(), 40u);
    EXPECT_EQ(hdrOf(m.msg).dataSize, 16u);
    RDB_MSG_ENTRY_HDR_t e = entryAt(m.msg, 24);
    EXPECT_EQ(e.dataSize, 0u);
    EXPECT_EQ(e.elementSize, 0u);
    EXPECT_EQ(e.pkgId, RDB_PKG_ID_START_OF_FRAME);

    // The second start has the same id and the same element size of 0, so it merges and adds
    // nothing: the message stays at 24 + 16 = 40 bytes. The end of frame below has another id and
    // costs 16 more.
    ASSERT_NE(RDBHandler::addPackage(m.msg, 2.0, 7, RDB_PKG_ID_START_OF_FRAME), nullptr);
    EXPECT_EQ(bytesOf(m.msg).size(), 40u);

    ASSERT_NE(RDBHandler::addPackage(m.msg, 2.0, 7, RDB_PKG_ID_END_OF_FRAME), nullptr);
    EXPECT_EQ(bytesOf(m.msg).size(), 56u);
    e = entryAt(m.msg, 40);
    EXPECT_EQ(e.pkgId, RDB_PKG_ID_END_OF_FRAME);
}

TEST(RDBHandlerTest, AnEntryWithALongerHeaderIsLeftAloneAndTheNextElementsBeginANewEntry)
{
    // A message from elsewhere whose last entry has a 20-byte header with two wheels behind it.
    const uint32_t wheel = RDBHandler::pkgId2size(RDB_PKG_ID_WHEEL);
    // Four bytes longer than the 16-byte entry header that addPackage writes. With 44-byte wheels
    // the total becomes 24 + 20 + 88 = 132.
    const uint32_t longHdr = 20;
    const uint32_t total = 24 + longHdr + 2 * wheel;
    MsgPtr m;
    // The block comes from malloc because it takes the place of a message made by addPackage, and
    // such a message is resized with realloc elsewhere in these tests.
    m.msg = static_cast<RDB_MSG_t*>(std::malloc(total));
    ASSERT_NE(m.msg, nullptr);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(m.msg);
    // The factor 7 is odd, so the pattern needs 256 steps to repeat, and each of the 132 bytes
    // gets its own value. An element moved by a few bytes would be noticed.
    for (uint32_t i = 0; i < total; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    RDB_MSG_HDR_t h{};
    h.magicNo = RDB_MAGIC_NO;
    h.version = RDB_VERSION;
    h.headerSize = 24;
    h.dataSize = longHdr + 2 * wheel;
    h.frameNo = 5;
    std::memcpy(bytes, &h, sizeof h);
    RDB_MSG_ENTRY_HDR_t e{};
    e.headerSize = longHdr;
    e.dataSize = 2 * wheel;
    e.elementSize = wheel;
    e.pkgId = RDB_PKG_ID_WHEEL;
    // This covers 16 bytes, so the last four bytes of the long entry header keep the pattern and
    // must survive the call as well.
    std::memcpy(bytes + 24, &e, sizeof e);
    const std::vector<unsigned char> before = bytesOf(m.msg);

    // Id and element size match the last entry, so the longer header is what sets this apart from
    // the merging case: 16 + 44 bytes are added instead of 44.
    void* added = RDBHandler::addPackage(m.msg, 0.0, 5, RDB_PKG_ID_WHEEL, 1);
    ASSERT_NE(added, nullptr);
    const std::vector<unsigned char> after = bytesOf(m.msg);
    ASSERT_EQ(after.size(), total + 16 + wheel);
    EXPECT_EQ(hdrOf(m.msg).dataSize, h.dataSize + 16 + wheel);
    // The comparison skips the first 24 bytes because dataSize in the message header has to grow.
    EXPECT_TRUE(std::equal(before.begin() + 24, before.end(), after.begin() + 24))
        << "the old entry and its elements stay where they were";
    const RDB_MSG_ENTRY_HDR_t next = entryAt(m.msg, total);
    EXPECT_EQ(next.headerSize, 16u);
    EXPECT_EQ(next.dataSize, wheel);
    EXPECT_EQ(next.elementSize, wheel);
    EXPECT_EQ(next.pkgId, RDB_PKG_ID_WHEEL);
    EXPECT_EQ(static_cast<unsigned char*>(added), reinterpret_cast<unsigned char*>(m.msg) + total + 16);
}

TEST(RDBHandlerTest, CustomPackagesUseTheCallersElementSize)
{
    MsgPtr m;
    // For a custom package the last argument is the whole element size and not an addition to a
    // catalogue size: 3 * 20 = 60 bytes of data.
    ASSERT_NE(RDBHandler::addCustomPackage(m.msg, 0.0, 1, 12050, 3, 20), nullptr);
    RDB_MSG_ENTRY_HDR_t e = entryAt(m.msg, 24);
    EXPECT_EQ(e.elementSize, 20u);
    EXPECT_EQ(e.dataSize, 60u);
    EXPECT_EQ(e.pkgId, 12050);
    // a known id added as custom ignores its table size
    ASSERT_NE(RDBHandler::addCustomPackage(m.msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, 1, 8), nullptr);
    // The second entry starts at 24 + 16 + 60 = 100. The catalogue has 112 bytes for this id, yet
    // the caller's 8 count.
    e = entryAt(m.msg, 24 + 16 + 60);
    EXPECT_EQ(e.elementSize, 8u);
}

TEST(RDBHandlerTest, AnExistingMessageKeepsTheTimeAndFrameItWasCreatedWith)
{
    MsgPtr m;
    ASSERT_NE(RDBHandler::addPackage(m.msg, 1.25, 10, RDB_PKG_ID_START_OF_FRAME), nullptr);
    // Time and frame are taken when the message is created, so 9.0 and 99 are dropped here. A new
    // frame needs a new message.
    ASSERT_NE(RDBHandler::addPackage(m.msg, 9.0, 99, RDB_PKG_ID_WHEEL, 4), nullptr);
    EXPECT_EQ(hdrOf(m.msg).frameNo, 10u);
    EXPECT_EQ(hdrOf(m.msg).simTime, 1.25);
}

TEST(RDBHandlerTest, ZeroElementsAreRefusedWithoutChange)
{
    MsgPtr m;
    // With no message yet, a refused call must not create one, not even a bare header.
    EXPECT_EQ(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_WHEEL, 0), nullptr);
    EXPECT_EQ(m.msg, nullptr);
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_WHEEL, 1), nullptr);
    const std::vector<unsigned char> before = bytesOf(m.msg);
    // On an existing message a refusal must not leave behind an entry header without elements or a
    // changed dataSize.
    EXPECT_EQ(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_WHEEL, 0), nullptr);
    EXPECT_EQ(bytesOf(m.msg), before);
}

TEST(RDBHandlerTest, SizesPassing32BitsAreRefusedWithALineAndTheMessageUnchanged)
{
    struct Case
    {
        const char* what;
        unsigned int pkgId;
        unsigned int n;
        bool ext;
        // Added to the catalogue size, or the whole element size when custom is set.
        unsigned long trailing;
        bool custom;
    };
    // In 32-bit arithmetic these sizes would wrap to small, plausible ones. 0x02493000 * 112
    // becomes 327680, 0x013B2000 * 208 becomes 655360, a trailing size of 0x100000000 is cut to 0,
    // 32 + 0xFFFFFFF0 becomes 16, and 2 * 0x80000000 becomes 0. In the last row the element size
    // itself still fits, but the 16-byte entry header takes the sum to 0x100000000.
    const Case cases[] = {
        {"count times record size", RDB_PKG_ID_OBJECT_STATE, 0x02493000u, false, 0, false},
        {"count times extended size", RDB_PKG_ID_OBJECT_STATE, 0x013B2000u, true, 0, false},
        {"trailing size alone", RDB_PKG_ID_IMAGE, 1, false, 0x100000000ul, false},
        {"record plus trailing size", RDB_PKG_ID_IMAGE, 1, false, 0xFFFFFFF0ul, false},
        {"custom element size times count", 12050, 2, false, 0x80000000ul, true},
        {"growth beyond the message limit", 12050, 1, false, 0xFFFFFFF0ul, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MsgPtr m;
        // A message that already exists gives a refused call something it could damage.
        ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_START_OF_FRAME), nullptr);
        RDB_MSG_t* const before = m.msg;
        const std::vector<unsigned char> bytes = bytesOf(m.msg);
        StderrCapture err;
        EXPECT_EQ(RDBHandler::addPackage(m.msg, 0.0, 1, c.pkgId, c.n, c.ext, c.trailing, c.custom), nullptr);
        const std::string text = err.stop();
        // Address and bytes are both compared: the caller goes on using its pointer, so a refused
        // call must neither move the block nor change it.
        EXPECT_EQ(m.msg, before);
        EXPECT_EQ(bytesOf(m.msg), bytes);
        EXPECT_EQ(count(text, "\n"), 1u) << text;
        // With position 0 rfind can match just at the start, so this asks whether the line begins
        // with the prefix.
        EXPECT_EQ(text.rfind("RDBHandler::addPackage: ", 0), 0u) << text;
    }
}

TEST(RDBHandlerTest, AMalformedMessageIsNotExtended)
{
    struct Case
    {
        const char* what;
        size_t offset; // of the 32-bit field changed
        uint32_t value;
    };
    // The offsets refer to a message of 24 + 16 + 44 = 84 bytes. 4 and 8 are headerSize and
    // dataSize of the message header, and 24 and 28 are the same two fields of the entry header
    // behind it.
    const Case cases[] = {
        {"message header below 24", 4, 20},
        {"zero-size entry header", 24, 0},
        {"entry larger than the message", 28, 1000},
        {"entries short of dataSize", 8, 16 + 44 + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MsgPtr m;
        ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_WHEEL), nullptr);
        std::memcpy(reinterpret_cast<unsigned char*>(m.msg) + c.offset, &c.value, 4);
        if (c.offset == 8) { // make room for the claimed size, so that nothing reads beyond
            // The claimed 68 bytes are 8 more than the entry fills. Another 16-byte entry header
            // does not fit into these 8, so a walk over the entries cannot end exactly at
            // dataSize, and there is no proper place for a new entry.
            m.msg = static_cast<RDB_MSG_t*>(std::realloc(m.msg, 24 + 16 + 44 + 8));
            std::memset(reinterpret_cast<unsigned char*>(m.msg) + 84, 0, 8);
        }
        // Taken after the realloc, which may have moved the block.
        RDB_MSG_t* const before = m.msg;
        StderrCapture err;
        EXPECT_EQ(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_WHEEL), nullptr);
        EXPECT_EQ(m.msg, before);
        EXPECT_NE(err.stop().find("RDBHandler::addPackage: "), std::string::npos);
    }
}

TEST(RDBHandlerTest, AMessageBuiltElementByElementEqualsOneBuiltInOneCall)
{
    // Both ways must give the same bytes because equal elements merge: five calls for one state
    // each end up with a single entry header, just as one call for five does.
    MsgPtr oneByOne, atOnce;
    const unsigned int n = 5;
    ASSERT_NE(RDBHandler::addPackage(oneByOne.msg, 3.0, 4, RDB_PKG_ID_START_OF_FRAME), nullptr);
    ASSERT_NE(RDBHandler::addPackage(atOnce.msg, 3.0, 4, RDB_PKG_ID_START_OF_FRAME), nullptr);
    for (unsigned int i = 0; i < n; ++i) {
        auto* s = static_cast<RDB_OBJECT_STATE_t*>(
            RDBHandler::addPackage(oneByOne.msg, 3.0, 4, RDB_PKG_ID_OBJECT_STATE, 1, true));
        ASSERT_NE(s, nullptr);
        // The fields are set before the next addPackage, since growing the message may move it and
        // leave s dangling.
        s->base.id = 100 + i;
        s->base.pos.x = i * 1.5;
        s->ext.traveledDist = float(i);
    }
    auto* all = static_cast<RDB_OBJECT_STATE_t*>(
        RDBHandler::addPackage(atOnce.msg, 3.0, 4, RDB_PKG_ID_OBJECT_STATE, n, true));
    ASSERT_NE(all, nullptr);
    for (unsigned int i = 0; i < n; ++i) {
        all[i].base.id = 100 + i;
        all[i].base.pos.x = i * 1.5;
        all[i].ext.traveledDist = float(i);
    }
    ASSERT_NE(RDBHandler::addPackage(oneByOne.msg, 3.0, 4, RDB_PKG_ID_END_OF_FRAME), nullptr);
    ASSERT_NE(RDBHandler::addPackage(atOnce.msg, 3.0, 4, RDB_PKG_ID_END_OF_FRAME), nullptr);
    // Comparing bytes also covers the fields that are not set here, which relies on new elements
    // starting as zeros.
    EXPECT_EQ(bytesOf(oneByOne.msg), bytesOf(atOnce.msg));
    // The start delimiter, one entry with five states and the end delimiter come to 24 + 16 + 16 +
    // 1040 + 16 = 1112 bytes.
    EXPECT_EQ(bytesOf(atOnce.msg).size(), 24u + 16 + 16 + n * 208 + 16);
}

TEST(RDBHandlerTest, TheOwnMessageLivesFromTheFirstPackageUntilInitMsg)
{
    RDBHandler h;
    // Before the first package there is no message at all, not an empty one, so the getters give
    // null and the total is 0.
    EXPECT_EQ(h.getMsg(), nullptr);
    EXPECT_EQ(h.getMsgHdr(), nullptr);
    EXPECT_EQ(h.getMsgTotalSize(), 0u);
    ASSERT_NE(h.addPackage(0.5, 3, RDB_PKG_ID_START_OF_FRAME), nullptr);
    auto* w = static_cast<RDB_WHEEL_t*>(h.addPackage(0.5, 3, RDB_PKG_ID_WHEEL, 2, true));
    ASSERT_NE(w, nullptr);
    // Written at once, because w points into the message and the next call may move it. The value
    // is looked up afresh through getFirstEntry below.
    w[1].base.id = 9;
    ASSERT_NE(h.addCustomPackage(0.5, 3, 12060, 1, 12), nullptr);
    ASSERT_NE(h.addPackage(0.5, 3, RDB_PKG_ID_END_OF_FRAME), nullptr);
    // The headers and the start delimiter take 40 bytes, two extended wheels 16 + 2 * 104 = 224,
    // the custom element 28 and the end delimiter 16, together 308.
    EXPECT_EQ(h.getMsgTotalSize(), 24u + 16 + (16 + 208) + (16 + 12) + 16);
    EXPECT_EQ(static_cast<void*>(h.getMsgHdr()), static_cast<void*>(h.getMsg()));
    unsigned int n = 0;
    auto* found = static_cast<RDB_WHEEL_t*>(h.getFirstEntry(RDB_PKG_ID_WHEEL, n, true));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(found[1].base.id, 9);
    ASSERT_NE(h.getEntryHdr(12060), nullptr);
    // Drops the message without building a new one. The next addPackage creates it afresh and so
    // takes over its own time and frame, which is why frame 8 and not 3 is found afterwards.
    h.initMsg();
    EXPECT_EQ(h.getMsg(), nullptr);
    EXPECT_EQ(h.getMsgTotalSize(), 0u);
    ASSERT_NE(h.addPackage(7.0, 8, RDB_PKG_ID_START_OF_FRAME), nullptr);
    EXPECT_EQ(h.getMsgHdr()->frameNo, 8u);
}

// ---- finding ----

TEST(RDBHandlerTest, EntriesAreFoundByIdAndExtendedFlag)
{
    MsgPtr m;
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_START_OF_FRAME), nullptr);
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, 3), nullptr);
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_WHEEL, 2), nullptr);
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, 2, true), nullptr);
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_END_OF_FRAME), nullptr);
    unsigned char* base = reinterpret_cast<unsigned char*>(m.msg);

    struct Case
    {
        unsigned int pkgId;
        bool ext;
        ptrdiff_t offset; // of the entry header, -1: none
        unsigned int count;
    };
    // An offset is the one before plus 16 for the entry header plus its elements: 40 + 16 + 3 *
    // 112 = 392 for the wheels, 392 + 16 + 2 * 44 = 496 for the extended states and 496 + 16 + 2 *
    // 208 = 928 for the end of frame. The wheels exist just in base form, so asking for extended
    // ones finds nothing.
    const Case cases[] = {
        {RDB_PKG_ID_START_OF_FRAME, false, 24, 0},
        {RDB_PKG_ID_OBJECT_STATE, false, 40, 3},
        {RDB_PKG_ID_WHEEL, false, 40 + 16 + 336, 2},
        {RDB_PKG_ID_OBJECT_STATE, true, 40 + 16 + 336 + 16 + 88, 2},
        {RDB_PKG_ID_END_OF_FRAME, false, 40 + 16 + 336 + 16 + 88 + 16 + 416, 0},
        {RDB_PKG_ID_WHEEL, true, -1, 0},
        {RDB_PKG_ID_CAMERA, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RDBHandler::pkgId2string(c.pkgId) + (c.ext ? " extended" : " base"));
        RDB_MSG_ENTRY_HDR_t* e = RDBHandler::getEntryHdr(m.msg, c.pkgId, c.ext);
        // 77 is none of the expected counts, so a count that the call leaves unset would show.
        unsigned int n = 77;
        void* first = RDBHandler::getFirstEntry(m.msg, c.pkgId, n, c.ext);
        if (c.offset < 0) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(n, 0u);
            continue;
        }
        EXPECT_EQ(reinterpret_cast<unsigned char*>(e), base + c.offset);
        // For the delimiters this is the place behind the entry header, with a count of 0. A
        // result that is not null therefore does not promise an element to read.
        EXPECT_EQ(static_cast<unsigned char*>(first), base + c.offset + 16);
        EXPECT_EQ(n, c.count);
    }
}

TEST(RDBHandlerTest, FindingInNoMessageOrAnEmptyOneYieldsNothing)
{
    unsigned int n = 5;
    EXPECT_EQ(RDBHandler::getEntryHdr(nullptr, RDB_PKG_ID_WHEEL), nullptr);
    EXPECT_EQ(RDBHandler::getFirstEntry(nullptr, RDB_PKG_ID_WHEEL, n), nullptr);
    // The count is set to 0 even without a message, so a loop over it does nothing and no old
    // value is left standing.
    EXPECT_EQ(n, 0u);
    // A bare header with dataSize 0. The search has to stop before it reads an entry header,
    // because nothing that belongs to the message lies behind this local variable.
    RDB_MSG_HDR_t empty{};
    empty.magicNo = RDB_MAGIC_NO;
    empty.headerSize = 24;
    EXPECT_EQ(RDBHandler::getEntryHdr(reinterpret_cast<RDB_MSG_t*>(&empty), RDB_PKG_ID_START_OF_FRAME),
              nullptr);
}

TEST(RDBHandlerTest, AnEntryWithoutElementsOtherThanAFrameDelimiterIsNotAnElement)
{
    MsgPtr m;
    // An element size of 0 makes a wheel entry without data. getEntryHdr still finds it, while
    // getFirstEntry treats it as not found, unlike a frame delimiter.
    ASSERT_NE(RDBHandler::addCustomPackage(m.msg, 0.0, 1, RDB_PKG_ID_WHEEL, 1, 0), nullptr);
    unsigned int n = 3;
    EXPECT_EQ(RDBHandler::getFirstEntry(m.msg, RDB_PKG_ID_WHEEL, n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_NE(RDBHandler::getEntryHdr(m.msg, RDB_PKG_ID_WHEEL), nullptr);
}

TEST(RDBHandlerTest, TheSearchStopsAtAnEntryThatDoesNotFit)
{
    MsgPtr m;
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_WHEEL), nullptr);
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_CAMERA), nullptr);
    EXPECT_NE(RDBHandler::getEntryHdr(m.msg, RDB_PKG_ID_CAMERA), nullptr);
    const uint32_t tooLarge = 44 + 16 + 88 + 1; // the wheel entry claims one byte more than the message holds
    // Offset 28 is dataSize in the wheel's entry header. An entry that is too long is neither
    // returned nor stepped over: the place of the next one follows from its size, so the camera
    // can no longer be found either.
    std::memcpy(reinterpret_cast<unsigned char*>(m.msg) + 24 + 4, &tooLarge, 4);
    EXPECT_EQ(RDBHandler::getEntryHdr(m.msg, RDB_PKG_ID_CAMERA), nullptr);
    EXPECT_EQ(RDBHandler::getEntryHdr(m.msg, RDB_PKG_ID_WHEEL), nullptr);
}

TEST(RDBHandlerTest, PrimaryIdsAreReadFromTheFieldOfTheirPackage)
{
    std::vector<uint32_t> words(64, 0);
    unsigned char* e = reinterpret_cast<unsigned char*>(words.data());
    // Neighbouring bytes differ, so an id read at a wrong offset or with a wrong width comes out
    // as another number.
    for (int i = 0; i < 64 * 4; ++i)
        e[i] = static_cast<unsigned char>(i + 1);
    struct Case
    {
        unsigned short pkgId;
        bool has;
        uint32_t id;
    };
    // memcpy gives the expected value in the byte order of the machine and works at whatever
    // offset, aligned or not.
    auto u32 = [&](size_t off) {
        uint32_t v;
        std::memcpy(&v, e + off, 4);
        return v;
    };
    // Ids of 16 bits are expected widened with zeros. Reading 32 bits there would mix in the bytes
    // of the next field.
    auto u16 = [&](size_t off) {
        uint16_t v;
        std::memcpy(&v, e + off, 2);
        return uint32_t(v);
    };
    // In most of these rows the id stands at the start of the record, but lane info has it at byte
    // 48 and a sensor object at byte 4.
    const Case cases[] = {
        {RDB_PKG_ID_OBJECT_STATE, true, u32(0)},
        {RDB_PKG_ID_LANE_INFO, true, u32(48)},
        {RDB_PKG_ID_SENSOR_OBJECT, true, u32(4)},
        {RDB_PKG_ID_CAMERA, true, u16(0)},
        {RDB_PKG_ID_CONTACT_POINT, true, u16(0)},
        {RDB_PKG_ID_LIGHT_SOURCE, true, u16(0)},
        {RDB_PKG_ROAD_QUERY, true, u16(0)},
        {RDB_PKG_ID_CUSTOM_OBJECT_CTRL_TRACK, true, u32(0)},
        {RDB_PKG_ID_SYMBOL_STATE, true, u32(0)},
        {RDB_PKG_ID_IMAGE, false, 0},
        {RDB_PKG_ID_COORD, false, 0},
        {RDB_PKG_ID_START_OF_FRAME, false, 0},
        {RDB_PKG_ID_CUSTOM_LOOK_AHEAD, false, 0},
        {47, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pkgId);
        // 0xDEAD has to survive for packages without a primary id: the output is left alone and
        // not set to 0, so the caller must look at the returned bool.
        unsigned int id = 0xDEAD;
        EXPECT_EQ(RDBHandler::retrievePrimaryId(c.pkgId, e, id), c.has);
        EXPECT_EQ(id, c.has ? c.id : 0xDEADu);
    }
    unsigned int id = 1;
    EXPECT_FALSE(RDBHandler::retrievePrimaryId(RDB_PKG_ID_OBJECT_STATE, nullptr, id));
}

TEST(RDBHandlerTest, PackageSizesFollowTheCatalogue)
{
    // Where there is no extended form both calls give the same size, such as 44 and 44 for the
    // coordinate system. A size of 0 stands for frame delimiters as well as for ids without a
    // record, like 47, so the size alone cannot tell these apart.
    struct Case
    {
        unsigned int pkgId;
        unsigned int base;
        unsigned int ext;
    };
    const Case cases[] = {
        {RDB_PKG_ID_START_OF_FRAME, 0, 0},   {RDB_PKG_ID_COORD_SYSTEM, 44, 44},
        {RDB_PKG_ID_OBJECT_CFG, 1104, 1104}, {RDB_PKG_ID_OBJECT_STATE, 112, 208},
        {RDB_PKG_ID_ENGINE, 20, 56},         {RDB_PKG_ID_DRIVETRAIN, 16, 36},
        {RDB_PKG_ID_WHEEL, 44, 104},         {RDB_PKG_ID_LIGHT_SOURCE, 60, 120},
        {RDB_PKG_ID_TRAFFIC_LIGHT, 12, 28},  {RDB_PKG_ID_SCP, 136, 136},
        {RDB_PKG_ID_SYMBOL_STATE, 96, 96},   {47, 0, 0},
        {RDB_PKG_ID_CUSTOM_SCORING, 44, 44}, {RDB_PKG_ID_CUSTOM_LOOK_AHEAD, 56, 56},
        {RDB_PKG_ID_CUSTOM_OPTIX_END, 0, 0}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pkgId);
        EXPECT_EQ(RDBHandler::pkgId2size(c.pkgId), c.base);
        EXPECT_EQ(RDBHandler::pkgId2size(c.pkgId, true), c.ext);
    }
}

TEST(RDBHandlerTest, CatalogueSizesMatchTheRecords)
{
    // Handlers receive elements as pointers to these structs, while the spacing of the elements
    // comes from the catalogue. A struct that grew without its catalogue entry would overlap the
    // next element, and this comparison catches that.
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE, true), sizeof(RDB_OBJECT_STATE_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE), sizeof(RDB_OBJECT_STATE_BASE_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_WHEEL, true), sizeof(RDB_WHEEL_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_WHEEL), sizeof(RDB_WHEEL_BASE_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_ENGINE, true), sizeof(RDB_ENGINE_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_DRIVETRAIN, true), sizeof(RDB_DRIVETRAIN_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_LIGHT_SOURCE, true), sizeof(RDB_LIGHT_SOURCE_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_TRAFFIC_LIGHT, true), sizeof(RDB_TRAFFIC_LIGHT_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_CFG), sizeof(RDB_OBJECT_CFG_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_SENSOR_STATE), sizeof(RDB_SENSOR_STATE_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_TRAJECTORY), sizeof(RDB_TRAJECTORY_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_CUSTOM_OBJECT_CTRL_TRACK),
              sizeof(RDB_CUSTOM_OBJECT_CTRL_TRACK_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_RAY), sizeof(RDB_RAY_t));
    EXPECT_EQ(RDBHandler::pkgId2size(RDB_PKG_ID_SYMBOL_STATE), sizeof(RDB_SYMBOL_STATE_t));
}

// ---- parsing ----

namespace {

/// One call of a parse handler as seen by the recorder.
struct Call
{
    // The record type as spelled in the handler list below, or SOF and EOF for the two frame
    // handlers.
    std::string what;
    unsigned short pkgId;
    unsigned short flags;
    unsigned int elemId;
    unsigned int total;
    double time;
    unsigned int frame;
    // Kept to compare the address. The record may be a copy made for the handler call, so it
    // should not be read once parsing is over.
    const void* data;
};

/// Records every handler call instead of printing.
class Recorder : public RDBHandler
{
public:
    // Grows in call order, so an index here is also the position in the parse.
    std::vector<Call> calls;

    void parseStartOfFrame(const double& t, const unsigned int& f) override
    {
        // A frame handler gets no element, so the fields that describe one are filled with zeros.
        calls.push_back({"SOF", 0, 0, 0, 0, t, f, nullptr});
    }
    void parseEndOfFrame(const double& t, const unsigned int& f) override
    {
        calls.push_back({"EOF", 0, 0, 0, 0, t, f, nullptr});
    }
// Each use overrides the parseEntry overload for one record type. #RECORD turns the type name into
// text, which ties the recorded name to the overload that really ran. With override the compiler
// rejects a line that has no matching virtual function in RDBHandler. A handled record type left
// out of the list would reach the base class instead, which prints to stderr and adds no call.
#define RECORD_HANDLER(RECORD)                                                                               \
    void parseEntry(RECORD* d, const double& t, const unsigned int& f, const unsigned short& id,             \
                    const unsigned short& fl, const unsigned int& i, const unsigned int& n) override         \
    {                                                                                                        \
        calls.push_back({#RECORD, id, fl, i, n, t, f, d});                                                   \
    }
    // RDB_GEOMETRY_t and RDB_POINT_t are listed too, although no row of the id table in the next
    // test leads to them.
    RECORD_HANDLER(RDB_GEOMETRY_t)
    RECORD_HANDLER(RDB_COORD_SYSTEM_t)
    RECORD_HANDLER(RDB_COORD_t)
    RECORD_HANDLER(RDB_ROAD_POS_t)
    RECORD_HANDLER(RDB_LANE_INFO_t)
    RECORD_HANDLER(RDB_ROADMARK_t)
    RECORD_HANDLER(RDB_OBJECT_CFG_t)
    RECORD_HANDLER(RDB_OBJECT_STATE_t)
    RECORD_HANDLER(RDB_VEHICLE_SYSTEMS_t)
    RECORD_HANDLER(RDB_VEHICLE_SETUP_t)
    RECORD_HANDLER(RDB_ENGINE_t)
    RECORD_HANDLER(RDB_DRIVETRAIN_t)
    RECORD_HANDLER(RDB_WHEEL_t)
    RECORD_HANDLER(RDB_PED_ANIMATION_t)
    RECORD_HANDLER(RDB_SENSOR_STATE_t)
    RECORD_HANDLER(RDB_SENSOR_OBJECT_t)
    RECORD_HANDLER(RDB_CAMERA_t)
    RECORD_HANDLER(RDB_CONTACT_POINT_t)
    RECORD_HANDLER(RDB_TRAFFIC_SIGN_t)
    RECORD_HANDLER(RDB_ROAD_STATE_t)
    RECORD_HANDLER(RDB_IMAGE_t)
    RECORD_HANDLER(RDB_LIGHT_SOURCE_t)
    RECORD_HANDLER(RDB_ENVIRONMENT_t)
    RECORD_HANDLER(RDB_TRIGGER_t)
    RECORD_HANDLER(RDB_DRIVER_CTRL_t)
    RECORD_HANDLER(RDB_TRAFFIC_LIGHT_t)
    RECORD_HANDLER(RDB_SYNC_t)
    RECORD_HANDLER(RDB_DRIVER_PERCEPTION_t)
    RECORD_HANDLER(RDB_FUNCTION_t)
    RECORD_HANDLER(RDB_ROAD_QUERY_t)
    RECORD_HANDLER(RDB_POINT_t)
    RECORD_HANDLER(RDB_TRAJECTORY_t)
    RECORD_HANDLER(RDB_CUSTOM_SCORING_t)
    RECORD_HANDLER(RDB_DYN_2_STEER_t)
    RECORD_HANDLER(RDB_SCP_t)
    RECORD_HANDLER(RDB_STEER_2_DYN_t)
    RECORD_HANDLER(RDB_PROXY_t)
    RECORD_HANDLER(RDB_MOTION_SYSTEM_t)
    RECORD_HANDLER(RDB_FREESPACE_t)
    RECORD_HANDLER(RDB_DYN_EL_SWITCH_t)
    RECORD_HANDLER(RDB_DYN_EL_DOF_t)
    RECORD_HANDLER(RDB_IG_FRAME_t)
    RECORD_HANDLER(RDB_RT_PERFORMANCE_t)
    RECORD_HANDLER(RDB_CUSTOM_OBJECT_CTRL_TRACK_t)
    RECORD_HANDLER(RDB_RAY_t)
    RECORD_HANDLER(RDB_SYMBOL_STATE_t)
#undef RECORD_HANDLER
};

} // namespace

TEST(RDBHandlerTest, EveryPackageReachesTheHandlerOfItsRecord)
{
    struct Case
    {
        unsigned int pkgId;
        const char* record;
    };
    // Ids 22, 30 and 39 share the image record, so the record type does not identify the package.
    // A handler has to look at the pkgId it is given.
    const Case cases[] = {
        {3, "RDB_COORD_SYSTEM_t"},
        {4, "RDB_COORD_t"},
        {5, "RDB_ROAD_POS_t"},
        {6, "RDB_LANE_INFO_t"},
        {7, "RDB_ROADMARK_t"},
        {8, "RDB_OBJECT_CFG_t"},
        {9, "RDB_OBJECT_STATE_t"},
        {10, "RDB_VEHICLE_SYSTEMS_t"},
        {11, "RDB_VEHICLE_SETUP_t"},
        {12, "RDB_ENGINE_t"},
        {13, "RDB_DRIVETRAIN_t"},
        {14, "RDB_WHEEL_t"},
        {15, "RDB_PED_ANIMATION_t"},
        {16, "RDB_SENSOR_STATE_t"},
        {17, "RDB_SENSOR_OBJECT_t"},
        {18, "RDB_CAMERA_t"},
        {19, "RDB_CONTACT_POINT_t"},
        {20, "RDB_TRAFFIC_SIGN_t"},
        {21, "RDB_ROAD_STATE_t"},
        {22, "RDB_IMAGE_t"},
        {23, "RDB_LIGHT_SOURCE_t"},
        {24, "RDB_ENVIRONMENT_t"},
        {25, "RDB_TRIGGER_t"},
        {26, "RDB_DRIVER_CTRL_t"},
        {27, "RDB_TRAFFIC_LIGHT_t"},
        {28, "RDB_SYNC_t"},
        {29, "RDB_DRIVER_PERCEPTION_t"},
        {30, "RDB_IMAGE_t"},
        {31, "RDB_FUNCTION_t"},
        {32, "RDB_ROAD_QUERY_t"},
        {33, "RDB_SCP_t"},
        {34, "RDB_TRAJECTORY_t"},
        {35, "RDB_DYN_2_STEER_t"},
        {36, "RDB_STEER_2_DYN_t"},
        {37, "RDB_PROXY_t"},
        {38, "RDB_MOTION_SYSTEM_t"},
        {39, "RDB_IMAGE_t"},
        {40, "RDB_FREESPACE_t"},
        {41, "RDB_DYN_EL_SWITCH_t"},
        {42, "RDB_DYN_EL_DOF_t"},
        {43, "RDB_IG_FRAME_t"},
        {44, "RDB_RAY_t"},
        {45, "RDB_RT_PERFORMANCE_t"},
        {46, "RDB_SYMBOL_STATE_t"},
        {10000, "RDB_CUSTOM_SCORING_t"},
        {10001, "RDB_CUSTOM_OBJECT_CTRL_TRACK_t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        MsgPtr m;
        // first stays valid through the parse, because nothing is added to this message
        // afterwards.
        auto* first = static_cast<unsigned char*>(RDBHandler::addPackage(m.msg, 4.5, 11, c.pkgId, 3));
        ASSERT_NE(first, nullptr);
        Recorder r;
        r.parseMessage(m.msg);
        ASSERT_EQ(r.calls.size(), 3u);
        for (unsigned int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.calls[i].what, c.record);
            EXPECT_EQ(r.calls[i].pkgId, c.pkgId);
            EXPECT_EQ(r.calls[i].elemId, i);
            EXPECT_EQ(r.calls[i].total, 3u);
            EXPECT_EQ(r.calls[i].time, 4.5);
            EXPECT_EQ(r.calls[i].frame, 11u);
            // Sound, aligned elements are handed over in place, one catalogue size apart, so a
            // handler that writes through its pointer changes the message itself.
            EXPECT_EQ(r.calls[i].data, first + i * RDBHandler::pkgId2size(c.pkgId));
        }
    }
}

TEST(RDBHandlerTest, AFrameIsParsedInOrderWithFlagsTimeAndFrame)
{
    MsgPtr m;
    ASSERT_NE(RDBHandler::addPackage(m.msg, 12.25, 300, RDB_PKG_ID_START_OF_FRAME), nullptr);
    // The zeros for time and frame have no effect, as the message already exists. All five handler
    // calls are expected to get 12.25 and 300 from the message header.
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 0, RDB_PKG_ID_OBJECT_STATE, 2, true), nullptr);
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 0, RDB_PKG_ID_WHEEL, 1), nullptr);
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 0, RDB_PKG_ID_END_OF_FRAME), nullptr);
    Recorder r;
    r.parseMessage(m.msg);
    ASSERT_EQ(r.calls.size(), 5u);
    const char* order[] = {"SOF", "RDB_OBJECT_STATE_t", "RDB_OBJECT_STATE_t", "RDB_WHEEL_t", "EOF"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.calls[i].what, order[i]);
        EXPECT_EQ(r.calls[i].time, 12.25);
        EXPECT_EQ(r.calls[i].frame, 300u);
    }
    // The flags come from the entry header, so the wheel entry behind the extended states is
    // reported with its own flags of 0.
    EXPECT_EQ(r.calls[1].flags, RDB_PKG_FLAG_EXTENDED);
    EXPECT_EQ(r.calls[2].elemId, 1u);
    EXPECT_EQ(r.calls[3].flags, 0);
}

TEST(RDBHandlerTest, EntriesWithoutElementsCallNothingButTheFrameHandlers)
{
    MsgPtr m;
    // Three empty entries follow: a known record, an image and an id without a handler. With an
    // element size of 0 there is nothing to hand over, so even the unhandled id passes without a
    // line.
    ASSERT_NE(RDBHandler::addCustomPackage(m.msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, 1, 0), nullptr);
    ASSERT_NE(RDBHandler::addCustomPackage(m.msg, 0.0, 1, RDB_PKG_ID_IMAGE, 1, 0), nullptr);
    ASSERT_NE(RDBHandler::addCustomPackage(m.msg, 0.0, 1, 10005, 1, 0), nullptr);
    Recorder r;
    StderrCapture err;
    r.parseMessage(m.msg);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(err.stop(), "");
}

TEST(RDBHandlerTest, UnknownPackagesAreReportedOncePerElement)
{
    MsgPtr m;
    // This id has a size in the catalogue but no handler, and 47 has neither. Both count as
    // unhandled, with one line per element, 3 + 2 in all.
    ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_CUSTOM_LOOK_AHEAD, 3), nullptr);
    ASSERT_NE(RDBHandler::addCustomPackage(m.msg, 0.0, 1, 47, 2, 8), nullptr);
    Recorder r;
    StderrCapture err;
    r.parseMessage(m.msg);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(err.stop(), "RDBHandler::parseMessageEntry: unhandled pkgId = 10005\n"
                          "RDBHandler::parseMessageEntry: unhandled pkgId = 10005\n"
                          "RDBHandler::parseMessageEntry: unhandled pkgId = 10005\n"
                          "RDBHandler::parseMessageEntry: unhandled pkgId = 47\n"
                          "RDBHandler::parseMessageEntry: unhandled pkgId = 47\n");
}

TEST(RDBHandlerTest, ElementsSmallerThanTheirRecordAreReportedOnceAndSkipped)
{
    struct Case
    {
        const char* what;
        unsigned int pkgId;
        unsigned long elementSize;
        bool markExtended;
    };
    // 50 is less than the 112 bytes of a base state, 44 is less than the 104 a wheel needs once it
    // is flagged extended, and 31 is one byte short of the image record. A handler given such an
    // element would read into the next one or past the entry.
    const Case cases[] = {
        {"object state of 50 bytes", RDB_PKG_ID_OBJECT_STATE, 50, false},
        {"extended flag on a base-size wheel", RDB_PKG_ID_WHEEL, 44, true},
        {"image header cut short", RDB_PKG_ID_IMAGE, 31, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MsgPtr m;
        ASSERT_NE(RDBHandler::addCustomPackage(m.msg, 0.0, 1, c.pkgId, 4, c.elementSize), nullptr);
        if (c.markExtended) {
            const uint16_t flags = RDB_PKG_FLAG_EXTENDED;
            // The flags are the last two bytes of the 16-byte entry header, at offset 14. Setting
            // them afterwards gives an entry that claims the extended form but has base-size
            // elements.
            std::memcpy(reinterpret_cast<unsigned char*>(m.msg) + 24 + 14, &flags, 2);
        }
        ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_CAMERA), nullptr);
        Recorder r;
        StderrCapture err;
        r.parseMessage(m.msg);
        const std::string text = err.stop();
        ASSERT_EQ(r.calls.size(), 1u); // the camera behind it is still parsed
        EXPECT_EQ(r.calls[0].what, "RDB_CAMERA_t");
        // There are four elements but one line, because elementSize belongs to the entry and is
        // judged once for the whole of it.
        EXPECT_EQ(count(text, "\n"), 1u) << text;
        EXPECT_EQ(text.rfind("RDBHandler::parseMessageEntry: elementSize <", 0), 0u) << text;
    }
}

TEST(RDBHandlerTest, MalformedSizesStopTheWalkWithALine)
{
    struct Case
    {
        const char* what;
        size_t offset;
        uint32_t value;
        size_t callsExpected;
        bool line;
    };
    // The second entry header starts at 24 + 16 + 44 = 84. A header size of 0 there would keep the
    // walk on the same spot for ever, so it stops with a line, while 1000 bytes of data end it
    // without a parseMessage line. The wheel has been handed over by then, which is why one call
    // is expected in both rows.
    const Case cases[] = {
        {"message header below 24", 4, 16, 0, true},
        {"second entry header of size 0", 24 + 16 + 44, 0, 1, true},
        {"second entry longer than the rest", 24 + 16 + 44 + 4, 1000, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MsgPtr m;
        ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_WHEEL), nullptr);
        ASSERT_NE(RDBHandler::addPackage(m.msg, 0.0, 1, RDB_PKG_ID_CAMERA), nullptr);
        std::memcpy(reinterpret_cast<unsigned char*>(m.msg) + c.offset, &c.value, 4);
        Recorder r;
        StderrCapture err;
        r.parseMessage(m.msg);
        const std::string text = err.stop();
        EXPECT_EQ(r.calls.size(), c.callsExpected);
        EXPECT_EQ(count(text, "RDBHandler::parseMessage: "), c.line ? 1u : 0u) << text;
    }
}

TEST(RDBHandlerTest, AMessageAtAMisalignedAddressIsParsedFromAlignedCopies)
{
    MsgPtr m;
    ASSERT_NE(RDBHandler::addPackage(m.msg, 6.75, 5, RDB_PKG_ID_START_OF_FRAME), nullptr);
    // two images of 3x1 RGB pixels: elements of 41 bytes, the second one unaligned
    auto* img =
        static_cast<unsigned char*>(RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_IMAGE, 2, false, 9));
    ASSERT_NE(img, nullptr);
    for (int i = 0; i < 2; ++i) {
        // The record is built in a local variable and copied in, since the second one starts 41
        // bytes on, where writing through an RDB_IMAGE_t pointer would be misaligned.
        RDB_IMAGE_t rec{};
        rec.id = 70 + i;
        rec.width = 3;
        rec.height = 1;
        rec.imgSize = 9;
        std::memcpy(img + i * 41, &rec, sizeof rec);
        // The pixels follow the 32-byte record directly. A different value per image shows that
        // they stay with the right record.
        std::memset(img + i * 41 + 32, 0x50 + i, 9);
    }
    // the sync entry behind them starts at an unaligned offset too
    auto* sync = static_cast<unsigned char*>(RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_SYNC));
    ASSERT_NE(sync, nullptr);
    const double sysTime = 99.5;
    // The images take 2 * 41 = 82 bytes, so this element starts at 24 + 16 + 16 + 82 + 16 = 154,
    // which is not a multiple of 4.
    std::memcpy(sync + 8, &sysTime, 8);

    // place the whole message at an address that is 4 but not 8 aligned
    const size_t total = bytesOf(m.msg).size();
    // Two extra words make up for the remainder lost in the division and for the shift by 4: the
    // store is at least 9 bytes longer than the message.
    std::vector<uint64_t> store(total / 8 + 2);
    unsigned char* at = reinterpret_cast<unsigned char*>(store.data()) + 4;
    std::memcpy(at, m.msg, total);

    struct Checker : Recorder
    {
        std::vector<std::string> pixels;
        std::vector<unsigned int> ids;
        double sysTime = 0;
        void parseEntry(RDB_IMAGE_t* d, const double& t, const unsigned int& f, const unsigned short& id,
                        const unsigned short& fl, const unsigned int& i, const unsigned int& n) override
        {
            // Passing the call on keeps the list of calls complete. Without it the images would be
            // missing from the count of 4 below.
            Recorder::parseEntry(d, t, f, id, fl, i, n);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 4, 0u);
            ids.push_back(d->id);
            // d + 1 is the first byte behind the record, so an aligned copy has to include the
            // trailing pixels and not just the record. The text is copied here because d may not
            // outlast the call.
            pixels.emplace_back(reinterpret_cast<const char*>(d + 1), d->imgSize);
        }
        void parseEntry(RDB_SYNC_t* d, const double& t, const unsigned int& f, const unsigned short& id,
                        const unsigned short& fl, const unsigned int& i, const unsigned int& n) override
        {
            Recorder::parseEntry(d, t, f, id, fl, i, n);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 4, 0u);
            sysTime = d->systemTime;
        }
    } r;
    r.parseMessage(reinterpret_cast<RDB_MSG_t*>(at));
    ASSERT_EQ(r.calls.size(), 4u);
    EXPECT_EQ(r.calls[0].time, 6.75);
    EXPECT_EQ(r.ids, (std::vector<unsigned int>{70, 71}));
    EXPECT_EQ(r.pixels, (std::vector<std::string>{std::string(9, '\x50'), std::string(9, '\x51')}));
    EXPECT_EQ(r.sysTime, 99.5);
}

TEST(RDBHandlerTest, CountsClaimingMoreThanTheElementHoldsAreLimitedForTheHandlers)
{
    MsgPtr m;
    // a road mark with room for 2 points that claims 500
    auto* mark = static_cast<unsigned char*>(
        RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_ROADMARK, 2, false, 2 * 28));
    ASSERT_NE(mark, nullptr);
    const uint16_t claimed = 500, fine = 2;
    // An element is a 76-byte record with 2 * 28 bytes behind it, 132 in all, and byte 66 holds
    // its number of points. 500 points would take 14000 bytes and lead a handler far past the
    // element, so it is shown the 2 that fit.
    std::memcpy(mark + 66, &claimed, 2);
    std::memcpy(mark + 132 + 66, &fine, 2);
    // 132 is a multiple of 4 and the count of 2 fits, so there is no reason to copy the second
    // mark.
    unsigned char* const inPlace = mark + 132;

    struct Marks : Recorder
    {
        std::vector<unsigned int> points;
        void parseEntry(RDB_ROADMARK_t* d, const double& t, const unsigned int& f, const unsigned short& id,
                        const unsigned short& fl, const unsigned int& i, const unsigned int& n) override
        {
            Recorder::parseEntry(d, t, f, id, fl, i, n);
            // Read from the record the handler is given, which for the first mark is not the one
            // in the message.
            points.push_back(d->noDataPoints);
        }
    } r;
    StderrCapture err;
    r.parseMessage(m.msg);
    const std::string text = err.stop();
    EXPECT_EQ(r.points, (std::vector<unsigned int>{2, 2}));
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[1].data, inPlace); // a sound element is handed over in place
    EXPECT_EQ(count(text, "counts limited"), 1u) << text;
    uint16_t after;
    std::memcpy(&after, mark + 66, 2);
    EXPECT_EQ(after, 500); // the message itself is not changed
}

TEST(RDBHandlerTest, ATrafficLightsPhaseCountAndDataSizeAreCutToItsElementForTheHandlers)
{
    // An extended traffic light with room for two phases behind its record.
    const uint32_t room = 2 * sizeof(RDB_TRAFFIC_LIGHT_PHASE_t);
    // The two fields are cut separately, each to the room for two phases. In the third row
    // noPhases stays 1, and 32000 is cut to the whole room and not to the size of one phase.
    const struct
    {
        const char* what;
        uint16_t noPhases;
        uint32_t dataSize;
        uint16_t seenPhases;
        uint32_t seenDataSize;
    } cases[] = {
        {"both fit", 2, room, 2, room},
        {"phases claim more, the data size fits", 4000, room, 2, room},
        {"the data size claims more, the phases fit", 1, 32000, 1, room},
        {"both claim more", 65535, 0xFFFFFFFFu, 2, room},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MsgPtr m;
        auto* light = static_cast<RDB_TRAFFIC_LIGHT_t*>(
            RDBHandler::addPackage(m.msg, 0, 0, RDB_PKG_ID_TRAFFIC_LIGHT, 1, true, room));
        ASSERT_NE(light, nullptr);
        light->base.id = 31;
        light->ext.noPhases = c.noPhases;
        light->ext.dataSize = c.dataSize;

        struct Lights : Recorder
        {
            std::vector<unsigned int> phases, sizes;
            void parseEntry(RDB_TRAFFIC_LIGHT_t* d, const double& t, const unsigned int& f,
                            const unsigned short& id, const unsigned short& fl, const unsigned int& i,
                            const unsigned int& n) override
            {
                Recorder::parseEntry(d, t, f, id, fl, i, n);
                phases.push_back(d->ext.noPhases);
                sizes.push_back(d->ext.dataSize);
            }
        } r;
        StderrCapture err;
        r.parseMessage(m.msg);
        const std::string text = err.stop();
        EXPECT_EQ(r.phases, std::vector<unsigned int>{c.seenPhases});
        EXPECT_EQ(r.sizes, std::vector<unsigned int>{c.seenDataSize});
        // One changed field is enough to make the parser work on a copy and write a line. Two
        // changed fields in the same element still give a single line.
        const bool cut = c.seenPhases != c.noPhases || c.seenDataSize != c.dataSize;
        EXPECT_EQ(count(text, "counts limited"), cut ? 1u : 0u) << text;
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].data == light, !cut) << "only a sound element is handed over in place";
        EXPECT_EQ(light->ext.noPhases, c.noPhases) << "the message itself is not changed";
    }
}

TEST(RDBHandlerTest, BaseHandlersReportFramesAndEntriesInTheirFixedFormat)
{
    RDBHandler h;
    {
        // The block ends this capture before the next one begins.
        StderrCapture err;
        // The time is rounded to three decimals and not cut off: 1.23456 becomes 1.235.
        h.parseStartOfFrame(1.23456, 77);
        h.parseEndOfFrame(2.0, 78);
        h.parseMessageEntryInfo(3.5, 79, 9, 1, 2, 3);
        EXPECT_EQ(err.stop(), "RDBHandler::parseStartOfFrame: simTime = 1.235, simFrame = 77\n"
                              "RDBHandler::parseEndOfFrame: simTime = 2.000, simFrame = 78\n"
                              "RDBHandler::parseMessageEntryInfo: simTime = 3.500, simFrame = 79, pkgId = 9, "
                              "flags = 0x1, elemId = 2, totalElem = 3\n");
    }
    MsgPtr m;
    auto* v =
        static_cast<RDB_VEHICLE_SETUP_t*>(RDBHandler::addPackage(m.msg, 0.5, 2, RDB_PKG_ID_VEHICLE_SETUP));
    ASSERT_NE(v, nullptr);
    v->playerId = 3;
    v->mass = 1500.0f;
    v->wheelBase = 2.75f;
    StderrCapture err;
    // Nothing is overridden in h, so the base handler runs and prints the common info line
    // followed by the fields of the record.
    h.parseMessage(m.msg);
    EXPECT_EQ(err.stop(), "RDBHandler::parseMessageEntryInfo: simTime = 0.500, simFrame = 2, pkgId = 11, "
                          "flags = 0x0, elemId = 0, totalElem = 1\n"
                          "    playerId  = 3\n"
                          "    mass      = 1500.000\n"
                          "    wheelBase = 2.750\n");

    // extendable records: no indentation, the extended part only when the entry says so
    MsgPtr d;
    // Elements of 36 and 16 bytes cannot share an entry, so the two rounds give two entries, and
    // each is reported as element 0 of 1.
    for (bool ext : {true, false}) {
        auto* t = static_cast<RDB_DRIVETRAIN_t*>(
            RDBHandler::addPackage(d.msg, 1.0, 4, RDB_PKG_ID_DRIVETRAIN, 1, ext));
        ASSERT_NE(t, nullptr);
        t->base.playerId = 4;
        t->base.gear = 2;
        if (ext)
            t->ext.torqueShaft = 12.5f;
    }
    StderrCapture err2;
    // The names are padded to the longest one of each form: 19 characters for torqueCenterDiffOut
    // with the extended part, 14 for driveTrainType without it. The text therefore differs even
    // for the fields that both forms print.
    h.parseMessage(d.msg);
    EXPECT_EQ(err2.stop(), "RDBHandler::parseMessageEntryInfo: simTime = 1.000, simFrame = 4, pkgId = 13, "
                           "flags = 0x1, elemId = 0, totalElem = 1\n"
                           "playerId            = 4\n"
                           "gearBoxType         = 0\n"
                           "driveTrainType      = 0\n"
                           "gear                = 2\n"
                           "torqueGearBoxIn     = 0.000\n"
                           "torqueCenterDiffOut = 0.000\n"
                           "torqueShaft         = 12.500\n"
                           "RDBHandler::parseMessageEntryInfo: simTime = 1.000, simFrame = 4, pkgId = 13, "
                           "flags = 0x0, elemId = 0, totalElem = 1\n"
                           "playerId       = 4\n"
                           "gearBoxType    = 0\n"
                           "driveTrainType = 0\n"
                           "gear           = 2\n");
}

TEST(RDBHandlerTest, ParsingNothingDoesNothing)
{
    Recorder r;
    StderrCapture err;
    r.parseMessage(nullptr);
    r.parseMessageEntry(nullptr, 0.0, 0);
    // A header with dataSize 0 is a message without entries. There is nothing to walk over, so it
    // ends as quietly as the null pointers above.
    RDB_MSG_HDR_t empty{};
    empty.headerSize = 24;
    r.parseMessage(reinterpret_cast<RDB_MSG_t*>(&empty));
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(err.stop(), "");
}
