/*
 * Runs a ComHandler against real sockets and checks what it makes of the bytes that arrive: binary
 * packages, joined text messages, dropped connections and error reports. Small builders produce
 * wire bytes, a ForkedPeer sends them from another process, and the test advances the handler by
 * calling update() until a Recorder holds the expected result. Registrations normally come before
 * peer.start(), which hands the peer its port number. Peers that send in steps hold the next step
 * back until go(), and wait() returns the peer's exit code, so a failure on the sending side shows
 * up in the test as well.
 */
#include "ComHandler.hh"
#include "MessageParser.hh"
#include "NetCommand.hh"
#include "PortMultiCastSend.hh"

#include "CallbackTestSupport.hh"
#include "HandlerTestSupport.hh"
#include "MsgTestSupport.hh"
#include "PeerTestSupport.hh"
#include "TcpTestSupport.hh"
#include "UdpTestSupport.hh"
#include "support/EnvGuard.hh"
#include "support/Net.hh"
#include "support/StderrCapture.hh"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>

using CallbackTest::Recorder;
using HandlerTest::ProbeHandler;
using PeerTest::ForkedPeer;
using namespace TcpTest;

namespace {

// Stores the low byte first, so 0x8B80 becomes the bytes 80 8B. It overwrites bytes that must
// already exist in the string and does not extend it.
void put16(std::string& s, size_t at, uint16_t v)
{
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Same byte order for four bytes: 0x01020304 becomes 04 03 02 01. The caller must have sized the
// string to at least at + 4.
void put32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string data(size_t n, char c)
{
    return std::string(n, c);
}

// The header size is written as given, but at least 24 header bytes are produced. A size of 32
// adds 8 filler bytes, so rdb(5, 'x', 32) is 24 + 8 + 5 = 37 bytes long, while sizes of 0 or 10
// give a full header that declares a false size.
std::string rdb(uint32_t dataSize, char fill = 'r', uint32_t headerSize = 24)
{
    std::string m(24, '\0');
    put16(m, 0, 0x8B80);
    put16(m, 2, 0x0119);
    put32(m, 4, headerSize);
    put32(m, 8, dataSize);
    return m + data(headerSize > 24 ? headerSize - 24 : 0, 'h') + data(dataSize, fill);
}

// Versions from 4 on have a 32-byte header with its own size field at offset 28; older ones have
// 24 bytes and no such field. The headerSize argument changes just that field and adds no bytes,
// so values other than 32 produce a header that contradicts itself.
std::string gsi(uint16_t version, uint32_t dataSize, uint32_t headerSize = 32)
{
    std::string m(version >= 4 ? 32 : 24, '\0');
    put16(m, 0, 0x3977);
    put16(m, 2, version);
    put32(m, 20, dataSize);
    if (version >= 4)
        put32(m, 28, headerSize);
    return m + data(dataSize, 'g');
}

// Both sizes sit at the end of the 24-byte fixed header. A header size above 24 is filled up with
// extra bytes: kw(28, 10) is 24 + 4 + 10 = 38 bytes.
std::string kw(uint32_t hdrSize, uint32_t dataSize)
{
    std::string m(24, '\0');
    put16(m, 0, 0x397A);
    put32(m, 16, hdrSize);
    put32(m, 20, dataSize);
    return m + data(hdrSize > 24 ? hdrSize - 24 : 0, 'h') + data(dataSize, 'k');
}

// The data size is the last field of the 136-byte header, at offset 132. Cutting the string at 132
// and appending four bytes therefore replaces exactly this field, which the malformed header test
// relies on.
std::string scp(uint32_t dataSize)
{
    std::string m(136, '\0');
    put16(m, 0, 0x9CAC);
    put32(m, 132, dataSize);
    return m + data(dataSize, 's');
}

// The length is signed and counts the body without the 16-byte header. A negative one is written
// into the header as it is and no body follows, so talven(-5) is 16 bytes long.
std::string talven(int32_t len, int32_t opcode = 7)
{
    std::string m(16, '\0');
    put32(m, 0, 0x01020304); // no magic number
    put32(m, 8, static_cast<uint32_t>(opcode));
    put32(m, 12, static_cast<uint32_t>(len));
    return m + data(len > 0 ? static_cast<size_t>(len) : 0, 't');
}

// Unlike the other binary builders, this one writes its length high byte first, and the length
// includes the four header bytes: sumo(12) carries 8 body bytes. Totals below 4 still yield four
// bytes, which then declare too small a size.
std::string sumo(uint32_t total)
{
    std::string m(4, '\0');
    m[0] = static_cast<char>(total >> 24);
    m[1] = static_cast<char>(total >> 16);
    m[2] = static_cast<char>(total >> 8);
    m[3] = static_cast<char>(total);
    return m + data(total > 4 ? total - 4 : 0, 'u');
}

// Builds one frame of a text message. Frames with the same sender and number on a connection
// belong together, and the one with flag value 2 completes the message; with 0 the handler keeps
// the part and waits for more.
std::string textFrame(const std::string& sender, const std::string& receiver, const std::string& text, int no,
                      bool complete)
{
    MsgTest::Fields f;
    f.sender = sender;
    f.receiver = receiver;
    f.text = text;
    f.no = no;
    f.flags = complete ? 2 : 0;
    return MsgTest::frame(f);
}

/// A handler "Me" with a server port "Peer" on an ephemeral port and a recorder
/// registered for that port object.
struct ServerSide
{
    // Port number 0 lets the system choose a free port, so tests do not collide on a fixed one.
    // The framing is set and the recorder registered before the first update and before a peer can
    // know the port.
    explicit ServerSide(Com::PortBase::PortProtocol proto, unsigned int clients = 4)
    {
        handler.getErrorBase()->setLevel(Util::ErrorBase::WARN);
        made = handler.createMultiServerPort("Peer", 0, clients);
        server = handler.getReceivePort("Peer", false, false);
        handler.setProtocol("Peer", proto);
        recorder.setComHandler(&handler);
        recorder.registerPortCallback(server, true);
        handler.update();
    }
    // The number the system chose, which tests pass to peer.start() and look for in reports.
    int port() const { return server->getId(); }
    // Calls update() before each look at the condition, so the handler advances while the test
    // waits. Tests that need data to pile up unread must use plain waitUntil instead.
    bool updateUntil(const std::function<bool()>& cond, int timeoutMs = 3000)
    {
        return waitUntil(
            [&] {
                handler.update();
                return cond();
            },
            timeoutMs);
    }
    ProbeHandler handler{"Me"};
    bool made = false;
    // Plain pointer to a port that the handler manages. It must not be used after that port has
    // been deleted from the handler.
    Com::PortBase* server = nullptr;
    // Declared after the handler and so destroyed before it: the handler it was registered with
    // still exists at that moment.
    Recorder recorder;
};

} // namespace

class ComHandlerLongTextTest : public ::testing::TestWithParam<size_t>
{
};

// 2000 characters come in three parts, 64 KiB in 82: each is joined once, whole and in order.
TEST_P(ComHandlerLongTextTest, ATextFromAPeerHandlerIsDispatchedOnceWhole)
{
    // The opening is 8 characters long and the loop leaves room for the 2 closing ones, so the
    // text has exactly the requested length: it stops at 1998 for 2000. The letters depend on the
    // position, so a lost part, or swapped parts that do not match in phase, changes the text.
    std::string text = "data(v=\"";
    while (text.size() + 2 < GetParam())
        text.push_back(static_cast<char>('a' + text.size() % 26));
    text += "\")";
    // The value returned by the function is the peer's exit code, a different one for each step
    // that can fail. The port arrives as an argument because the server does not exist yet when
    // the peer is built.
    ForkedPeer peer([text](int port) {
        Com::ComHandler sender("Sender", nullptr, false, false, "lo");
        if (!sender.createClientPort("Me", std::string("127.0.0.1"), port, false, false))
            return 2;
        Com::NetMessage msg("Me", text);
        if (sender.send(msg, false) != 1)
            return 3;
        // The sending handler is still in scope during this wait, so it is not destroyed, and its
        // connection with it, right after the send.
        ForkedPeer::waitGo();
        return 0;
    });
    ServerSide side(Com::PortBase::protoVadoza);
    ASSERT_TRUE(side.made);
    Recorder r;
    r.setComHandler(&side.handler);
    r.registerMessage("data");
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return !r.messages.empty(); }));
    // One more update gives a second dispatch of the same text the chance to show before the count
    // is checked.
    side.handler.update();
    EXPECT_EQ(peer.wait(), 0);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].getText(), text);
    EXPECT_EQ(r.messages[0].getSender(), "Sender");
    EXPECT_EQ(r.messages[0].getCommand(), "data");
    // The window is wide on purpose of the check: an age slightly below zero passes, and so does a
    // delay of many seconds on a slow machine.
    EXPECT_GT(r.messages[0].getAge(), -1.0);
    EXPECT_LT(r.messages[0].getAge(), 60.0);
}

INSTANTIATE_TEST_SUITE_P(TextLengths, ComHandlerLongTextTest, ::testing::Values(size_t(2000), size_t(65536)));

// The first write holds 124 + 32 + 10 = 166 bytes: two whole messages and the start of a third
// that is 64 bytes long. The ten bytes are too few for a header, so they must stay in the push
// back until the other 54 arrive.
TEST(ComHandlerReceiveTest, TwoRdbMessagesAndTenBytesInOneReadGiveTwoPackagesAndAPushBackOfTen)
{
    const std::string third = rdb(40, 'c');
    ForkedPeer peer(
        PeerTest::rawSender({rdb(100, 'a') + rdb(8, 'b') + third.substr(0, 10), third.substr(10)}));
    ServerSide side(Com::PortBase::protoMagic);
    // A command registration of the same interface (it carries the port it last
    // held) does not receive the port's packages a second time.
    side.recorder.registerMessage("other");
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return side.recorder.packages.size() >= 2; }));
    ASSERT_EQ(side.recorder.packages.size(), 2u);
    EXPECT_EQ(side.recorder.packages[0].bytes, rdb(100, 'a'));
    EXPECT_EQ(side.recorder.packages[1].bytes, rdb(8, 'b'));
    EXPECT_EQ(side.recorder.packages[0].protocol, Com::PortBase::protoRDB);
    EXPECT_EQ(side.recorder.packages[0].portPtr, side.server);
    EXPECT_EQ(side.server->getPushBackSize(), 10);
    // Releases the second chunk. Before this the third package cannot appear, so the push back
    // size checked above cannot change under the test.
    peer.go();
    ASSERT_TRUE(side.updateUntil([&] { return side.recorder.packages.size() >= 3; }));
    EXPECT_EQ(side.recorder.packages[2].bytes, third);
    EXPECT_EQ(side.server->getPushBackSize(), 0);
    EXPECT_EQ(peer.wait(), 0);
}

TEST(ComHandlerReceiveTest, EveryFramingCutsItsMessages)
{
    // The field portProto is what the port is set to, while label is what the delivered package
    // reports; the two differ for several framings. The value of firstSize is written out by hand,
    // so it also checks the builder: for GSI 4 it is 32 + 100 = 132.
    struct Case
    {
        const char* name;
        Com::PortBase::PortProtocol portProto;
        std::string first, second;
        Com::PortBase::PortProtocol label;
        size_t firstSize;
    } cases[] = {
        {"SCP", Com::PortBase::protoSCP, scp(20), scp(0), Com::PortBase::protoSCP, 156},
        {"GSI 3", Com::PortBase::protoMagic, gsi(3, 100), gsi(2, 1), Com::PortBase::protoGSI, 124},
        {"GSI 4", Com::PortBase::protoMagic, gsi(4, 100, 32), gsi(5, 3, 32), Com::PortBase::protoGSI, 132},
        {"KW", Com::PortBase::protoMagic, kw(28, 10), kw(24, 0), Com::PortBase::protoKWP, 38},
        {"RDB with a longer header", Com::PortBase::protoMagic, rdb(5, 'x', 32), rdb(1),
         Com::PortBase::protoRDB, 37},
        {"TALVEN port", Com::PortBase::protoTALVEN, talven(9), talven(0), Com::PortBase::protoRaw, 25},
        {"TALVEN fallback", Com::PortBase::protoMagic, talven(9), talven(3), Com::PortBase::protoTALVEN, 25},
        {"SUMO", Com::PortBase::protoSUMO, sumo(12), sumo(4), Com::PortBase::protoSUMO, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both messages and one extra byte go out in a single chunk, so the cuts have to come from
        // the declared lengths and not from where a read happened to end.
        ForkedPeer peer(PeerTest::rawSender({c.first + c.second + "z"}));
        // A new handler and port for each case, so neither push back nor recorded packages carry
        // over from the framing before.
        ServerSide side(c.portProto);
        peer.start(side.port());
        ASSERT_TRUE(side.updateUntil([&] { return side.recorder.packages.size() >= 2; }));
        ASSERT_EQ(side.recorder.packages.size(), 2u);
        EXPECT_EQ(side.recorder.packages[0].bytes.size(), c.firstSize);
        EXPECT_EQ(side.recorder.packages[0].bytes, c.first);
        EXPECT_EQ(side.recorder.packages[1].bytes, c.second);
        EXPECT_EQ(side.recorder.packages[0].protocol, c.label);
        EXPECT_EQ(side.server->getPushBackSize(), 1); // the lone byte behind them
        // Packages from a port set to this protocol name their origin by port id alone; the
        // pointer and the descriptor stay unset. The fallback case runs on a protoMagic port and
        // is not covered by this branch.
        if (c.portProto == Com::PortBase::protoTALVEN) {
            EXPECT_EQ(side.recorder.packages[0].portPtr, nullptr);
            EXPECT_EQ(side.recorder.packages[0].descriptor, -1);
            EXPECT_EQ(side.recorder.packages[0].portId, side.port());
        }
        EXPECT_EQ(peer.wait(), 0);
    }
}

TEST(ComHandlerReceiveTest, MalformedHeadersDropTheStreamWithoutHangOrGrowth)
{
    // Each entry is a header whose length field cannot be right. The totals in the reports include
    // the header and exceed 32 bits in places: RDB gives 24 + 4294967295 = 4294967319, which would
    // wrap to a harmless looking 23 in 32-bit arithmetic. The GSI bytes 00 00 00 7f are
    // 2130706432, low byte first, plus 24. Strings with embedded zeros are given an explicit
    // length, since they would otherwise end at the first zero.
    struct Case
    {
        const char* name;
        Com::PortBase::PortProtocol portProto;
        std::string bytes;
        // The mark #P stands for the port number, which is known only once the server runs.
        std::string report; ///< what the drop report says was found
    } cases[] = {
        {"RDB header size 0", Com::PortBase::protoMagic, rdb(10, 'r', 0),
         "RDB header on port #P declares <0> bytes: header size below the fixed header."},
        {"RDB header size below 24", Com::PortBase::protoMagic, rdb(10, 'r', 10),
         "RDB header on port #P declares <10> bytes: header size below the fixed header."},
        {"RDB total above the cap", Com::PortBase::protoMagic,
         rdb(0).substr(0, 8) + std::string("\xff\xff\xff\xff", 4) + std::string(12, '\0'),
         "RDB header on port #P declares <4294967319> bytes: total above the 64 MiB cap."},
        {"KW header size 0", Com::PortBase::protoMagic, kw(0, 4),
         "KW header on port #P declares <0> bytes: header size below the fixed header."},
        {"GSI 4 header size 8", Com::PortBase::protoMagic, gsi(4, 4, 8),
         "GSI header on port #P declares <8> bytes: header size below the fixed header."},
        {"GSI 3 data above the cap", Com::PortBase::protoMagic,
         gsi(3, 0).substr(0, 20) + std::string("\x00\x00\x00\x7f", 4),
         "GSI header on port #P declares <2130706456> bytes: total above the 64 MiB cap."},
        {"SCP data above the cap", Com::PortBase::protoSCP,
         scp(0).substr(0, 132) + std::string("\xff\xff\xff\xff", 4),
         "SCP header on port #P declares <4294967431> bytes: total above the 64 MiB cap."},
        {"TALVEN negative length", Com::PortBase::protoTALVEN, talven(-5),
         "TALVEN header on port #P declares <-5> bytes: negative length."},
        {"TALVEN fallback negative length", Com::PortBase::protoMagic, talven(-1),
         "TALVEN header on port #P declares <-1> bytes: negative length."},
        {"SUMO length 0", Com::PortBase::protoSUMO, sumo(0) + "rest",
         "SUMO header on port #P declares <0> bytes: total below the header."},
        {"SUMO length 3", Com::PortBase::protoSUMO, sumo(3) + "rest",
         "SUMO header on port #P declares <3> bytes: total below the header."},
        {"SUMO length above the cap", Com::PortBase::protoSUMO, std::string("\x7f\xff\xff\xff", 4),
         "SUMO header on port #P declares <2147483647> bytes: total above the 64 MiB cap."},
        {"text frame length 2", Com::PortBase::protoVadoza, std::string("\x02\0\0\0abcdefgh", 12),
         "frame length <2> on port #P outside <4>..<1048576> bytes."},
        {"text frame length above the cap", Com::PortBase::protoVadoza,
         std::string("\x01\0\x10\0abcdefgh", 12),
         "frame length <1048577> on port #P outside <4>..<1048576> bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForkedPeer peer([bytes = c.bytes](int port) {
            Fd fd = connectLoopback(port);
            if (!fd.valid() || !sendAll(fd.get(), bytes))
                return 2;
            // The handler must drop the connection: the peer sees its end.
            char b;
            pollfd p{fd.get(), POLLIN, 0};
            // A recv result of 0 is the orderly end of the connection. A timeout, an error or
            // actual data gives exit code 3 instead.
            if (poll(&p, 1, 5000) != 1 || recv(fd.get(), &b, 1, 0) != 0)
                return 3;
            return 0;
        });
        ServerSide side(c.portProto);
        // Capturing starts before the peer does, so the drop report cannot be missed.
        SorvekTest::StderrCapture cap;
        peer.start(side.port());
        // The limit is longer than the peer's own 5 seconds of polling, so a connection that was
        // not dropped still ends the peer, and its exit code 3 is reported along with the captured
        // output.
        ASSERT_TRUE(side.updateUntil([&] { return !peer.running(); }, 6000));
        const std::string out = cap.stop();
        EXPECT_EQ(peer.wait(), 0) << out;
        EXPECT_TRUE(side.recorder.packages.empty());
        EXPECT_EQ(side.server->getPushBackSize(), 0);
        EXPECT_NE(out.find("Dropping the connection."), std::string::npos) << out;
        if (!c.report.empty()) {
            std::string report = "ComHandler::receive: " + c.report;
            // Puts the real number in place of the mark, then swaps the final period for the
            // closing sentence. With port 40000 the text reads "on port #40000 declares ..." and
            // ends in "header. Dropping the connection." The second replacement works on the last
            // character, which the first one leaves in place.
            report.replace(report.find("#P"), 2, "#" + std::to_string(side.port()));
            report.replace(report.size() - 1, 1, ". Dropping the connection.");
            EXPECT_NE(out.find(report), std::string::npos) << out;
        }
    }
}

// Three frames in one chunk: 20 bytes that are no message, one from "Me" to "Other" and one from
// "Me" to itself. A frame with a valid length but bad content is reported and skipped, and the
// stream goes on, unlike a bad length, which ends the connection.
TEST(ComHandlerReceiveTest, OwnBroadcastsThatComeBackAreDroppedAndMessagesToItselfHandled)
{
    ForkedPeer peer(PeerTest::rawSender({MsgTest::frameOf(std::string(20, '\x7f')) +
                                         textFrame("Me", "Other", "echo()", 1, true) +
                                         textFrame("Me", "Me", "self()", 2, true)}));
    ServerSide side(Com::PortBase::protoVadoza);
    side.handler.filterPublicPort(false);
    Recorder r;
    r.setComHandler(&side.handler);
    // Registered for any command, so a wrongly dispatched "echo" would be recorded too and break
    // the count below.
    r.registerMessage(Com::NetMessage::ANYCMD);
    SorvekTest::StderrCapture cap;
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return !r.messages.empty(); }));
    side.handler.update();
    EXPECT_NE(cap.stop().find("ComHandler::receive: malformed message of <20> bytes on port #"),
              std::string::npos);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].getCommand(), "self");
    EXPECT_EQ(peer.wait(), 0);
}

TEST(ComHandlerReceiveTest, FramesWaitingInThePushBackAreAllTakenInOneUpdate)
{
    // Parts and frames that deliver nothing come first: each still counts as progress.
    std::string bytes = textFrame("S", "Me", std::string(800, 'a'), 1, false) +
                        textFrame("S", "Me", std::string(800, 'b'), 1, false) +
                        textFrame("S", "Me", "x()", 1, true) + textFrame("Me", "Other", "echo()", 2, true) +
                        textFrame("S", "Me", "", 3, true);
    for (int i = 0; i < 20; ++i)
        bytes += textFrame("S", "Me", "n" + std::to_string(i) + "()", 10 + i, true);
    // The empty first chunk lets the peer connect without sending anything. The frames follow on
    // go(), after the test has seen the connection.
    ForkedPeer peer(PeerTest::rawSender({"", bytes}));
    ServerSide side(Com::PortBase::protoVadoza);
    Recorder r;
    r.setComHandler(&side.handler);
    r.registerMessage(Com::NetMessage::ANYCMD);
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return side.server->isConnected(); }));
    peer.go();
    // Waits without calling update() until FIONREAD reports that the kernel holds all the bytes.
    // The single update below then finds everything there, and whatever it leaves behind makes the
    // count fail.
    ASSERT_TRUE(waitUntil([&] {
        int avail = 0;
        return ioctl(side.server->getDescriptor(), FIONREAD, &avail) == 0 &&
               avail >= static_cast<int>(bytes.size());
    }));
    side.handler.update();
    // One joined message plus n0 to n19 makes 21; the own echo and the empty text add nothing. The
    // joined text is 800 + 800 + 3 characters for "x()", hence 1603.
    ASSERT_EQ(r.messages.size(), 21u);
    EXPECT_EQ(r.messages[0].getText().size(), 1603u);
    EXPECT_EQ(r.messages[20].getCommand(), "n19");
    EXPECT_EQ(peer.wait(), 0);
}

TEST(ComHandlerReceiveTest, EachMessageOfOneReadCarriesOnlyItsOwnFieldsAndTheParsersCommand)
{
    // One read, so that the frames are taken one after the other in the same walk.
    struct Case
    {
        std::string sender, orig, text;
    };
    // Neighbouring entries differ in sender, original receiver or text length, so a value left
    // over from the previous frame would show up. The original receiver "Boss", for example, is
    // followed by an empty one.
    const std::vector<Case> cases = {{"S", "Boss", "first(a=1)"},
                                     {"T", "", " second ( b=2)"},
                                     {"S", "", "\"quoted name\"(x=1)"},
                                     {"U", "Other", "(x=1)"},
                                     {"S", "", "in front\"quoted\"(x=1)"},
                                     {"S", "", "  plain  "},
                                     {"V", "", "spaced name ,v"},
                                     {"S", "", std::string(300, 'w')},
                                     {"W", "", "=(\"q\")"},
                                     {"S", "", "last"}};
    std::string bytes;
    for (size_t i = 0; i < cases.size(); ++i) {
        MsgTest::Fields f;
        f.sender = cases[i].sender;
        f.receiver = "Me";
        f.orig = cases[i].orig;
        f.text = cases[i].text;
        f.no = static_cast<int32_t>(i + 1);
        f.flags = 2;
        bytes += MsgTest::frame(f);
    }
    ForkedPeer peer(PeerTest::rawSender({"", bytes}));
    ServerSide side(Com::PortBase::protoVadoza);
    Recorder r;
    r.setComHandler(&side.handler);
    r.registerMessage(Com::NetMessage::ANYCMD);
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return side.server->isConnected(); }));
    peer.go();
    ASSERT_TRUE(waitUntil([&] {
        int avail = 0;
        return ioctl(side.server->getDescriptor(), FIONREAD, &avail) == 0 &&
               avail >= static_cast<int>(bytes.size());
    }));
    side.handler.update();
    // A text whose command is empty is not dispatched; every other one is, with its own fields.
    std::vector<const Case*> expected;
    // The parser itself decides which texts count, so the test demands that the handler agrees
    // with MessageParser, not that the parser gives a particular result. The pointers refer to the
    // constant vector above, which outlives them.
    for (const Case& c : cases) {
        if (!Com::MessageParser(c.text).getCommand().empty())
            expected.push_back(&c);
    }
    // Must stop the test on a mismatch, because the loop below uses the same index for both
    // vectors.
    ASSERT_EQ(r.messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]->text);
        const Com::NetMessage& m = r.messages[i];
        EXPECT_EQ(m.getSender(), expected[i]->sender);
        EXPECT_EQ(m.getReceiver(), "Me");
        EXPECT_EQ(m.getOrigReceiver(), expected[i]->orig);
        EXPECT_EQ(m.getText(), expected[i]->text);
        EXPECT_EQ(m.getCommand(), Com::MessageParser(expected[i]->text).getCommand());
        EXPECT_FALSE(m.senderIsFake());
        EXPECT_TRUE(m.hasFlag(Com::NetMessage::FLAG_COMPLETE));
    }
    EXPECT_EQ(peer.wait(), 0);
}

// The peer sends bursts of 200 complete frames without pause, so there may be more to read at any
// moment. An update that went on until nothing was left might not return; this one has to stop by
// itself.
TEST(ComHandlerReceiveTest, AFloodingPeerCannotStallTheUpdate)
{
    ForkedPeer peer([](int port) {
        Fd fd = connectLoopback(port);
        if (!fd.valid())
            return 2;
        std::string burst;
        for (int i = 0; i < 200; ++i)
            burst += textFrame("S", "Me", "f()", i, true);
        // Floods until the test signals, at most 20 seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ForkedPeer::signalled() && std::chrono::steady_clock::now() < end) {
            if (!sendAll(fd.get(), burst))
                return 3;
        }
        return 0;
    });
    ServerSide side(Com::PortBase::protoVadoza);
    side.handler.getErrorBase()->setLevel(Util::ErrorBase::NONE);
    Recorder r;
    r.setComHandler(&side.handler);
    r.registerMessage("f");
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return !r.messages.empty(); }));
    side.handler.update(); // returns although the peer goes on flooding
    // Shows that the update came back while the sender was still active and not because the flood
    // had ended.
    EXPECT_TRUE(peer.running());
    EXPECT_GT(r.messages.size(), 1u);
    peer.go();
    EXPECT_TRUE(side.updateUntil([&] { return !peer.running(); }, 5000)); // read on, so its send returns
    EXPECT_EQ(peer.wait(), 0);
}

TEST(ComHandlerReceiveTest, PartsFromTwoConnectionsAreNeverSpliced)
{
    // Two peers use the same sender name and number; each message is joined from
    // its own connection's parts only.
    auto body = [](char fill) {
        // Returns a peer function for one fill letter: it sends an incomplete part of 800 letters,
        // waits for go, completes the message with "t()", and then keeps its connection open until
        // the second go.
        return [fill](int port) {
            Fd fd = connectLoopback(port);
            if (!fd.valid() || !sendAll(fd.get(), textFrame("S", "Me", std::string(800, fill), 1, false)))
                return 2;
            if (!ForkedPeer::waitGo() ||
                !sendAll(fd.get(), textFrame("S", "Me", std::string("t()"), 1, true)))
                return 3;
            ForkedPeer::waitGo();
            return 0;
        };
    };
    ForkedPeer a(body('a')), b(body('b'));
    ServerSide side(Com::PortBase::protoVadoza);
    Recorder r;
    r.setComHandler(&side.handler);
    r.registerMessage(Com::NetMessage::ANYCMD);
    a.start(side.port());
    b.start(side.port());
    // A map size of 2 shows that the second connection has its own entry beside the server port.
    // The push back looked at here belongs to the server object and says nothing about the other
    // connection.
    ASSERT_TRUE(side.updateUntil([&] {
        return side.server->isConnected() && side.handler.receiveMapSize() == 2 &&
               side.server->getPushBackSize() == 0;
    }));
    // Further updates give both first parts time to be read, so that two unfinished messages with
    // the same sender and number are waiting side by side when the closing parts come.
    for (int i = 0; i < 20; ++i)
        side.handler.update();
    a.go();
    b.go();
    ASSERT_TRUE(side.updateUntil([&] { return r.messages.size() >= 2; }));
    for (const Com::NetMessage& m : r.messages) {
        // The two messages may arrive in either order, so the first letter tells whose it is. A
        // mixture would differ from 800 equal letters followed by "t()".
        const char fill = m.getText()[0];
        EXPECT_EQ(m.getText(), std::string(800, fill) + "t()");
    }
    a.go();
    b.go();
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
}

// Sends one part each for 70 messages, numbered 100 to 169, none of them complete. Giving up the
// six oldest, 100 to 105, leaves 64 waiting, and the test waits for the report about 105.
TEST(ComHandlerReceiveTest, PartsOfTextMessagesAreBoundedInCount)
{
    std::string bytes;
    for (int i = 0; i < 70; ++i)
        bytes += textFrame("S", "Me", "part", 100 + i, false);
    bytes += textFrame("S", "Me", "()", 100, true); // the oldest was dropped: a lone "()" text
    ForkedPeer peer(PeerTest::rawSender({bytes}));
    ServerSide side(Com::PortBase::protoVadoza);
    Recorder r;
    r.setComHandler(&side.handler);
    r.registerMessage(Com::NetMessage::ANYCMD);
    SorvekTest::StderrCapture cap;
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil(
        [&] { return cap.text().find("dropping the parts of message 105") != std::string::npos; }));
    const std::string out = cap.stop();
    EXPECT_NE(
        out.find("ComHandler::bufferMessage: dropping the parts of message 100 from <S>: too many incomplete "
                 "messages."),
        std::string::npos);
    EXPECT_TRUE(r.messages.empty()); // "()" has no command
    EXPECT_EQ(peer.wait(), 0);
}

// Two connections on one server each send one message. The recorder registered for the server
// object gets both on the magic and raw ports, but one on the TALVEN port, while a registration by
// port number gets both in each case.
TEST(ComHandlerReceiveTest, APortRegistrationOnAServerHearsItsClonesExceptOnTalvenPorts)
{
    for (Com::PortBase::PortProtocol proto :
         {Com::PortBase::protoMagic, Com::PortBase::protoRaw, Com::PortBase::protoTALVEN}) {
        SCOPED_TRACE(proto);
        const std::string msg = proto == Com::PortBase::protoMagic ? rdb(4) : talven(4);
        ForkedPeer first(PeerTest::rawSender({"", msg}));
        ForkedPeer second(PeerTest::rawSender({"", msg}));
        ServerSide side(proto);
        first.start(side.port());
        ASSERT_TRUE(side.updateUntil([&] { return side.server->isConnected(); }));
        second.start(side.port());
        // The second peer starts after the first is connected, and both messages are held back
        // until the handler has an entry for each connection.
        ASSERT_TRUE(side.updateUntil([&] { return side.handler.receiveMapSize() == 2; }));
        first.go();
        second.go();
        // Another interface registered by id hears both on every path.
        Recorder byId;
        byId.setComHandler(&side.handler);
        // No update runs between go() and this registration, so the handler cannot have dispatched
        // either message before byId is known to it.
        byId.registerPortCallback(side.port());
        ASSERT_TRUE(side.updateUntil([&] { return byId.packages.size() >= 2; }));
        side.handler.update();
        EXPECT_EQ(side.recorder.packages.size(), proto == Com::PortBase::protoTALVEN ? 1u : 2u);
        EXPECT_EQ(first.wait(), 0);
        EXPECT_EQ(second.wait(), 0);
    }
}

// A callback that registers a third recorder and calls immediateUpdate() while a raw package is
// being delivered makes the handler take up the change at once. Each of the three recorders must
// still get the package exactly once.
TEST(ComHandlerReceiveTest, ImmediateUpdateInTheRawWalkGoesOnWithoutASecondDelivery)
{
    ForkedPeer peer(PeerTest::rawSender({"", "one", "two"}));
    ServerSide side(Com::PortBase::protoRaw);
    Recorder second, third;
    second.setComHandler(&side.handler);
    third.setComHandler(&side.handler);
    second.registerPortCallback(side.server, true);
    side.handler.update();
    int resets = 0;
    side.recorder.onPackage = [&](const Com::NetPackage&) {
        // Acts on the first package alone, so a repeated delivery would not register the third
        // recorder again but would still be counted.
        if (resets++ == 0) {
            third.registerPortCallback(side.server, true);
            side.handler.immediateUpdate();
        }
    };
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return side.server->isConnected(); }));
    peer.go();
    ASSERT_TRUE(side.updateUntil([&] { return !second.packages.empty(); }));
    // The chunk "two" has not been released at this point, so the counts concern "one" alone.
    EXPECT_EQ(side.recorder.packages.size(), 1u);
    EXPECT_EQ(second.packages.size(), 1u);
    EXPECT_EQ(third.packages.size(), 1u); // registered within the walk, called after the others
    peer.go();
    EXPECT_EQ(peer.wait(), 0);
}

// The counterpart to the raw case: while a binary package is being dispatched, immediateUpdate()
// changes nothing and reports that it was refused. The recorder registered inside the callback
// therefore does not get the current package.
TEST(ComHandlerReceiveTest, ImmediateUpdateIsRefusedInTheBinaryWalk)
{
    ForkedPeer peer(PeerTest::rawSender({"", rdb(4)}));
    ServerSide side(Com::PortBase::protoMagic);
    Recorder late;
    late.setComHandler(&side.handler);
    side.recorder.onPackage = [&](const Com::NetPackage&) {
        late.registerPortCallback(side.server, true);
        side.handler.immediateUpdate();
    };
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return side.server->isConnected(); }));
    SorvekTest::StderrCapture cap;
    peer.go();
    ASSERT_TRUE(side.updateUntil([&] { return !side.recorder.packages.empty(); }));
    EXPECT_NE(cap.stop().find("ComHandler::immediateUpdate: refused during the dispatch of a binary package"),
              std::string::npos);
    EXPECT_TRUE(late.packages.empty());
    EXPECT_EQ(peer.wait(), 0);
}

TEST(ComHandlerReceiveTest, ImmediateUpdateDuringTheReceiveWalkNeverDeletesAPort)
{
    ForkedPeer peer(PeerTest::rawSender({"", "x"}));
    ServerSide side(Com::PortBase::protoRaw);
    side.recorder.onPackage = [&](const Com::NetPackage&) {
        // Asks for the deletion of the very port whose package is being delivered. The pointer
        // side.server remains usable in the callback because the port is still there, but not
        // after the wait below has seen it disappear.
        side.handler.deletePorts("Peer");
        side.handler.immediateUpdate(); // the port is being read: it stays until the next update
        EXPECT_TRUE(side.handler.portExists("Peer"));
    };
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return side.server->isConnected(); }));
    peer.go();
    ASSERT_TRUE(side.updateUntil([&] { return !side.handler.portExists("Peer"); }));
    EXPECT_EQ(side.recorder.packages.size(), 1u);
    EXPECT_EQ(peer.wait(), 0);
}

/// A datagram transport from a peer handler to the handler under test.
struct DatagramTransport
{
    // Also becomes the last part of the test name, so it must be unique in the table and may
    // contain only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    /// The interface both handlers use; empty: the transport needs the private test
    /// namespace and it is not there.
    std::string (*iface)();
    /// In the peer: the send port "To" towards `port`.
    bool (*makeSender)(Com::ComHandler& peer, const std::string& iface, int port);
    /// In the test: the receive port "From" on `port`.
    bool (*makeReceiver)(Com::ComHandler& handler, const std::string& iface, int port);
};

std::string loopbackIface()
{
    return "lo";
}

// Without a multicast group the result is empty, which makes the test skip itself; a missing
// interface name has the same effect.
std::string multicastIface()
{
    return SorvekTest::testMcastGroup().empty() ? std::string() : SorvekTest::testIface();
}

// The lambdas capture nothing and so convert to the plain function pointers of the struct. The Udp
// entry ignores the interface argument and addresses the loopback directly.
const DatagramTransport kDatagramTransports[] = {
    {"Udp", loopbackIface,
     [](Com::ComHandler& peer, const std::string&, int port) {
         return peer.initUDPSendPort("To", std::string("127.0.0.1"), port);
     },
     [](Com::ComHandler& handler, const std::string&, int port) {
         return handler.initUDPRcvPort("From", 0UL, port);
     }},
    {"Multicast", multicastIface,
     [](Com::ComHandler& peer, const std::string& iface, int port) {
         return peer.createMcastSender("To", iface, SorvekTest::testMcastGroup(), port, true, 1);
     },
     [](Com::ComHandler& handler, const std::string& iface, int port) {
         return handler.createMcastReceiver("From", iface, SorvekTest::testMcastGroup(), port, false);
     }},
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a parameter, so it has
// to stay in the same namespace as the struct.
void PrintTo(const DatagramTransport& transport, std::ostream* os)
{
    *os << transport.name;
}

class ComHandlerDatagramReceiveTest : public ::testing::TestWithParam<DatagramTransport>
{
};

TEST_P(ComHandlerDatagramReceiveTest, TextMessagesArriveFromAPeerHandler)
{
    const DatagramTransport& transport = GetParam();
    const std::string iface = transport.iface();
    if (iface.empty())
        GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE, SORVEK_TEST_MCAST_GROUP)";
    ForkedPeer peer([&transport, iface](int port) {
        Com::ComHandler sender("Sender", nullptr, false, false, iface);
        if (!transport.makeSender(sender, iface, port))
            return 2;
        // Datagrams can get lost, so the greeting is repeated with a new number every 20 ms, for
        // about 2 seconds or until the test signals.
        for (int i = 0; i < 100 && !ForkedPeer::signalled(); ++i) {
            Com::NetMessage msg("Me", "hello(n=" + std::to_string(i) + ")");
            sender.sendViaPort(msg, sender.getSendPort("To", false, false), false);
            usleep(20000);
        }
        return 0;
    });
    ProbeHandler h("Me");
    // Held with address reuse for the whole test: the number stays reserved and
    // the handler's socket (bound last) takes the datagrams sent to it.
    SorvekTest::HeldPort portHeld(SorvekTest::HeldPort::udp, true);
    const int port = portHeld.port();
    ASSERT_TRUE(transport.makeReceiver(h, iface, port));
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage("hello");
    // Started after the receive port exists, so that even the first datagrams have a socket to go
    // to.
    peer.start(port);
    ASSERT_TRUE(waitUntil([&] {
        h.update();
        return !r.messages.empty();
    }));
    // Any of the repeated greetings may be the first to arrive, so the number n in the text is not
    // checked.
    EXPECT_EQ(r.messages[0].getSender(), "Sender");
    EXPECT_EQ(r.messages[0].getCommand(), "hello");
    peer.go();
    EXPECT_EQ(peer.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, ComHandlerDatagramReceiveTest, ::testing::ValuesIn(kDatagramTransports),
                         [](const ::testing::TestParamInfo<DatagramTransport>& info) {
                             return std::string(info.param.name);
                         });

TEST(ComHandlerReceiveTest, OwnBroadcastsOnThePublicPortAreDroppedWhenTheyComeBack)
{
    const std::string iface = SorvekTest::testIface();
    if (iface.empty())
        GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE)";
    // Held with address reuse for the whole test: the number stays reserved and
    // the handler's socket (bound last) takes the datagrams sent to it.
    SorvekTest::HeldPort pubHeld(SorvekTest::HeldPort::udp, true);
    const int pub = pubHeld.port();
    // Set before the handler is built, because the handler is given the public port number in no
    // other way here.
    SorvekTest::EnvGuard env("VADOZA_PUB_PORT", std::to_string(pub).c_str());
    ProbeHandler h("Me", nullptr, false, true, iface);
    h.filterPublicPort(false);
    Recorder r;
    r.setComHandler(&h);
    r.registerMessage(Com::NetMessage::ANYCMD);
    h.update();
    Com::NetMessage toOther("Other", "away()");
    Com::NetMessage toSelf("Me", "home()");
    ASSERT_EQ(h.sendPublic(toOther, false), 1);
    // The message to itself counts as 2 sends where the other counts as 1, yet it must be recorded
    // just once. The extra update after the wait gives a second copy the chance to appear.
    ASSERT_EQ(h.sendPublic(toSelf, false), 2);
    ASSERT_TRUE(waitUntil([&] {
        h.update();
        return !r.messages.empty();
    }));
    h.update();
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].getCommand(), "home");
}

/// A peer that sends the first `sent` bytes of `message`, then either sends the rest
/// when the test says go (exit 0) or finds its connection dropped (exit 7).
std::function<int(int)> holdingPeer(std::string message, size_t sent)
{
    // Other exit codes tell the failures apart: 91 no connection, 93 the first bytes not sent, 94
    // the rest not sent, 96 neither signal nor drop within the time limit.
    return [message, sent](int port) {
        Fd fd = connectLoopback(port);
        if (!fd.valid())
            return 91;
        if (!sendAll(fd.get(), message.substr(0, sent)))
            return 93;
        for (int i = 0; i < 1200; ++i) { // at most a minute
            if (ForkedPeer::signalled()) {
                // A signal for which waitGo(0) reports no go ends the peer without sending the
                // rest.
                if (!ForkedPeer::waitGo(0))
                    return 0;
                if (!sendAll(fd.get(), message.substr(sent)))
                    return 94;
                // Holds the connection open after the last byte, so that the test can read the
                // message before the peer closes.
                ForkedPeer::waitGo(60000);
                return 0;
            }
            // The 50 ms poll is also the pause of the loop: 1200 rounds make 60 seconds. A recv
            // result of 0 means that the handler has closed the connection.
            pollfd p{fd.get(), POLLIN, 0};
            char c;
            if (poll(&p, 1, 50) == 1 && recv(fd.get(), &c, 1, 0) == 0)
                return 7;
        }
        return 96;
    };
}

// Each message is 24576 bytes long, of which a peer sends 20480. Two such parts make 40960, within
// the budget of 49152, and a third would make 61440. Starting each peer after the bytes of the one
// before are counted fixes which connection is dropped.
TEST(ComHandlerReceiveTest,
     BytesHeldOfIncompleteMessagesAreBoundedAcrossAllPortsAndTheConnectionBeyondIsDropped)
{
    // Three peers each hold 20 KiB of a 24 KiB message; the budget of 48 KiB takes two.
    const std::string message = rdb(24 * 1024 - 24);
    const size_t part = 20 * 1024;
    ForkedPeer first(holdingPeer(message, part)), second(holdingPeer(message, part)),
        third(holdingPeer(message, part));
    ServerSide side(Com::PortBase::protoMagic);
    ASSERT_TRUE(side.made);
    side.handler.setMaxHeldBytes(48 * 1024);
    EXPECT_EQ(side.handler.getMaxHeldBytes(), 48u * 1024u);
    SorvekTest::StderrCapture cap;
    first.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return side.handler.heldBytes() >= part; }, 10000));
    second.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return side.handler.heldBytes() >= 2 * part; }, 10000));
    third.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] { return !third.running(); }, 20000));
    EXPECT_EQ(third.wait(), 7);
    // The two within the budget complete their messages.
    first.go();
    second.go();
    ASSERT_TRUE(side.updateUntil([&] { return side.recorder.packages.size() == 2; }, 10000));
    const std::string out = cap.stop();
    EXPECT_NE(out.find("bytes of incomplete messages and the other ports <40960>: beyond the budget of "
                       "<49152> bytes. Dropping the connection."),
              std::string::npos)
        << out;
    // Both messages were delivered and the third connection is gone, so the count must be back at
    // zero; anything left would shrink the budget for later connections.
    EXPECT_EQ(side.handler.heldBytes(), 0u);
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
}

// The first chunk has 1320 parts of 800 characters, 1,056,000 in all, against a bound of
// 1,048,576. It is passed shortly before the end, and the remaining frames start message 7 anew.
// The second chunk is held back until go() and uses number 8, so it cannot mix with those
// leftovers.
TEST(ComHandlerReceiveTest, PartsOfTextMessagesAreBoundedInBytesAndAge)
{
    // More than 1 MiB of one message's parts: the message is given up (the frames
    // after the drop start it again).
    std::string bytes;
    for (int i = 0; i < 1320; ++i)
        bytes += textFrame("S", "Me", std::string(800, 'p'), 7, false);
    ForkedPeer peer(PeerTest::rawSender({bytes, textFrame("S", "Me", std::string(800, 'q'), 8, false) +
                                                    textFrame("S", "Me", "late()", 8, true)}));
    ServerSide side(Com::PortBase::protoVadoza);
    Recorder r;
    r.setComHandler(&side.handler);
    r.registerMessage(Com::NetMessage::ANYCMD);
    SorvekTest::StderrCapture cap;
    peer.start(side.port());
    ASSERT_TRUE(side.updateUntil([&] {
        return cap.text().find("dropping the parts of message 7 from <S>: too many bytes waiting.") !=
                   std::string::npos &&
               side.server->getPushBackSize() == 0;
    }));
    // Several frames follow the drop, yet the count is 1: it counts unfinished messages, not
    // frames.
    EXPECT_EQ(side.handler.bufferedParts(), 1u);

    // A part older than the age bound is dropped.
    side.handler.setMaxPartAge(0.05);
    // Sleeps 100 ms, twice the age bound of 0.05 seconds. No new data arrives in the meantime, so
    // the update has to remove the old parts without being prompted by a frame.
    usleep(100000);
    side.handler.update();
    const std::string reports = cap.stop();
    EXPECT_NE(reports.find("dropping the parts of message 7 from <S>: too old."), std::string::npos);
    EXPECT_EQ(side.handler.bufferedParts(), 0u);
    EXPECT_TRUE(r.messages.empty());
    // Parts within the bounds are joined as before (with the age bound back at a value
    // that a loaded machine cannot pass between two frames).
    side.handler.setMaxPartAge(30.0);
    peer.go();
    ASSERT_TRUE(side.updateUntil([&] { return !r.messages.empty(); })) << reports;
    EXPECT_EQ(r.messages[0].getText(), std::string(800, 'q') + "late()");
    EXPECT_EQ(peer.wait(), 0);
}
