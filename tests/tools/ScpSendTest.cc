// sorvek-scpsend as a process against a test module that reads the SCP message and answers.

#include "ToolTestSupport.hh"

#include "scpIcd.h"
#include "support/Net.hh"

using namespace ToolTest;

namespace {

/// Reads one whole SCP message from the peer's connection; empty after `timeoutMs`.
std::vector<uint8_t> readScp(PeerServer& peer, int timeoutMs = 10000)
{
    // receive() appends whole blocks, so this may return more than the header, even the complete
    // message.
    std::vector<uint8_t> got = peer.receive(SCP_HEADER_SIZE, timeoutMs);
    if (got.size() < SCP_HEADER_SIZE)
        return {};
    // The length is copied out because a byte vector gives no alignment guarantee for a uint32_t
    // read at offset 132.
    uint32_t dataSize;
    std::memcpy(&dataSize, got.data() + 132, 4);
    // Only the missing part is requested: with the header and 10 of 40 data bytes present, this
    // asks for 30. With everything there, a second wait is skipped.
    if (got.size() < SCP_HEADER_SIZE + dataSize) {
        // This wait has its own `timeoutMs`, so a call can take twice that. A body that stays
        // short is returned as far as it came, and not as an empty vector.
        std::vector<uint8_t> rest = peer.receive(SCP_HEADER_SIZE + dataSize - got.size(), timeoutMs);
        got.insert(got.end(), rest.begin(), rest.end());
    }
    return got;
}

TEST(ScpSendTest, SendsTheTextAndPrintsTheAnswers)
{
    SorvekTest::TempDir dir;
    const std::string text = "<SimCtrl><Start mode=\"operation\"/></SimCtrl>";
    ASSERT_TRUE(dir.writeFile("cmd.xml", text));
    struct Case
    {
        std::vector<std::string> args;
        bool longForm;
    };
    // Both cases carry the same text, once as an operand and once through the file, so one
    // expected message serves both.
    const Case cases[] = {{{text}, false}, {{"--file", dir.file("cmd.xml"), "--long"}, true}};
    for (const Case& c : cases) {
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        // The wait of 10 seconds is shorter than the 20 seconds tool.wait() allows, so a tool that
        // misses an answer can still report its own exit code.
        std::vector<std::string> args = {"--sender",    "tester", "--receiver",
                                         "taskControl", "--wait", "10",
                                         "--count",     "2",      "127.0.0.1:" + std::to_string(peer.port())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The peer listens before the tool starts, because the port must be known for the command
        // line and the connection needs a listener.
        ToolProcess tool("sorvek-scpsend", args);
        ASSERT_TRUE(peer.accept());
        // The module gets exactly the message the library builds for the text.
        EXPECT_EQ(readScp(peer), scpMessage("tester", "taskControl", text));
        // Two answers in one write, with RDB data between that is not an answer.
        std::vector<uint8_t> out = scpMessage("taskControl", "tester", "<Reply status=\"ok\"/>");
        std::vector<uint8_t> rdb = rdbFrame(1, 1);
        std::vector<uint8_t> second = scpMessage("taskControl", "tester", "<Info text=\"running\"/>");
        out.insert(out.end(), rdb.begin(), rdb.end());
        out.insert(out.end(), second.begin(), second.end());
        ASSERT_TRUE(peer.send(out));
        // The output is compared only after the process has ended, when its file is complete.
        ASSERT_EQ(tool.wait(), 0) << tool.err();
        if (c.longForm)
            EXPECT_EQ(tool.out(), "taskControl -> tester: <Reply status=\"ok\"/>\n"
                                  "taskControl -> tester: <Info text=\"running\"/>\n");
        else
            EXPECT_EQ(tool.out(), "<Reply status=\"ok\"/>\n<Info text=\"running\"/>\n");
    }
}

TEST(ScpSendTest, MissingAnswersAndMalformedAnswersHaveTheirExitCodes)
{
    {
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        // The peer stays connected but silent until the block ends, so what runs out here is the
        // wait and not the connection.
        ToolProcess tool("sorvek-scpsend",
                         {"--wait", "0.3", "127.0.0.1:" + std::to_string(peer.port()), "<Stop/>"});
        ASSERT_TRUE(peer.accept());
        EXPECT_FALSE(readScp(peer).empty());
        EXPECT_EQ(tool.wait(), 4) << tool.err();
        EXPECT_NE(tool.err().find("0 answer(s)"), std::string::npos) << tool.err();
    }
    {
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        ToolProcess tool("sorvek-scpsend",
                         {"--wait", "10", "127.0.0.1:" + std::to_string(peer.port()), "<Stop/>"});
        ASSERT_TRUE(peer.accept());
        EXPECT_FALSE(readScp(peer).empty());
        // 200 equal filler bytes stand where an answer is expected; the tool must report them with
        // 3, distinct from the 4 for missing answers.
        ASSERT_TRUE(peer.send(std::vector<uint8_t>(200, 0x55)));
        EXPECT_EQ(tool.wait(), 3) << tool.err();
        EXPECT_NE(tool.err().find("malformed"), std::string::npos) << tool.err();
    }
    {
        // Without --wait the tool only sends.
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        ToolProcess tool("sorvek-scpsend", {"127.0.0.1:" + std::to_string(peer.port()), "<Stop/>"});
        ASSERT_TRUE(peer.accept());
        // With neither --sender nor --receiver given, the message must carry the tool's own name
        // and "any".
        EXPECT_EQ(readScp(peer), scpMessage("sorvek-scpsend", "any", "<Stop/>"));
        EXPECT_EQ(tool.wait(), 0) << tool.err();
    }
}

TEST(ScpSendTest, WrongArgumentsAndMissingPeers)
{
    struct Case
    {
        std::vector<std::string> args;
        int status;
        // A part of the expected error text; it is searched for, so the rest of the wording may
        // change.
        const char* reported;
    };
    // The first five are refused as command lines with 2; the last is well formed but names a file
    // that does not exist, hence 1. The sender of 64 characters is one above the limit of 63.
    const Case cases[] = {
        {{"127.0.0.1:1"}, 2, "either TEXT or --file"},
        {{"[::1]:48179", "<Stop/>"}, 2, "IPv6"},
        {{"127.0.0.1:48179", ""}, 2, "the text is empty"},
        {{"--count", "1", "127.0.0.1:48179", "<Stop/>"}, 2, "--count needs --wait"},
        {{"--sender", std::string(64, 's'), "127.0.0.1:48179", "<Stop/>"}, 2, "at most 63"},
        {{"--file", "/nonexistent/cmd.xml", "127.0.0.1:48179"}, 1, "check the file name"},
    };
    for (const Case& c : cases) {
        ToolProcess tool("sorvek-scpsend", c.args);
        EXPECT_EQ(tool.wait(), c.status) << tool.err();
        EXPECT_NE(tool.err().find(c.reported), std::string::npos) << tool.err();
    }
    // Nothing listens on a port the test holds.
    SorvekTest::HeldPort held(SorvekTest::HeldPort::tcp);
    ASSERT_TRUE(held.valid());
    // The arguments are valid here, so the failed connection gives 1, like the missing file, and
    // not 2.
    ToolProcess tool("sorvek-scpsend", {"127.0.0.1:" + std::to_string(held.port()), "<Stop/>"});
    EXPECT_EQ(tool.wait(), 1) << tool.err();
    EXPECT_NE(tool.err().find("start the module"), std::string::npos) << tool.err();
}

} // namespace
