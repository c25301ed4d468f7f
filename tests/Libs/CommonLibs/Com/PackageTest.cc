/*
 * Checks Package, a byte buffer with an optional size limit and a flag that records when the limit
 * was hit. Adding and replacing are refused as a whole when they would pass the limit, so the old
 * content survives. The flag outlives later successful additions, and the tests show which calls
 * reset it and which keep it. Others cover sources that lie inside the package's own block and a
 * block that is only lent to it.
 */
#include "Package.hh"

#include "support/StderrCapture.hh"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using Com::Package;

namespace {

// An emptied package returns a null pointer, which is turned into an empty string here.
std::string contentOf(const Package& p)
{
    if (!p.getData())
        return std::string();
    return std::string(static_cast<const char*>(p.getData()), p.getSize());
}

// The package takes non-const pointers, but literals must never be written to, so this suits only
// calls that copy from their source.
char* bytes(const char* text)
{
    return const_cast<char*>(text);
}

} // namespace

TEST(PackageTest, ConstructorCopiesTheGivenBytesAndAnEmptyOneHoldsNothing)
{
    char text[] = "hello";
    Package filled(text, 5);
    // Changing the source after construction shows that the package holds its own copy.
    text[0] = 'J';
    EXPECT_EQ(contentOf(filled), "hello");
    EXPECT_NE(filled.getData(), static_cast<void*>(text));

    Package empty(nullptr, 0);
    EXPECT_EQ(empty.getSize(), 0u);
    EXPECT_EQ(empty.getData(), nullptr);
    EXPECT_EQ(empty.getMaxSize(), 0u);
    EXPECT_FALSE(empty.sizeError());
}

struct AddCase
{
    const char* name;
    // Zero means no limit.
    size_t limit;
    const char* held;  // initial content
    const char* added; // null: add a null pointer
    size_t addSize;
    bool result;
    const char* expected;
    bool flag;
};

TEST(PackageTest, AddDataFollowsTheLimitAndNullRules)
{
    // A null source counts as an error only when bytes are asked for, and it does not touch the
    // flag. The limit is inclusive: 8 + 2 = 10 fits, while 8 + 3 = 11 is refused without storing
    // the part that would fit.
    const AddCase cases[] = {
        {"zero bytes from null is a no-op", 0, "abc", nullptr, 0, true, "abc", false},
        {"null source is refused without flag", 0, "abc", nullptr, 5, false, "abc", false},
        {"append without limit", 0, "abc", "defg", 4, true, "abcdefg", false},
        {"append up to the limit exactly", 10, "abcdefgh", "ij", 2, true, "abcdefghij", false},
        {"append beyond the limit is refused", 10, "abcdefgh", "ijk", 3, false, "abcdefgh", true},
        {"append to an empty buffer", 4, "", "wxyz", 4, true, "wxyz", false},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        Package p;
        p.setMaxSize(c.limit);
        ASSERT_TRUE(p.addData(bytes(c.held), std::strlen(c.held)));
        EXPECT_EQ(p.addData(c.added ? bytes(c.added) : nullptr, c.addSize), c.result);
        EXPECT_EQ(contentOf(p), c.expected);
        EXPECT_EQ(p.getSize(), std::strlen(c.expected));
        EXPECT_EQ(p.sizeError(), c.flag);
    }
}

TEST(PackageTest, SizeErrorSticksThroughLaterAdditionsUntilClear)
{
    Package p;
    p.setMaxSize(10);
    ASSERT_TRUE(p.addData(bytes("12345678"), 8));
    EXPECT_FALSE(p.addData(bytes("abc"), 3));
    EXPECT_TRUE(p.sizeError());
    // 8 + 2 bytes fit the limit of 10, so the addition succeeds, yet the flag still reports the
    // earlier refusal.
    EXPECT_TRUE(p.addData(bytes("ab"), 2));
    EXPECT_EQ(contentOf(p), "12345678ab");
    EXPECT_TRUE(p.sizeError());

    // While the flag is set every replacement with data is refused.
    EXPECT_FALSE(p.reinitData(bytes("xy"), 2));
    EXPECT_EQ(contentOf(p), "12345678ab");

    // An empty replacement clears the buffer and the flag.
    EXPECT_TRUE(p.reinitData(nullptr, 0));
    EXPECT_EQ(p.getSize(), 0u);
    EXPECT_EQ(p.getData(), nullptr);
    EXPECT_FALSE(p.sizeError());
}

TEST(PackageTest, ReplacementBeyondTheLimitIsRefusedAndSetsTheFlag)
{
    Package p(bytes("abc"), 3);
    p.setMaxSize(4);
    EXPECT_FALSE(p.reinitData(bytes("vwxyz"), 5));
    EXPECT_EQ(contentOf(p), "abc");
    EXPECT_TRUE(p.sizeError());
}

TEST(PackageTest, ClearKeepsTheLimit)
{
    Package p(bytes("abcd"), 4);
    p.setMaxSize(5);
    p.clear();
    EXPECT_EQ(p.getSize(), 0u);
    EXPECT_EQ(p.getMaxSize(), 5u);
    EXPECT_FALSE(p.addData(bytes("123456"), 6));
    EXPECT_TRUE(p.sizeError());
}

TEST(PackageTest, LimitBelowTheHeldSizeIsIgnoredAndZeroRemovesTheLimit)
{
    Package p(bytes("12345678"), 8);
    p.setMaxSize(4);
    // A limit of 4 cannot hold for 8 bytes already stored, so the call changes nothing and the
    // package stays unlimited. A limit equal to the held size is accepted.
    EXPECT_EQ(p.getMaxSize(), 0u);
    p.setMaxSize(8);
    EXPECT_EQ(p.getMaxSize(), 8u);

    Package q;
    q.setMaxSize(3);
    q.setMaxSize(0);
    EXPECT_EQ(q.getMaxSize(), 0u);
    EXPECT_TRUE(q.addData(bytes("a long text"), 11));
}

TEST(PackageTest, InitReplacesTheContentAndClearsTheFlag)
{
    Package p(bytes("abc"), 3);
    p.setMaxSize(3);
    EXPECT_FALSE(p.addData(bytes("d"), 1));
    ASSERT_TRUE(p.sizeError());
    // Unlike reinitData(), init() works while the flag is set, and resets it.
    EXPECT_TRUE(p.init(bytes("xyz"), 3));
    EXPECT_EQ(contentOf(p), "xyz");
    EXPECT_FALSE(p.sizeError());
}

TEST(PackageTest, ReplacementFromInsideItsOwnContentKeepsTheTail)
{
    Package p(bytes("0123456789"), 10);
    char* data = static_cast<char*>(p.getData());
    // The source lies in the block being replaced, so the 7 bytes from offset 3 must be copied
    // before that block is released or overwritten.
    EXPECT_TRUE(p.reinitData(data + 3, p.getSize() - 3));
    EXPECT_EQ(contentOf(p), "3456789");
}

TEST(PackageTest, AdditionFromInsideItsOwnContentCopiesBeforeTheBlockMoves)
{
    // Large enough that growing the block moves it.
    std::string text(4096, 'q');
    // A running pattern makes bytes copied from a wrong offset visible, which equal characters
    // would hide.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + i % 26);
    Package p(&text[0], text.size());
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The package is appended to itself and doubles each round, from 4096 to 65536 bytes. If
        // the block moves while growing, the source pointer refers to the old place, so the copy
        // must not read through it afterwards.
        EXPECT_TRUE(p.addData(p.getData(), p.getSize()));
        text += text;
        EXPECT_EQ(contentOf(p), text);
    }
}

TEST(PackageTest, RemovingLeadingBytesKeepsTheRestTheLimitAndTheFlag)
{
    Package p;
    p.setMaxSize(6);
    ASSERT_TRUE(p.addData(bytes("abcdef"), 6));
    EXPECT_FALSE(p.addData(bytes("g"), 1));
    ASSERT_TRUE(p.sizeError());

    EXPECT_TRUE(p.removeData(2));
    EXPECT_EQ(contentOf(p), "cdef");
    EXPECT_TRUE(p.sizeError());
    EXPECT_EQ(p.getMaxSize(), 6u);

    // Asking for more than the 4 bytes left is no error; it empties the package. The flag stays
    // set even though there is room again.
    EXPECT_TRUE(p.removeData(100));
    EXPECT_EQ(p.getSize(), 0u);
    EXPECT_EQ(p.getData(), nullptr);
    EXPECT_TRUE(p.sizeError());
}

TEST(PackageTest, LentBlockIsUsedInPlaceAndNotReleasedOnceReturned)
{
    char block[16] = "lent bytes";
    {
        Package p;
        p.setData(block);
        p.setSize(10);
        EXPECT_EQ(p.getData(), static_cast<void*>(block));
        EXPECT_EQ(contentOf(p), "lent bytes");
        block[0] = 'L';
        EXPECT_EQ(contentOf(p), "Lent bytes");
        // The block lives on the stack, so it must be taken back before the package is destroyed;
        // setting the pointer to null does not release it.
        p.setData(nullptr);
        p.setSize(0);
    } // destroying must not release the stack block (the sanitizer build checks this)
    EXPECT_EQ(std::string(block), "Lent bytes");
}

TEST(PackageTest, PrintWritesTheHeaderAndOptionallyEveryByte)
{
    Package p(bytes("abc"), 3);
    p.setMaxSize(7);
    char address[32];
    // The address differs from run to run, so the expected header is built with the same %p
    // format.
    snprintf(address, sizeof(address), "%p", p.getData());
    const std::string header =
        std::string("Package::print: mSize = 3 of 7 bytes, mData = ") + address + ", mMaxSizeExceeded = 0\n";

    SorvekTest::StderrCapture dump;
    p.print(true);
    EXPECT_EQ(dump.stop(), header + "Package::print: contents:\n/ 97 (a) / 98 (b) / 99 (c) \n");

    SorvekTest::StderrCapture plain;
    p.print(false);
    EXPECT_EQ(plain.stop(), header);
}

TEST(PackageTest, PrintOfAnEmptyBufferWritesOnlyTheHeader)
{
    Package p;
    SorvekTest::StderrCapture err;
    p.print(true);
    std::string out = err.stop();
    // rfind() with position 0 tests for a prefix. The comparison stops before the address because
    // the way %p writes a null pointer depends on the platform.
    EXPECT_EQ(out.rfind("Package::print: mSize = 0 of 0 bytes, mData = ", 0), 0u);
    EXPECT_EQ(out.find("contents"), std::string::npos);
}
