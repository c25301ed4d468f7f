// SCP message bytes: text2msg checked field by field with a decoder written from the
// wire layout, and received packages (complete, truncated, oversized, unterminated,
// foreign) through package2string and handlePackage.

#include "ScpMessage.hh"
#include "ScpParser.hh"

#include "Framework/ScpTestSupport.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using Framework::ScpParser;
using ScpTest::decode;
using ScpTest::rawPackage;
using SorvekTest::StderrCapture;

namespace {

// Builds the 64 byte image of a name field as the wire holds it: the characters of name from the
// front and zeros behind them. The loop has no bound of its own, so name may have at most 64
// characters; the callers here pass 63 or fewer.
std::vector<unsigned char> field(const std::string& name)
{
    std::vector<unsigned char> f(64, 0);
    for (size_t i = 0; i < name.size(); ++i)
        f[i] = static_cast<unsigned char>(name[i]);
    return f;
}

// Owns the block that text2msg returns, so it is freed even when an ASSERT leaves the test early.
// Freeing a null pointer does nothing, which covers a failed text2msg. It must not be copied,
// since both copies would free the same block.
struct FreeBlock
{
    void* p;
    ~FreeBlock() { std::free(p); }
};

// One call of text2msg with the names it should store, which differ from the names passed in once
// those are too long for their field.
struct BuildCase
{
    const char* label;
    std::string sender;
    std::string receiver;
    std::string text;
    std::string wantSender; ///< as stored, without the padding
    std::string wantReceiver;
};

} // namespace

// Checks the built bytes through decode instead of package2string, so that an error shared by the
// building and the reading side of the parser cannot hide itself.
TEST(ScpMessageTest, Text2msgLaysOutHeaderNamesAndTerminatedText)
{
    // Lengths on both sides of the limit: a 64 byte field holds 63 characters and a terminating
    // zero, so 63 fit and 64 lose their last one.
    const std::string n63(63, 's'), n64(64, 'x'), n100(100, 'y');
    // The text with the inner zero is built with its length of 9, because a string made from the
    // literal alone would end at that zero. It has to arrive whole, with the zero and the part
    // behind it.
    const BuildCase cases[] = {
        {"three characters", "taskControl", "any", "<a/", "taskControl", "any"},
        {"empty text", "a", "b", "", "a", "b"},
        {"empty names", "", "", "<Start/>", "", ""},
        {"63 characters are kept", n63, n63, "<Stop/>", n63, n63},
        {"64 characters are cut to 63", n64, n100, "<Stop/>", n64.substr(0, 63), n100.substr(0, 63)},
        {"text with an inner zero byte", "s", "r", std::string("<A/>\0<B/>", 9), "s", "r"},
    };
    ScpTest::RecordingReporter reporter;
    ScpParser parser("test", &reporter);
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A start value no case can produce, so the check below fails if text2msg leaves size
        // unwritten.
        size_t size = 12345;
        FreeBlock block{parser.text2msg(c.sender, c.receiver, c.text, size)};
        ASSERT_NE(block.p, nullptr);
        // 137 is the header of 136 bytes plus the terminating zero of the text. The three
        // characters of the first case give 140, the empty text 137.
        EXPECT_EQ(size, 137 + c.text.size());
        ScpTest::Decoded d = decode(block.p, size);
        EXPECT_EQ(d.magicNo, 40108u);
        EXPECT_EQ(d.version, 1u);
        EXPECT_EQ(d.sender, field(c.wantSender));
        EXPECT_EQ(d.receiver, field(c.wantReceiver));
        // The size field counts the terminating zero but not the header, so an empty text still
        // has a dataSize of 1.
        EXPECT_EQ(d.dataSize, c.text.size() + 1);
        std::vector<unsigned char> wantText(c.text.begin(), c.text.end());
        wantText.push_back(0);
        EXPECT_EQ(d.text, wantText);
    }
    // One reporter serves all cases: cutting a name that is too long is done without a report.
    EXPECT_TRUE(reporter.reports.empty());
}

TEST(ScpMessageTest, AThreeCharacterTextMakesA140ByteMessageThatReadsBack)
{
    ScpParser parser("test", nullptr);
    size_t size = 0;
    FreeBlock block{parser.text2msg("me", "you", "<a>", size)};
    ASSERT_NE(block.p, nullptr);
    EXPECT_EQ(size, 140u);
    EXPECT_EQ(decode(block.p, size).dataSize, 4u);
    const unsigned char* b = static_cast<const unsigned char*>(block.p);
    // The bytes go into a vector of exactly the message size, which is what the package2string
    // helper takes.
    std::vector<unsigned char> bytes(b, b + size);
    std::string sender;
    EXPECT_EQ(ScpTest::package2string(parser, bytes, &sender), "<a>");
    EXPECT_EQ(sender, "me");
}

// dataSize counts the terminating zero in 32 bits: the longest text that fits is one
// byte short of 2^32 - 1.
TEST(ScpMessageTest, ATextTooLongForTheSizeFieldIsRefused)
{
    size_t size = 7;
    // The text of UINT32_MAX - 1 characters and its zero give a dataSize of exactly UINT32_MAX.
    // The total with the header no longer fits 32 bits, so size_t has to be wider here.
    EXPECT_TRUE(Framework::ScpMessage::messageSize(UINT32_MAX - 1, size));
    EXPECT_EQ(size, size_t{136} + UINT32_MAX);
    // One more character would need a dataSize of 2^32. The refusal also sets size to 0, so the
    // total from the call before does not remain.
    EXPECT_FALSE(Framework::ScpMessage::messageSize(UINT32_MAX, size));
    EXPECT_EQ(size, 0u);
    // Added to 137 this length would wrap around to 36 and look like a small message, so the
    // length has to be checked before the sum is used.
    EXPECT_FALSE(Framework::ScpMessage::messageSize(SIZE_MAX - 100, size));
}

namespace {

// A received package and what package2string makes of it. Both overloads have to give wantText and
// print wantError; the sender comes from the overload that takes one.
struct PackageCase
{
    const char* label;
    std::vector<unsigned char> bytes;
    std::string wantText;   ///< package2string
    std::string wantSender; ///< package2string with sender
    std::string wantError;  ///< the line on the standard error stream ("" for none)
};

// Takes the package by value, so the caller's bytes stay as they are. n has to be below the
// package size to cut, since a larger one would append zeros.
std::vector<unsigned char> cutTo(std::vector<unsigned char> b, size_t n)
{
    b.resize(n);
    return b;
}

// rawPackage takes dataSize apart from the text, so a header can claim more or less than what
// follows it.
std::vector<PackageCase> packageCases()
{
    // The text has 20 characters, so n + 1 is the 21 that the expected error lines name.
    const std::string text = "<Player name='ego'/>";
    const uint32_t n = static_cast<uint32_t>(text.size());
    std::vector<unsigned char> unterminatedSender =
        rawPackage(40108, std::string(64, 'S'), n + 1, text + '\0');
    // Bytes 68 to 131 are the receiver field, directly behind the sender. Filled with another
    // letter, they would show up in the result if reading the sender ran past its 64 bytes.
    for (int i = 68; i < 132; ++i)
        unterminatedSender[i] = 'R';
    std::vector<unsigned char> wrongMagicUnterminated = unterminatedSender;
    // The low byte of the magic number comes first, so 1 and 0 in the first two bytes make it 1.
    wrongMagicUnterminated[0] = 1;
    wrongMagicUnterminated[1] = 0;
    // A refused package still gives as much of the sender as its bytes hold. Cut to 8 bytes, the
    // four behind offset 4 give "task"; cut to 4 or fewer, the sender is empty.
    return {
        {"complete", rawPackage(40108, "taskControl", n + 1, text + '\0'), text, "taskControl", ""},
        {"trailing zero bytes are dropped", rawPackage(40108, "tc", n + 4, text + std::string(4, '\0')), text,
         "tc", ""},
        {"no terminator within dataSize", rawPackage(40108, "tc", n, text), text, "tc", ""},
        {"bytes behind the text are ignored", rawPackage(40108, "tc", n + 1, text + '\0' + "junk"), text,
         "tc", ""},
        {"empty", {}, "", "", ""},
        {"a sender without terminator is cut at its field", unterminatedSender, text, std::string(64, 'S'),
         ""},
        {"wrong magic number", rawPackage(0x8B80, "tc", n + 1, text + '\0'), "<ScpError/>", "tc",
         "ScpParser::package2string: wrong magic no (35712) expected 40108\n"},
        {"header only 135 bytes", cutTo(rawPackage(40108, "tc", 0, ""), 135), "<ScpError/>", "tc",
         "ScpParser::package2string: incomplete header (<135> of 136 bytes)\n"},
        {"two bytes", cutTo(rawPackage(40108, "tc", 0, ""), 2), "<ScpError/>", "",
         "ScpParser::package2string: incomplete header (<2> of 136 bytes)\n"},
        {"bytes end at the sender field", cutTo(rawPackage(40108, "tc", 0, ""), 4), "<ScpError/>", "",
         "ScpParser::package2string: incomplete header (<4> of 136 bytes)\n"},
        {"bytes end inside the sender", cutTo(rawPackage(40108, "taskControl", 0, ""), 8), "<ScpError/>",
         "task", "ScpParser::package2string: incomplete header (<8> of 136 bytes)\n"},
        {"wrong magic number, unterminated sender cut at its field", wrongMagicUnterminated, "<ScpError/>",
         std::string(64, 'S'), "ScpParser::package2string: wrong magic no (1) expected 40108\n"},
        {"header without its text", rawPackage(40108, "tc", n + 1, ""), "<ScpError/>", "tc",
         "ScpParser::package2string: text of <21> bytes does not fit the <0> bytes behind the header\n"},
        {"text one byte short", rawPackage(40108, "tc", n + 1, text), "<ScpError/>", "tc",
         "ScpParser::package2string: text of <21> bytes does not fit the <20> bytes behind the header\n"},
        {"dataSize at its maximum", rawPackage(40108, "tc", UINT32_MAX, text + '\0'), "<ScpError/>", "tc",
         "ScpParser::package2string: text of <4294967295> bytes does not fit the <21> bytes behind the "
         "header\n"},
    };
}

} // namespace

TEST(ScpMessageTest, Package2stringReadsOnlyWithinTheBytesGiven)
{
    ScpParser parser("test", nullptr);
    for (const PackageCase& c : packageCases()) {
        SCOPED_TRACE(c.label);
        {
            // The inner block ends this capture before the next one starts, so the error line is
            // checked for each overload by itself.
            StderrCapture err;
            EXPECT_EQ(ScpTest::package2string(parser, c.bytes), c.wantText);
            EXPECT_EQ(err.text(), c.wantError);
        }
        StderrCapture err;
        // The old content shows that the call sets sender in every case, also where the package is
        // refused or empty.
        std::string sender = "left from before";
        EXPECT_EQ(ScpTest::package2string(parser, c.bytes, &sender), c.wantText);
        EXPECT_EQ(sender, c.wantSender);
        EXPECT_EQ(err.text(), c.wantError);
    }
}

TEST(ScpMessageTest, HandlePackageParsesUpToTheFirstZeroWithinDataSize)
{
    struct Case
    {
        const char* label;
        std::vector<unsigned char> bytes;
        bool ok;
        std::vector<ScpParser::ScpOpcode> codes; ///< the walk after a successful parse
    };
    // 8 characters, a zero and 7 characters make 16; the length is given because the literal would
    // otherwise end at the zero.
    const std::string two = std::string("<Start/>\0<Stop/>", 16);
    // The parsed text ends at the first zero or at dataSize, whichever comes first. A dataSize of
    // 8 keeps just the Start element of the 15 characters sent, and 5 leaves a broken tag that the
    // reader refuses.
    const Case cases[] = {
        {"complete",
         rawPackage(40108, "tc", 9, std::string("<Start/>\0", 9)),
         true,
         {ScpParser::ocIgnore, ScpParser::ocStart, ScpParser::ocEOF}},
        {"stops at the first zero",
         rawPackage(40108, "tc", 17, two + '\0'),
         true,
         {ScpParser::ocIgnore, ScpParser::ocStart, ScpParser::ocEOF}},
        {"unterminated text ends at dataSize",
         rawPackage(40108, "tc", 8, "<Start/><Stop/>"),
         true,
         {ScpParser::ocIgnore, ScpParser::ocStart, ScpParser::ocEOF}},
        {"dataSize cuts the element", rawPackage(40108, "tc", 5, "<Start/>"), false, {ScpParser::ocEOF}},
        {"wrong magic number",
         rawPackage(1, "tc", 9, std::string("<Start/>\0", 9)),
         false,
         {ScpParser::ocEOF}},
        {"incomplete header", cutTo(rawPackage(40108, "tc", 0, ""), 100), false, {ScpParser::ocEOF}},
        {"text beyond the package",
         rawPackage(40108, "tc", 90, std::string("<Start/>\0", 9)),
         false,
         {ScpParser::ocEOF}},
    };
    ScpTest::RecordingReporter reporter;
    ScpParser parser("test", &reporter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // a document from before must not survive a refused package
        ASSERT_TRUE(parser.handleCommand("<Player/>"));
        StderrCapture err;
        EXPECT_EQ(ScpTest::handlePackage(parser, c.bytes), c.ok);
        std::vector<ScpParser::ScpOpcode> codes;
        // Ten steps are more than any case needs, so a walk without an end fails the comparison
        // instead of hanging the test.
        for (int i = 0; i < 10; ++i) {
            codes.push_back(parser.getNextOpcode());
            if (codes.back() == ScpParser::ocEOF)
                break;
        }
        EXPECT_EQ(codes, c.codes);
        parser.flush();
    }
}

TEST(ScpMessageTest, RefusalsOfHandlePackageNameTheOperation)
{
    ScpParser parser("test", nullptr);
    StderrCapture err;
    // package2string and handlePackage word a refusal alike, and the name in front tells which of
    // them was called.
    EXPECT_FALSE(ScpTest::handlePackage(parser, rawPackage(7, "tc", 1, std::string(1, '\0'))));
    EXPECT_EQ(err.text(), "ScpParser::handlePackage: wrong magic no (7) expected 40108\n");
}

// Nothing to read is not a refusal: no report, and the document stays.
TEST(ScpMessageTest, NoBytesGiveNoTextAndLeaveTheDocument)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand("<Start/>"));
    std::string sender = "old";
    // A real address with a length of 0 and a null address with a length of 100 are tried apart,
    // since either alone has to count as nothing to read.
    const unsigned char byte = 0;
    StderrCapture err;
    EXPECT_EQ(parser.package2string(nullptr, 100), "");
    EXPECT_EQ(parser.package2string(&byte, 0, sender), "");
    EXPECT_EQ(sender, "");
    EXPECT_FALSE(parser.handlePackage(nullptr, 100));
    EXPECT_FALSE(parser.handlePackage(&byte, 0));
    EXPECT_EQ(err.text(), "");
    // The walk still begins at its document node, so the calls above neither dropped the text nor
    // moved in it. A refused package, in contrast, leaves no document.
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore);
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocStart);
}

TEST(ScpMessageTest, NoPackageGivesNoTextAndNoParse)
{
    ScpParser parser("test", nullptr);
    std::string sender = "old";
    StderrCapture err;
    EXPECT_EQ(parser.package2string(nullptr), "");
    EXPECT_EQ(parser.package2string(nullptr, sender), "");
    EXPECT_EQ(sender, "");
    EXPECT_FALSE(parser.handlePackage(nullptr));
    // A package object that holds no data is treated like a null package: empty text, no parse and
    // no error line.
    Com::NetPackage empty(nullptr, 0);
    EXPECT_EQ(parser.package2string(&empty), "");
    EXPECT_FALSE(parser.handlePackage(&empty));
    EXPECT_EQ(err.text(), "");
}
