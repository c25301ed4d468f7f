#pragma once
// Helpers of the tool tests: a tool run as a real process with its output in files,
// RDB and SCP messages as a peer sends them, and the library's dump of a message.

#include "PortTCPServer.hh"
#include "RDBHandler.hh"
#include "ScpParser.hh"
#include "support/ChildProcess.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ToolTest {

// An absolute path is used as it is; any other name is looked up in SORVEK_TOOLS_DIR, which the
// build has to define.
inline std::string toolPath(const std::string& name)
{
    return name[0] == '/' ? name : std::string(SORVEK_TOOLS_DIR) + "/" + name;
}

/// What a tool's process gets besides its output files: `setup` runs in the child
/// before it starts the tool (e.g. to take a controlling terminal); `in` and `err`, when
/// not -1, become its standard input and its standard error instead of the error file.
struct ChildIo
{
    std::function<void()> setup;
    int in = -1;
    int err = -1;
};

/// One tool started as a process; its standard output and error go to files.
class ToolProcess
{
public:
    ToolProcess(const std::string& tool, const std::vector<std::string>& args, const ChildIo& io = ChildIo())
        : mOut(mDir.file("out")), mErr(mDir.file("err"))
    {
        std::vector<std::string> all{toolPath(tool)};
        all.insert(all.end(), args.begin(), args.end());
        std::fflush(nullptr);
        mPid = fork();
        if (mPid == 0) {
            if (io.setup)
                io.setup();
            int out = open(mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = io.err >= 0 ? io.err : open(mErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (io.in >= 0)
                dup2(io.in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ToolProcess()
    {
        if (mPid > 0 && !mReaped) {
            ::kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    /// Exit code, 128 + signal, or -1 when it did not end within `timeoutMs`.
    int wait(int timeoutMs = 20000)
    {
        if (mReaped)
            return mStatus;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int ws = 0;
            if (waitpid(mPid, &ws, WNOHANG) == mPid) {
                mReaped = true;
                mStatus = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
                return mStatus;
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void signal(int sig) { ::kill(mPid, sig); }
    bool started() const { return mPid > 0; }
    std::string out() const { return SorvekTest::TempDir::readFile(mOut); }
    std::string err() const { return SorvekTest::TempDir::readFile(mErr); }
    /// Waits until the standard error holds `text`; false after `timeoutMs` or when the tool ended.
    bool waitForErr(const std::string& text, int timeoutMs = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (err().find(text) != std::string::npos)
                return true;
            int ws = 0;
            if (!mReaped && waitpid(mPid, &ws, WNOHANG) == mPid) {
                mReaped = true;
                mStatus = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
                return err().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    /// The port number the tool printed after "listening on tcp port " or "receiving on udp:"; -1 if none.
    int announcedPort(const std::string& marker, int timeoutMs = 10000)
    {
        if (!waitForErr(marker, timeoutMs))
            return -1;
        std::string e = err();
        return std::atoi(e.c_str() + e.find(marker) + marker.size());
    }

private:
    // Declared before the two paths, because their initializers call mDir.file().
    SorvekTest::TempDir mDir;
    std::string mOut, mErr;
    int mPid = -1;
    // Set once waitpid has returned the status. From then on the system may give the pid to
    // another process, so it must not be waited for or killed again.
    bool mReaped = false;
    int mStatus = -1;
};

/// One frame: start of frame, `objects` object states (extended when asked), end of frame.
inline std::vector<uint8_t> rdbFrame(unsigned int frame, unsigned int objects, bool extended = false,
                                     bool withWheel = false)
{
    // Starts as null; the addPackage calls create the message and extend it through this pointer.
    RDB_MSG_t* msg = nullptr;
    const double t = frame * 0.01;
    Framework::RDBHandler::addPackage(msg, t, frame, RDB_PKG_ID_START_OF_FRAME);
    // The elements are filled before the next addPackage call, since that call may put the message
    // elsewhere and leave `states` dangling.
    RDB_OBJECT_STATE_t* states = static_cast<RDB_OBJECT_STATE_t*>(
        Framework::RDBHandler::addPackage(msg, t, frame, RDB_PKG_ID_OBJECT_STATE, objects, extended));
    // The distance between two elements depends on `extended`, so plain indexing with the base
    // type's pointer would land in the wrong place for extended states.
    const size_t elem = Framework::RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE, extended);
    for (unsigned int i = 0; i < objects; ++i) {
        // Built apart and zeroed, so fields not set here are 0. In frame 3 the object with i = 1
        // gets id 101, name "car1", x = 1.5 + 3 = 4.5 and y = -2.25.
        RDB_OBJECT_STATE_BASE_t base;
        std::memset(&base, 0, sizeof(base));
        base.id = 100 + i;
        base.category = RDB_OBJECT_CATEGORY_PLAYER;
        base.type = RDB_OBJECT_TYPE_PLAYER_CAR;
        std::snprintf(base.name, sizeof(base.name), "car%u", i);
        base.pos.x = 1.5 * i + frame;
        base.pos.y = -2.25 * i;
        base.geo.dimX = 4.5;
        // Only the base part at the front of each element is written.
        std::memcpy(reinterpret_cast<uint8_t*>(states) + i * elem, &base, sizeof(base));
    }
    if (withWheel) {
        RDB_WHEEL_BASE_t* w = static_cast<RDB_WHEEL_BASE_t*>(
            Framework::RDBHandler::addPackage(msg, t, frame, RDB_PKG_ID_WHEEL));
        w->playerId = 7;
        w->rotAngle = 0.5f;
    }
    Framework::RDBHandler::addPackage(msg, t, frame, RDB_PKG_ID_END_OF_FRAME);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(msg);
    // The header's two sizes together give the length of the whole message, which is copied before
    // the block is freed.
    std::vector<uint8_t> bytes(p, p + msg->hdr.headerSize + msg->hdr.dataSize);
    std::free(msg);
    return bytes;
}

// Builds the message with the library's own parser. The block it returns belongs to the caller and
// is freed here after the copy.
inline std::vector<uint8_t> scpMessage(const std::string& sender, const std::string& receiver,
                                       const std::string& text)
{
    Framework::ScpParser parser("test", nullptr);
    size_t size = 0;
    void* block = parser.text2msg(sender, receiver, text, size);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    std::free(block);
    return bytes;
}

/// What the library's printMessage writes for the message (run in a child, whose
/// standard error is collected).
inline std::string libraryDump(const std::vector<uint8_t>& bytes, bool details, bool csv, bool header)
{
    SorvekTest::ChildResult r = SorvekTest::runInChild([&] {
        // Words instead of bytes give the message 4-byte alignment for the cast below. The size is
        // rounded up, so 201 bytes take 51 words.
        std::vector<uint32_t> aligned((bytes.size() + 3) / 4);
        std::memcpy(aligned.data(), bytes.data(), bytes.size());
        Framework::RDBHandler::printMessage(reinterpret_cast<RDB_MSG_t*>(aligned.data()), details, false, csv,
                                            header);
        return 0;
    });
    return r.err;
}

// Splits at line ends. A final newline adds no empty entry, an empty line in the middle is kept,
// and empty text gives an empty vector.
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

/// A listening test peer on 127.0.0.1 with an ephemeral port.
class PeerServer
{
public:
    // Port 0 lets the system choose a free port, so tests do not collide. The result of opening is
    // kept for open(), which a test checks before it uses port().
    PeerServer() : mPort(std::string("127.0.0.1"), 0, true, false, 4)
    {
        mPort.setTimeout(5000);
        mOpen = mPort.open(0);
    }
    bool open() const { return mOpen; }
    int port() const { return mPort.getId(); }
    /// Waits at most `timeoutMs` for a client.
    bool accept(int timeoutMs = 10000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (mPort.checkForClient())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool send(const std::vector<uint8_t>& bytes)
    {
        // write() takes a non-const pointer, hence the cast.
        return mPort.write(const_cast<uint8_t*>(bytes.data()), bytes.size(), -1);
    }
    /// Reads what arrives until `size` bytes are there or `timeoutMs` passed.
    std::vector<uint8_t> receive(size_t size, int timeoutMs = 10000)
    {
        std::vector<uint8_t> got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < size && std::chrono::steady_clock::now() < end) {
            void* block = nullptr;
            if (mPort.read(block)) {
                const uint8_t* p = static_cast<uint8_t*>(block);
                // The whole block is appended, so the result can be longer than `size`. On a
                // timeout it is shorter, and callers have to check the length.
                got.insert(got.end(), p, p + mPort.getTransmitSize());
                std::free(block);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return got;
    }
    Com::PortTCPServer& tcp() { return mPort; }

private:
    Com::PortTCPServer mPort;
    bool mOpen = false;
};

} // namespace ToolTest
