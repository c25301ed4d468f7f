// The tools on a terminal: the replay's pause and step keys and the recorder's progress
// line, each tool run as a process on a pseudo-terminal; and neither off a terminal.

#include "ToolTestSupport.hh"

#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <fstream>
#include <memory>

using namespace ToolTest;

namespace {

/// A tool run as a process whose controlling terminal is a pseudo-terminal: standard
/// input and, with `terminalStderr`, standard error are its slave side; standard
/// output and otherwise standard error go to files.
class TerminalTool
{
public:
    TerminalTool(const std::string& tool, const std::vector<std::string>& args, bool terminalStderr)
    {
        int slave = -1;
        if (openpty(&mMaster, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        ChildIo io;
        io.setup = [slave] {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
        };
        io.in = slave;
        io.err = terminalStderr ? slave : -1;
        mTool = std::make_unique<ToolProcess>(tool, args, io);
        close(slave);
        fcntl(mMaster, F_SETFL, fcntl(mMaster, F_GETFL) | O_NONBLOCK);
    }
    ~TerminalTool()
    {
        mTool.reset();
        if (mMaster >= 0)
            close(mMaster);
    }
    TerminalTool(const TerminalTool&) = delete;
    TerminalTool& operator=(const TerminalTool&) = delete;

    bool started() const { return mTool && mTool->started(); }
    /// Whether the terminal edits lines and echoes, as a shell leaves it.
    bool editsAndEchoes() const
    {
        struct termios t;
        return tcgetattr(mMaster, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    /// Types `key` on the terminal.
    bool type(char key) { return write(mMaster, &key, 1) == 1; }
    /// What the tool wrote to the terminal so far.
    const std::string& screen()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(mMaster, buf, sizeof(buf))) > 0)
            mScreen.append(buf, static_cast<size_t>(n));
        return mScreen;
    }
    std::string err() const { return mTool ? mTool->err() : std::string(); }
    /// Waits until the terminal (or the error file) holds `text`.
    bool waitFor(const std::string& text, bool onScreen, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if ((onScreen ? screen() : err()).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    /// Exit code, or -1 when it did not end within `timeoutMs` (the terminal is read meanwhile).
    int wait(int timeoutMs = 20000)
    {
        if (!mTool)
            return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = -1;
        for (;;) {
            screen();
            status = mTool->wait(0);
            if (status != -1 || std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        screen();
        return status;
    }

private:
    std::unique_ptr<ToolProcess> mTool;
    std::string mScreen;
    int mMaster = -1;
};

/// Records `msgs`, sent `gapMs` apart over TCP, into `file`.
void record(const std::vector<std::vector<uint8_t>>& msgs, const std::string& file, int gapMs)
{
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    ToolProcess rec("sorvek-record", {"-n", std::to_string(msgs.size()),
                                      "tcp:127.0.0.1:" + std::to_string(peer.port()), file});
    ASSERT_TRUE(peer.accept());
    for (const auto& m : msgs) {
        ASSERT_TRUE(peer.send(m));
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    ASSERT_EQ(rec.wait(), 0) << rec.err();
    EXPECT_EQ(rec.err().find('\r'), std::string::npos) << "a progress line went into a file";
}

TEST(TerminalTest, SpacePausesTheReplayAndNSendsOneMessageWhilePaused)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    std::vector<std::vector<uint8_t>> msgs;
    for (unsigned int f = 1; f <= 40; ++f)
        msgs.push_back(rdbFrame(f, 1));
    ASSERT_NO_FATAL_FAILURE(record(msgs, file, 10));
    const size_t size = msgs[0].size(); // every frame has the same size

    PeerServer peer;
    ASSERT_TRUE(peer.open());
    TerminalTool replay("sorvek-replay", {"-q", file, "tcp:127.0.0.1:" + std::to_string(peer.port())}, false);
    ASSERT_TRUE(replay.started());
    ASSERT_TRUE(replay.waitFor("space pauses", false)) << replay.err();
    EXPECT_FALSE(replay.editsAndEchoes()) << "keys would wait for a line";
    ASSERT_TRUE(peer.accept());
    // At least the first message; on a loaded machine more may have come with it.
    std::vector<uint8_t> got = peer.receive(size);
    ASSERT_GE(got.size(), size);
    ASSERT_TRUE(replay.type(' '));
    ASSERT_TRUE(replay.waitFor("paused: space resumes", false)) << replay.err();
    // What was sent before the pause is in the socket; nothing follows it while paused.
    std::vector<uint8_t> more = peer.receive(msgs.size() * size, 300);
    got.insert(got.end(), more.begin(), more.end());
    ASSERT_EQ(got.size() % size, 0u);
    const size_t before = got.size() / size;
    ASSERT_LT(before, msgs.size()) << "the replay ended before the pause";
    // n: exactly one message more, and then the replay stays paused.
    ASSERT_TRUE(replay.type('n'));
    std::vector<uint8_t> step = peer.receive(size);
    EXPECT_EQ(step.size(), size);
    got.insert(got.end(), step.begin(), step.end());
    EXPECT_TRUE(peer.receive(size, 300).empty()) << "a message was sent while paused";
    // Space again: the rest follows and the replay ends.
    ASSERT_TRUE(replay.type(' '));
    std::vector<uint8_t> rest = peer.receive((msgs.size() - before - 1) * size);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(replay.wait(), 0) << replay.err();
    std::vector<uint8_t> all;
    for (const auto& m : msgs)
        all.insert(all.end(), m.begin(), m.end());
    EXPECT_EQ(got, all);
    EXPECT_NE(replay.err().find("resumed"), std::string::npos) << replay.err();
    EXPECT_EQ(replay.screen().find(' '), std::string::npos) << "a key was echoed while the replay read it";
    // The terminal's settings are put back at the end.
    EXPECT_TRUE(replay.editsAndEchoes());
}

TEST(TerminalTest, RecorderShowsProgressOnATerminalOnly)
{
    SorvekTest::TempDir dir;
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    TerminalTool rec("sorvek-record",
                     {"-n", "3", "tcp:127.0.0.1:" + std::to_string(peer.port()), dir.file("r.db")}, true);
    ASSERT_TRUE(rec.started());
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.send(rdbFrame(1, 1)));
    EXPECT_TRUE(rec.waitFor("\rsorvek-record: 1 messages, ", true)) << rec.screen();
    ASSERT_TRUE(peer.send(rdbFrame(2, 1)));
    ASSERT_TRUE(peer.send(rdbFrame(4, 1)));
    EXPECT_EQ(rec.wait(), 0) << rec.screen();
    // The progress line is erased before the summary, which stands on a line of its own.
    EXPECT_NE(rec.screen().find("\r\033[Ksorvek-record: 3 messages ("), std::string::npos) << rec.screen();
    // Off a terminal (standard error into a file) there is no progress line; record()
    // checks the same for its recorder.
    ASSERT_NO_FATAL_FAILURE(record({rdbFrame(1, 1), rdbFrame(2, 1)}, dir.file("q.db"), 0));
}

} // namespace
