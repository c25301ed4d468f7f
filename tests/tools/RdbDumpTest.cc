// sorvek-rdbdump run as a process against a peer of the test: its output is the
// library's dump of the same messages, line for line.

#include "ToolTestSupport.hh"

#include "RDBHandler.hh"
#include "ShdMem.hh"
#include "support/IpcKey.hh"
#include "support/Net.hh"

#include <fstream>
#include <memory>

using namespace ToolTest;

namespace {

// One --format value of the tool together with the two switches libraryDump takes for the same
// output. The csv-header case sets both switches.
struct FormatCase
{
    const char* format;
    bool csv;
    bool header;
};

class RdbDumpFormat : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(RdbDumpFormat, PrintsEveryMessageAsTheLibraryDumpsIt)
{
    const FormatCase fc = GetParam();
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    // The connection stays open while wait() runs, so --count 3 is what ends the tool after the
    // third message.
    ToolProcess tool("sorvek-rdbdump",
                     {"--format", fc.format, "--count", "3", "tcp:127.0.0.1:" + std::to_string(peer.port())});
    ASSERT_TRUE(peer.accept());
    std::string expected;
    std::vector<uint8_t> all;
    for (unsigned int f = 1; f <= 3; ++f) {
        // Frame 1 is plain, frame 2 holds extended object states and frame 3 adds a wheel, so
        // three different layouts pass through each format.
        std::vector<uint8_t> m = rdbFrame(f, 2, f == 2, f == 3);
        expected += libraryDump(m, true, fc.csv, fc.header);
        all.insert(all.end(), m.begin(), m.end());
    }
    // All three in one write: the tool frames them from one stream.
    ASSERT_TRUE(peer.send(all));
    ASSERT_EQ(tool.wait(), 0) << tool.err();
    const std::vector<std::string> want = lines(expected), got = lines(tool.out());
    // If libraryDump gave nothing for a format, an equally empty output of the tool would pass the
    // comparisons below without one line being checked.
    ASSERT_FALSE(want.empty());
    // The loop indexes got by the length of want, so a difference in size has to stop the test
    // here; EXPECT would go on and read past the end.
    ASSERT_EQ(got.size(), want.size()) << tool.out();
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
    // The summary goes to standard error, which keeps standard output comparable with the
    // library's text.
    EXPECT_NE(tool.err().find("3 messages, 3 frames"), std::string::npos) << tool.err();
    if (fc.csv || fc.header) {
        // One line per frame: values, or the column names alone.
        EXPECT_EQ(got.size(), 3u) << tool.out();
        for (const std::string& l : got)
            EXPECT_EQ(l.find("printMessage"), std::string::npos) << l;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RdbDumpFormat,
    ::testing::Values(FormatCase{"readable", false, false}, FormatCase{"csv", true, false},
                      FormatCase{"csv-header", true, true}),
    [](const ::testing::TestParamInfo<FormatCase>& i) {
        // The string becomes part of the test's name, where gtest accepts letters, digits and
        // underscores, so "csv-header" cannot be used as it stands. header is asked first because
        // that case has csv set as well.
        return std::string(i.param.header ? "CsvHeader" : i.param.csv ? "Csv" : "Readable");
    });

TEST(RdbDumpTest, PackageFilterKeepsTheChosenEntriesAndTheFrameDelimiters)
{
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    // -n 1 counts printed messages, not received ones. Frame 1 has no wheel and must not use up
    // the count, or the tool would leave before frame 2 arrives.
    ToolProcess tool("sorvek-rdbdump",
                     {"--pkg", "14", "-n", "1", "tcp:127.0.0.1:" + std::to_string(peer.port())});
    ASSERT_TRUE(peer.accept());
    // A message without wheels is skipped; the one with a wheel is printed without its objects.
    ASSERT_TRUE(peer.send(rdbFrame(1, 2)));
    ASSERT_TRUE(peer.send(rdbFrame(2, 2, false, true)));
    ASSERT_EQ(tool.wait(), 0) << tool.err();

    RDB_MSG_t* msg = nullptr;
    // The expected message is rebuilt from the packages that should survive the filter. Time 0.02
    // and frame number 2 have to equal those of rdbFrame(2, ...), as the two dumps are compared in
    // full.
    Framework::RDBHandler::addPackage(msg, 0.02, 2, RDB_PKG_ID_START_OF_FRAME);
    RDB_WHEEL_BASE_t* w =
        static_cast<RDB_WHEEL_BASE_t*>(Framework::RDBHandler::addPackage(msg, 0.02, 2, RDB_PKG_ID_WHEEL));
    // The fields are set before the next addPackage call: msg can change with that call, and w
    // points into the message as it is now. The values have to match the wheel that rdbFrame
    // makes.
    w->playerId = 7;
    w->rotAngle = 0.5f;
    Framework::RDBHandler::addPackage(msg, 0.02, 2, RDB_PKG_ID_END_OF_FRAME);
    // dataSize does not include the header, so the length of the message is the sum of both sizes.
    std::vector<uint8_t> only(reinterpret_cast<uint8_t*>(msg),
                              reinterpret_cast<uint8_t*>(msg) + msg->hdr.headerSize + msg->hdr.dataSize);
    std::free(msg);
    EXPECT_EQ(tool.out(), libraryDump(only, true, false, false));
}

// A reader has to clear its mask bit in both buffers when it ends, also in the one it did not
// print. A bit left set would make the writer wait for a reader that is gone.
TEST(RdbDumpTest, SharedMemoryReaderReleasesItsBitsWhenItLeaves)
{
    const key_t key = SorvekTest::uniqueIpcKey();
    SorvekTest::ShmKeyGuard guard(key);
    Framework::ShdMem shm(static_cast<unsigned int>(key), 64 * 1024, true);
    ASSERT_NE(shm.getStart(), nullptr);
    Framework::RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(shm.getStart(), 2, shm.getSize()));
    writer.shmHdrUpdate();
    // Both buffers carry the tool's bit 0x4; the tool reads one and leaves.
    std::vector<uint8_t> m1 = rdbFrame(1, 1), m2 = rdbFrame(2, 1);
    int last = -1;
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(m1.data()), 0x4, last, 1.0));
    ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(m2.data()), 0x4, last, 1.0));

    char keyText[32];
    // The mask in the source text has to be the bit the writer set in the two calls above;
    // otherwise the tool would find no message meant for it.
    std::snprintf(keyText, sizeof(keyText), "shm:0x%x:0x4", static_cast<unsigned int>(key));
    ToolProcess tool("sorvek-rdbdump", {"--count", "1", keyText});
    ASSERT_EQ(tool.wait(), 0) << tool.err();
    // m1 was written first, so it is the one the tool has to print.
    EXPECT_EQ(tool.out(), libraryDump(m1, true, false, false));
    // The writer finds both buffers free at once.
    EXPECT_EQ(writer.shmBufferGetFlags(0), 0u);
    EXPECT_EQ(writer.shmBufferGetFlags(1), 0u);
    // With a limit of 0.0 instead of 1.0 there is no time to wait for a reader, so the write
    // succeeds only if a buffer is free already.
    EXPECT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(m1.data()), 0x4, last, 0.0));
}

// Nothing is ever written to this segment, so the tool is still waiting for its first message when
// the signal comes. Either signal has to give a normal end, with exit code 0 and a summary of
// zeros.
TEST(RdbDumpTest, InterruptEndsTheDumpWithItsSummary)
{
    const key_t key = SorvekTest::uniqueIpcKey();
    SorvekTest::ShmKeyGuard guard(key);
    Framework::ShdMem shm(static_cast<unsigned int>(key), 16 * 1024, true);
    ASSERT_NE(shm.getStart(), nullptr);
    Framework::RDBHandler writer;
    ASSERT_TRUE(writer.shmConfigure(shm.getStart(), 2, shm.getSize()));
    char keyText[32];
    // This key is written in decimal and without a mask, a form the tool takes as well as the
    // hexadecimal one with a mask.
    std::snprintf(keyText, sizeof(keyText), "shm:%u", static_cast<unsigned int>(key));
    for (int sig : {SIGINT, SIGTERM}) {
        ToolProcess tool("sorvek-rdbdump", {keyText});
        // A signal sent during start-up could meet its default action and end the process without
        // a summary, so the test waits until the tool says it is reading.
        ASSERT_TRUE(tool.waitForErr("reading shm:"));
        tool.signal(sig);
        EXPECT_EQ(tool.wait(), 0) << tool.err();
        EXPECT_NE(tool.err().find("0 messages, 0 frames"), std::string::npos) << tool.err();
    }
}

// A faulty byte sequence that is sent after one good message; reported is a piece of text that the
// tool's standard error must contain.
struct BadStream
{
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reported;
};

// Returns a copy with the four bytes at off replaced, in the byte order of the host. b is passed
// by value, so one good message can be the base of several cases. The caller keeps off + 4 within
// the size of b.
std::vector<uint8_t> withU32(std::vector<uint8_t> b, size_t off, uint32_t v)
{
    std::memcpy(b.data() + off, &v, 4);
    return b;
}

TEST(RdbDumpTest, MalformedStreamsAreReportedWithExitCodeThree)
{
    std::vector<uint8_t> good = rdbFrame(1, 1);
    // The header is whole and promises five bytes more than follow, so nothing in the bytes
    // themselves is wrong; the fault shows when the stream ends.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() - 5));
    // Offset 4 holds the RDB header size, and 8 is less than the 24 bytes a header takes. Offset 8
    // holds the data size, here almost 4 GiB, which has to be refused from the header instead of
    // being waited for. Offset 132 holds the text size of an SCP message, the last four bytes of
    // its 136-byte header.
    const BadStream cases[] = {
        {"garbage", std::vector<uint8_t>(64, 0x41), "neither RDB"},
        {"small header", withU32(good, 4, 8), "below 24"},
        {"huge size", withU32(good, 8, 0xfffffff0u), "more than the limit"},
        {"scp without text", withU32(scpMessage("a", "b", "<x/>"), 132, 0), "SCP text size 0"},
        {"ends inside a message", cut, "ended inside a message"},
    };
    for (const BadStream& bc : cases) {
        SCOPED_TRACE(bc.name);
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        ToolProcess tool("sorvek-rdbdump", {"tcp:127.0.0.1:" + std::to_string(peer.port())});
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(peer.send(good));
        ASSERT_TRUE(peer.send(bc.bytes));
        // Flushing first lets the tool receive all the bytes before the end of the stream. The cut
        // message depends on the disconnect, since until then the missing bytes could still
        // arrive.
        peer.tcp().flush();
        peer.tcp().disconnect();
        EXPECT_EQ(tool.wait(), 3) << tool.err();
        EXPECT_NE(tool.err().find(bc.reported), std::string::npos) << tool.err();
        // The good message before the fault was printed.
        EXPECT_EQ(tool.out(), libraryDump(good, true, false, false));
    }
}

TEST(RdbDumpTest, TruncatedDatagramIsSkippedAndCounted)
{
    ToolProcess tool("sorvek-rdbdump", {"--count", "1", "udp:127.0.0.1:0"});
    const int port = tool.announcedPort("receiving on udp:");
    ASSERT_GT(port, 0) << tool.err();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<uint8_t> good = rdbFrame(4, 2);
    // Thirty bytes cover the 24-byte header but not the entries it announces. A datagram carries
    // its own boundary, so the tool can drop this one and go on with the next, which a broken TCP
    // stream would not allow.
    sendto(fd, good.data(), 30, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    sendto(fd, good.data(), good.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    close(fd);
    // The good datagram alone satisfies --count 1 and the dump is complete, yet the exit code is 3
    // because a malformed message was seen on the way.
    EXPECT_EQ(tool.wait(), 3) << tool.err();
    EXPECT_NE(tool.err().find("is truncated"), std::string::npos) << tool.err();
    EXPECT_EQ(tool.out(), libraryDump(good, true, false, false));
}

TEST(RdbDumpTest, WrongArgumentsExitWithTwoAndSayWhatToDo)
{
    // Each list holds one mistake: no source, an IPv6 address, a port above 65535, key 0, the mask
    // 0x1, an address outside the multicast range, an unknown format, a count of 0, a package list
    // with a letter in it, and an unknown kind of source.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"tcp:[::1]:4711"},
        {"tcp:127.0.0.1:70000"},
        {"shm:0"},
        {"shm:5:0x1"},
        {"mcast:10.0.0.1:5000"},
        {"--format", "xml", "udp:0"},
        {"--count", "0", "udp:0"},
        {"--pkg", "9,x", "udp:0"},
        {"ftp:1"},
    };
    for (const auto& args : cases) {
        ToolProcess tool("sorvek-rdbdump", args);
        // The first case has no arguments, and back() on an empty vector is undefined, hence the
        // test for empty() in the message.
        EXPECT_EQ(tool.wait(), 2) << (args.empty() ? "" : args.back()) << tool.err();
        EXPECT_FALSE(tool.err().empty());
    }
    ToolProcess help("sorvek-rdbdump", {"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.out().find("Exit codes"), std::string::npos);
}

TEST(RdbDumpTest, MissingSourcesExitWithOne)
{
    // No segment is ever made for this key. The argument is well formed but its source is absent,
    // which gives exit code 1 and not the 2 of a wrong argument.
    const key_t key = SorvekTest::uniqueIpcKey();
    char keyText[32];
    std::snprintf(keyText, sizeof(keyText), "shm:%u", static_cast<unsigned int>(key));
    ToolProcess shm("sorvek-rdbdump", {keyText});
    EXPECT_EQ(shm.wait(), 1);
    EXPECT_NE(shm.err().find("start the writer first"), std::string::npos) << shm.err();
}

/// Sends datagrams to 127.0.0.1:`port`.
void sendDatagrams(int port, const std::vector<std::vector<uint8_t>>& msgs)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // One sendto per message makes one datagram per message, so the receiver needs no framing
    // across datagrams.
    for (const auto& m : msgs)
        sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    close(fd);
}

TEST(RdbDumpTest, FramesMissingFromTheFrameNumbersAreCountedInGaps)
{
    // Frames 3, 4, 7 and 8 are missing; frame 9 comes in two messages, and a number
    // below the last (a restarted simulation) is not a gap.
    std::vector<std::vector<uint8_t>> msgs;
    // From 2 to 5 two frames are missing and from 6 to 9 another two, which makes the 4 frames in
    // 2 gaps expected below.
    for (unsigned int f : {1u, 2u, 5u, 6u, 9u, 9u, 1u, 2u})
        msgs.push_back(rdbFrame(f, 1));
    for (const bool udp : {false, true}) {
        SCOPED_TRACE(udp ? "udp" : "tcp");
        std::unique_ptr<ToolProcess> tool;
        if (udp) {
            tool.reset(
                new ToolProcess("sorvek-rdbdump", {"-n", std::to_string(msgs.size()), "udp:127.0.0.1:0"}));
            const int port = tool->announcedPort("receiving on udp:");
            ASSERT_GT(port, 0) << tool->err();
            sendDatagrams(port, msgs);
        } else {
            PeerServer peer;
            ASSERT_TRUE(peer.open());
            tool.reset(new ToolProcess("sorvek-rdbdump", {"-n", std::to_string(msgs.size()),
                                                          "tcp:127.0.0.1:" + std::to_string(peer.port())}));
            ASSERT_TRUE(peer.accept());
            for (const auto& m : msgs)
                ASSERT_TRUE(peer.send(m));
            // The peer ends with this block, so the tool has to be finished before the closing
            // brace.
            ASSERT_EQ(tool->wait(), 0) << tool->err();
        }
        ASSERT_EQ(tool->wait(), 0) << tool->err();
        // The leading comma keeps a count such as 14 from matching, and the line break ties the
        // text to the end of the summary.
        EXPECT_NE(tool->err().find(", 4 frames missing in 2 gaps\n"), std::string::npos) << tool->err();
    }
}

TEST(RdbDumpTest, DatagramSourceSaysWhenTheKernelGrantsASmallerReceiveBuffer)
{
    long limit = -1;
    // Linux caps the receive buffer a process may ask for at this value, so it depends on the
    // machine whether the request is met. The test reads the limit and then expects either the
    // report or its absence.
    std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
    ASSERT_GT(limit, 0) << "net.core.rmem_max cannot be read";
    const long asked = 8 * 1024 * 1024;
    ToolProcess tool("sorvek-rdbdump", {"udp:127.0.0.1:0"});
    ASSERT_GT(tool.announcedPort("receiving on udp:"), 0) << tool.err();
    tool.signal(SIGINT);
    ASSERT_EQ(tool.wait(), 0) << tool.err();
    const std::string said = "asked for a receive buffer of " + std::to_string(asked) + " bytes";
    if (limit < asked) {
        EXPECT_NE(tool.err().find(said + " on udp:"), std::string::npos) << tool.err();
        // The report has to give the limit itself, although getsockopt on Linux returns twice the
        // size that was set.
        EXPECT_NE(tool.err().find("the kernel granted " + std::to_string(limit) + ":"), std::string::npos)
            << tool.err();
    } else {
        EXPECT_EQ(tool.err().find(said), std::string::npos) << tool.err();
    }
}

/// A TCP client of the test, as a plain socket.
class RawClient
{
public:
    // Connects at once; connected() tells whether that worked and has to be asked before send().
    // The object owns the socket, and its destructor is how the test makes the client leave.
    explicit RawClient(int port) : mFd(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mConnected = connect(mFd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
    }
    ~RawClient() { close(mFd); }
    bool connected() const { return mConnected; }
    bool send(const std::vector<uint8_t>& b)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into a failed call instead of a
        // SIGPIPE that would end the test process. A partial write counts as a failure too.
        return ::send(mFd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
    }
    int fd() const { return mFd; }

private:
    int mFd;
    bool mConnected = false;
};

TEST(RdbDumpTest, TcpServerClientThatStopsInsideAMessageIsReportedWithExitCodeThree)
{
    const std::vector<uint8_t> good = rdbFrame(1, 1), next = rdbFrame(2, 1);
    // The cuts lie on either side of the end of the header: with 10 bytes the tool does not know
    // the sizes yet, with all but five it knows them and waits for the rest.
    const struct
    {
        const char* name;
        size_t keep; // bytes of the next message the client sends before it leaves
    } cases[] = {{"inside the header", 10}, {"inside the entries", next.size() - 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolProcess tool("sorvek-rdbdump", {"tcp-server:127.0.0.1:0"});
        const int port = tool.announcedPort("listening on tcp port ");
        ASSERT_GT(port, 0) << tool.err();
        {
            RawClient client(port);
            ASSERT_TRUE(client.connected());
            ASSERT_TRUE(client.send(good));
            ASSERT_TRUE(
                client.send(std::vector<uint8_t>(next.begin(), next.begin() + static_cast<long>(c.keep))));
        }
        // The tool goes on listening after a client has left and does not end by itself, so the
        // test waits for this report before it interrupts the tool.
        ASSERT_TRUE(
            tool.waitForErr("ended inside a message (" + std::to_string(c.keep) + " bytes left over)"))
            << tool.err();
        tool.signal(SIGINT);
        EXPECT_EQ(tool.wait(), 3) << tool.err();
        EXPECT_NE(tool.err().find("1 malformed"), std::string::npos) << tool.err();
        EXPECT_EQ(tool.out(), libraryDump(good, true, false, false));
    }
}

TEST(RdbDumpTest, PeerThatClosesAfterWholeMessagesIsANormalEndInOnePlainLine)
{
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    ToolProcess tool("sorvek-rdbdump", {"tcp:127.0.0.1:" + std::to_string(peer.port())});
    ASSERT_TRUE(peer.accept());
    const std::vector<uint8_t> a = rdbFrame(1, 1), b = rdbFrame(2, 1);
    ASSERT_TRUE(peer.send(a));
    ASSERT_TRUE(peer.send(b));
    peer.tcp().flush();
    peer.tcp().disconnect();
    ASSERT_EQ(tool.wait(), 0) << tool.err();
    EXPECT_EQ(tool.out(), libraryDump(a, true, false, false) + libraryDump(b, true, false, false));
    const std::vector<std::string> got = lines(tool.err());
    // Two lines are the whole of standard error; a warning about the closed connection would be a
    // third. The check also guards the two accesses below.
    ASSERT_EQ(got.size(), 2u) << tool.err();
    EXPECT_EQ(got[0],
              "sorvek-rdbdump: tcp:127.0.0.1:" + std::to_string(peer.port()) + " closed the connection");
    // rfind from position 0 matches only at the start of the line, which leaves the elapsed time
    // after it out of the comparison.
    EXPECT_EQ(got[1].rfind("sorvek-rdbdump: 2 messages, 2 frames in ", 0), 0u) << got[1];
}

TEST(RdbDumpTest, ReportsCarryNoColourEscapesWhenStandardErrorIsAFile)
{
    // A peer that resets its connection: the port reports the lost socket.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(local);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // The port was left at 0 for bind, so the kernel chose one; getsockname writes it back into
    // local in network byte order.
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len), 0);
    ToolProcess tool("sorvek-rdbdump", {"tcp:127.0.0.1:" + std::to_string(ntohs(local.sin_port))});
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const std::vector<uint8_t> a = rdbFrame(1, 1);
    ASSERT_EQ(send(peer, a.data(), a.size(), MSG_NOSIGNAL), ssize_t(a.size()));
    // Wait until the tool has read the frame, then reset.
    for (int i = 0; i < 5000 && tool.out().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The wait gives up after 5000 rounds of 2 ms, about 10 s. A reset can discard data the
    // receiver has not read yet, so it must not be sent before the frame was printed.
    ASSERT_FALSE(tool.out().empty());
    // Lingering with a time of 0 makes close() reset the connection instead of ending it in the
    // normal way, so the tool sees an error and not an end of stream.
    const linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(peer);
    close(listener);
    ASSERT_EQ(tool.wait(), 0) << tool.err();
    EXPECT_NE(tool.err().find("WARN"), std::string::npos) << tool.err();
    // 0x1b is the escape character that begins a terminal colour sequence.
    EXPECT_EQ(tool.err().find('\x1b'), std::string::npos) << tool.err();
}

TEST(RdbDumpTest, RateLinesGiveFramesBytesIntervalsAndFramesMissing)
{
    for (const char* name : {"sorvek-rdbdump", "sorvek-record"}) {
        SCOPED_TRACE(name);
        SorvekTest::TempDir dir;
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        std::vector<std::string> args{"--rate", "-q", "tcp:127.0.0.1:" + std::to_string(peer.port())};
        if (std::string(name) == "sorvek-record")
            args.push_back(dir.file("rec.db"));
        ToolProcess tool(name, args);
        ASSERT_TRUE(peer.accept());
        // Frames 1 to 5 and then from 8 on: two frames missing in the first second.
        unsigned int frame = 1;
        for (int sent = 0; sent < 400 && !tool.waitForErr("interval min", 20); ++sent) {
            ASSERT_TRUE(peer.send(rdbFrame(frame, 1)));
            // Frame 5 is followed by 8 and from there the numbers go up by one, so 6 and 7 stay
            // the only ones missing however long the loop runs.
            frame = frame == 5 ? 8 : frame + 1;
        }
        tool.signal(SIGINT);
        ASSERT_EQ(tool.wait(), 0) << tool.err();
        const std::string err = tool.err();
        const size_t at = err.find(std::string(name) + ": ");
        ASSERT_NE(at, std::string::npos) << err;
        double fps = -1, mbps = -1, lo = -1, mean = -1, hi = -1;
        unsigned long long missing = 99;
        // sscanf returns 6 only if the text between the numbers matches as well. The start values
        // of -1 and 99 cannot pass for results in the checks below.
        ASSERT_EQ(std::sscanf(
                      err.c_str() + at + std::strlen(name) + 2,
                      "%lf frames/s, %lf MB/s, interval min %lf / mean %lf / max %lf ms, %llu frames missing",
                      &fps, &mbps, &lo, &mean, &hi, &missing),
                  6)
            << err;
        EXPECT_GT(fps, 0.0);
        EXPECT_GT(mbps, 0.0);
        EXPECT_LE(lo, mean);
        EXPECT_LE(mean, hi);
        EXPECT_EQ(missing, 2u) << err;
    }
}

TEST(RdbDumpTest, WaitLetsASourceAppearLater)
{
    // A TCP server that starts after the tool.
    {
        SorvekTest::HeldPort held(SorvekTest::HeldPort::tcp, true);
        ASSERT_TRUE(held.valid());
        ToolProcess tool("sorvek-rdbdump",
                         {"--wait", "30", "-n", "1", "tcp:127.0.0.1:" + std::to_string(held.port())});
        // The server may open only after the tool has said that it is waiting; otherwise the first
        // attempt could succeed and --wait would not be tested.
        ASSERT_TRUE(tool.waitForErr("waiting up to 30.0 s for tcp:127.0.0.1:")) << tool.err();
        Com::PortTCPServer server(std::string("127.0.0.1"), held.port(), true, false, 1);
        ASSERT_TRUE(server.open(0));
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A message written before the client is there would have no receiver. The 20 s stay below
        // the 30 s for which the tool keeps trying.
        while (!server.checkForClient() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::vector<uint8_t> m = rdbFrame(3, 1);
        ASSERT_TRUE(server.write(const_cast<uint8_t*>(m.data()), m.size(), -1));
        ASSERT_EQ(tool.wait(), 0) << tool.err();
        EXPECT_EQ(tool.out(), libraryDump(m, true, false, false));
    }
    // A segment that is made after the tool started.
    {
        const key_t key = SorvekTest::uniqueIpcKey();
        SorvekTest::ShmKeyGuard guard(key);
        char keyText[32];
        std::snprintf(keyText, sizeof(keyText), "shm:0x%x", static_cast<unsigned int>(key));
        ToolProcess tool("sorvek-rdbdump", {"--wait", "30", "-n", "1", keyText});
        ASSERT_TRUE(tool.waitForErr("waiting up to 30.0 s for shm:")) << tool.err();
        // The tool may find the segment before the lines below have laid it out, so it has to cope
        // with one that has no valid header yet.
        Framework::ShdMem shm(static_cast<unsigned int>(key), 64 * 1024, true);
        ASSERT_NE(shm.getStart(), nullptr);
        Framework::RDBHandler writer;
        ASSERT_TRUE(writer.shmConfigure(shm.getStart(), 2, shm.getSize()));
        writer.shmHdrUpdate();
        std::vector<uint8_t> m = rdbFrame(4, 1);
        int last = -1;
        // The tool's argument names no mask, and a message marked 0x2 still has to reach it.
        ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(m.data()), 0x2, last, 1.0));
        ASSERT_EQ(tool.wait(), 0) << tool.err();
        EXPECT_EQ(tool.out(), libraryDump(m, true, false, false));
    }
}

TEST(RdbDumpTest, HostNamesAreResolvedAndIpv6AddressesAreRefusedSayingWhatIsAccepted)
{
    const std::vector<uint8_t> frame = rdbFrame(3, 2);
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    ToolProcess tcp("sorvek-rdbdump", {"-n", "1", "tcp:localhost:" + std::to_string(peer.port())});
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.send(frame));
    EXPECT_EQ(tcp.wait(), 0) << tcp.err();
    EXPECT_EQ(tcp.out(), libraryDump(frame, true, false, false));

    ToolProcess udp("sorvek-rdbdump", {"-n", "1", "udp:localhost:0"});
    const int port = udp.announcedPort("receiving on udp:");
    ASSERT_GT(port, 0) << udp.err();
    sendDatagrams(port, {frame});
    EXPECT_EQ(udp.wait(), 0) << udp.err();
    EXPECT_EQ(udp.out(), libraryDump(frame, true, false, false));

    // Both the bracketed and the bare form are tried: "tcp:::1:4711" is the kind tcp, the address
    // ::1 and the port 4711. The colons of the address must not lead to a misleading complaint
    // about the port.
    for (const char* v6 :
         {"tcp:[::1]:4711", "tcp:::1:4711", "udp:[::1]:0", "tcp-server:::1:0", "mcast:[ff02::1]:5000"}) {
        ToolProcess tool("sorvek-rdbdump", {v6});
        EXPECT_EQ(tool.wait(), 2) << v6;
        EXPECT_NE(tool.err().find("names an IPv6 address; give a dotted IPv4 address or a host name"),
                  std::string::npos)
            << tool.err();
        EXPECT_NE(tool.err().find("127.0.0.1 or localhost"), std::string::npos) << tool.err();
    }
}

} // namespace
