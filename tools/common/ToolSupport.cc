/*
 * Turns endpoint texts such as tcp:, udp: and shm: into objects that receive or send whole RDB and
 * SCP messages. parseEndpoint fills an Endpoint, Source::make or Target::make picks the class for
 * its kind, and the caller then runs open, poll or send, and close. Receivers find message borders
 * with checkFrame, the TCP ones through a StreamFramer per connection, and pass on views into a
 * buffer they still own, so a callback has to copy what it wants to keep. The stop flag, set by a
 * signal or requestStop, ends the loops that wait for a client or for free shared memory.
 */
#include "ToolSupport.hh"

#include "PortMultiCastReceive.hh"
#include "PortMultiCastSend.hh"
#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include "PortUDPReceive.hh"
#include "PortUDPSend.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"
#include "qzRDBIcd.h"
#include "scpIcd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace SorvekTools {

namespace {

volatile std::sig_atomic_t gStop = 0; // the one flag a signal handler may set

void onStopSignal(int)
{
    gStop = 1;
}

// Copies the bytes because a field in a receive buffer may sit at an unaligned address. The value
// is taken in the byte order of the machine, as in readU32 and writeU32.
uint16_t readU16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

uint32_t readU32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

void writeU32(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, sizeof(v));
}

bool isDottedIpv4(const std::string& text)
{
    in_addr a;
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Lets 0 through, which a server or UDP receiver uses to get a free port; callers that need a real
// port test for 0 themselves. port is left alone on failure.
bool parsePort(const std::string& text, int& port)
{
    unsigned long long v = 0;
    if (!parseUnsigned(text, v) || v > 65535)
        return false;
    port = static_cast<int>(v);
    return true;
}

/// Waits at most `timeoutMs` for one of `fds` to become readable (no descriptors: sleeps).
void waitReadable(const std::vector<int>& fds, int timeoutMs)
{
    // Negative descriptors are left out. The result of poll is not needed, because callers try to
    // read from their ports anyway, and a signal cuts the wait short.
    std::vector<pollfd> p;
    for (int fd : fds)
        if (fd >= 0)
            p.push_back(pollfd{fd, POLLIN, 0});
    ::poll(p.empty() ? nullptr : p.data(), p.size(), timeoutMs);
}

std::string ipPort(const std::string& address, int port)
{
    return address + ":" + std::to_string(port);
}

// ---- sources ----

/// Hands every complete message of a stream on; false when the stream cannot be framed.
bool drainStream(StreamFramer& framer, const std::string& tool, const std::string& name,
                 const Source::Callback& cb, double recvTime)
{
    // view points into the framer's buffer, which stays put during this loop because nothing is
    // appended until the block has been drained.
    MessageView view;
    std::string why;
    for (;;) {
        FrameResult r = framer.next(view, why);
        if (r == FrameResult::needMore)
            return true;
        if (r == FrameResult::malformed) {
            std::fprintf(stderr, "%s: stream from %s is malformed (%s); dropping the connection\n",
                         tool.c_str(), name.c_str(), why.c_str());
            std::fflush(stderr);
            return false;
        }
        Received rec;
        rec.msg = view;
        rec.recvTime = recvTime;
        rec.source = name;
        cb(rec);
    }
}

/// Reads what a TCP port has; false when the stream turned out malformed.
bool readTcpPort(Com::PortBase& port, StreamFramer& framer, const std::string& tool, const std::string& name,
                 const Source::Callback& cb)
{
    void* block = nullptr;
    // Each block is freed here, after the framer has taken its copy. Messages completed by one
    // block share one receive time, and a block may complete none at all.
    while (port.read(block)) {
        const int n = port.getTransmitSize();
        if (n > 0)
            framer.append(block, static_cast<size_t>(n));
        std::free(block);
        block = nullptr;
        if (!drainStream(framer, tool, name, cb, wallTime()))
            return false;
    }
    return true;
}

class TcpClientSource : public Source
{
public:
    TcpClientSource(const Endpoint& ep, const std::string& tool)
        : mEp(ep), mTool(tool), mPort(ep.address, ep.port, false, false),
          mName("tcp:" + ipPort(ep.address, ep.port))
    {
    }
    bool open() override
    {
        if (!mPort.open()) {
            std::fprintf(stderr,
                         "%s: cannot connect to %s: start the module that serves it, or check the address\n",
                         mTool.c_str(), ipPort(mEp.address, mEp.port).c_str());
            return false;
        }
        return true;
    }
    // False tells the caller that this source has ended. Data is read before the connection is
    // checked again, so messages that arrived just ahead of the peer's close are still delivered.
    bool poll(int timeoutMs, const Callback& cb) override
    {
        if (!mPort.isConnected())
            return false;
        waitReadable({mPort.getDescriptor()}, timeoutMs);
        if (!readTcpPort(mPort, mFramer, mTool, mName, cb)) {
            ++mMalformed;
            mPort.close();
            return false;
        }
        if (!mPort.isConnected()) {
            std::fprintf(stderr, "%s: %s closed the connection\n", mTool.c_str(), mName.c_str());
            // Bytes that remain after the peer has closed can never become a whole message, so the
            // cut-off message counts as malformed.
            if (mFramer.pending() > 0) {
                std::fprintf(stderr, "%s: the stream ended inside a message (%zu bytes left over)\n",
                             mTool.c_str(), mFramer.pending());
                ++mMalformed;
            }
            return false;
        }
        return true;
    }
    void close() override { mPort.close(); }

private:
    Endpoint mEp;
    std::string mTool;
    Com::PortTCPClient mPort;
    StreamFramer mFramer;
    std::string mName;
};

// Serves several clients at once: one through mServer itself, the others through clones taken from
// it. Each has its own framer, because mixing the bytes of two streams would destroy the message
// borders. All share one source name, so a recording does not tell them apart.
class TcpServerSource : public Source
{
public:
    TcpServerSource(const Endpoint& ep, const std::string& tool)
        : mEp(ep), mTool(tool),
          mServer(ep.address.empty() ? "0.0.0.0" : ep.address, ep.port, false, false, 16)
    {
    }
    bool open() override
    {
        if (!mServer.open(0)) {
            std::fprintf(stderr, "%s: cannot listen on TCP port %d: choose a free port (0 picks one)\n",
                         mTool.c_str(), mEp.port);
            return false;
        }
        std::fprintf(stderr, "%s: listening on tcp port %d\n", mTool.c_str(), mServer.getId());
        std::fflush(stderr);
        return true;
    }
    // Always returns true: a lost or malformed client is dropped on its own and the source goes on
    // waiting for others.
    bool poll(int timeoutMs, const Callback& cb) override
    {
        mServer.checkForClient();
        while (mServer.mustClone()) {
            Com::PortBase* clone = mServer.getClone();
            if (!clone)
                break;
            mClones.emplace_back(clone, StreamFramer());
        }
        std::vector<int> fds;
        if (mServer.isConnected())
            fds.push_back(mServer.getDescriptor());
        for (auto& c : mClones)
            fds.push_back(c.first->getDescriptor());
        // Without a client there is nothing to poll on and the call just sleeps, so it is cut to
        // 20 ms for checkForClient to run again soon: a timeout of 500 becomes 20, one of 10 stays
        // 10.
        waitReadable(fds, fds.empty() ? std::min(timeoutMs, 20) : timeoutMs);
        if (mServer.isConnected()) {
            const std::string name = "tcp-server:" + std::to_string(mServer.getId());
            if (!readTcpPort(mServer, mOwnFramer, mTool, name, cb)) {
                ++mMalformed;
                mServer.disconnect();
            }
            // A message cut off by the old client must not be joined to the first bytes of the
            // next one.
            if (!mServer.isConnected())
                mOwnFramer = StreamFramer();
        }
        for (auto it = mClones.begin(); it != mClones.end();) {
            const std::string name = "tcp-server:" + std::to_string(mServer.getId());
            bool ok = readTcpPort(*it->first, it->second, mTool, name, cb);
            if (!ok)
                ++mMalformed;
            if (!ok || !it->first->isConnected()) {
                it->first->close();
                it = mClones.erase(it);
            } else {
                ++it;
            }
        }
        return true;
    }
    void close() override
    {
        mClones.clear();
        mServer.close();
    }

private:
    Endpoint mEp;
    std::string mTool;
    Com::PortTCPServer mServer;
    StreamFramer mOwnFramer;
    std::vector<std::pair<std::unique_ptr<Com::PortBase>, StreamFramer>> mClones;
};

/// UDP and multicast receivers: every datagram is framed on its own.
class DatagramSource : public Source
{
public:
    DatagramSource(const Endpoint& ep, const std::string& tool) : mEp(ep), mTool(tool)
    {
        if (ep.kind == Endpoint::mcast) {
            mPort.reset(new Com::PortMultiCastReceive(ep.iface.empty() ? "lo" : ep.iface, ep.address, ep.port,
                                                      false));
            mName = "mcast:" + ipPort(ep.address, ep.port);
        } else {
            mPort.reset(new Com::PortUDPReceive(ep.address.empty() ? "0.0.0.0" : ep.address, ep.port, false));
            mName = "udp:" + std::to_string(ep.port);
        }
    }
    bool open() override
    {
        if (!mPort->open()) {
            std::fprintf(stderr, "%s: cannot receive on %s: choose a free port%s\n", mTool.c_str(),
                         mEp.text.c_str(),
                         mEp.kind == Endpoint::mcast ? " and a multicast group routed on the interface" : "");
            return false;
        }
        sockaddr_in local;
        socklen_t len = sizeof(local);
        // Port 0 lets the system choose, so the name is built again from the port that was really
        // bound. parseEndpoint refuses port 0 for multicast, which leaves only UDP here.
        if (mEp.port == 0 &&
            getsockname(mPort->getDescriptor(), reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            mName = "udp:" + std::to_string(ntohs(local.sin_port));
        }
        std::fprintf(stderr, "%s: receiving on %s\n", mTool.c_str(), mName.c_str());
        std::fflush(stderr);
        return true;
    }
    // One datagram may hold several messages back to back: with messages of 120 and 80 bytes in
    // 200, off goes 0, 120, 200. Nothing carries over to the next datagram, so a message that
    // needs more bytes is as lost as a malformed one, and the rest of the datagram is skipped
    // because the next border is unknown.
    bool poll(int timeoutMs, const Callback& cb) override
    {
        waitReadable({mPort->getDescriptor()}, timeoutMs);
        void* block = nullptr;
        while (mPort->read(block)) {
            const double now = wallTime();
            const size_t n = static_cast<size_t>(std::max(0, mPort->getTransmitSize()));
            const uint8_t* p = static_cast<const uint8_t*>(block);
            size_t off = 0;
            while (off < n) {
                MessageView view;
                std::string why;
                FrameResult r = checkFrame(p + off, n - off, view, why);
                if (r != FrameResult::complete) {
                    std::fprintf(stderr, "%s: datagram of %zu bytes on %s is %s at byte %zu%s%s; skipped\n",
                                 mTool.c_str(), n, mName.c_str(),
                                 r == FrameResult::needMore ? "truncated" : "malformed", off,
                                 why.empty() ? "" : ": ", why.c_str());
                    std::fflush(stderr);
                    ++mMalformed;
                    break;
                }
                Received rec;
                rec.msg = view;
                rec.recvTime = now;
                rec.source = mName;
                cb(rec);
                off += view.size;
            }
            // Freed only after the inner loop, because the views given to the callback point into
            // this block.
            std::free(block);
            block = nullptr;
        }
        return true;
    }
    void close() override { mPort->close(); }

private:
    Endpoint mEp;
    std::string mTool;
    std::unique_ptr<Com::PortBase> mPort;
    std::string mName;
};

std::string keyText(unsigned int key)
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%x", key);
    return buf;
}

class ShmSource : public Source
{
public:
    ShmSource(const Endpoint& ep, const std::string& tool)
        : mEp(ep), mTool(tool), mName("shm:" + keyText(ep.key))
    {
    }
    bool open() override
    {
        mShm.reset(new Framework::ShdMem(mEp.key, 0, false));
        if (!mShm->getStart()) {
            std::fprintf(stderr,
                         "%s: no shared-memory segment with key %s: start the writer first, or check the key "
                         "(ipcs -m lists them)\n",
                         mTool.c_str(), keyText(mEp.key).c_str());
            return false;
        }
        mReader.reset(new Framework::RDBShmReader(mShm->getStart(), mShm->getSize(), mEp.mask));
        std::fprintf(stderr, "%s: reading %s with reader bits 0x%x\n", mTool.c_str(), mName.c_str(),
                     mEp.mask);
        std::fflush(stderr);
        return true;
    }
    bool poll(int timeoutMs, const Callback& cb) override
    {
        // The messages are copied out first, so that the buffer goes back to the writer
        // before the (possibly slow) callback runs.
        mPending.clear();
        mReader->read(
            [&](RDB_MSG_t* msg) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(msg);
                mPending.emplace_back(p, p + static_cast<size_t>(msg->hdr.headerSize) + msg->hdr.dataSize);
            },
            timeoutMs / 1000.0);
        // Taken once after the read, so all messages from one pass carry the same receive time.
        const double now = wallTime();
        for (const std::vector<uint8_t>& m : mPending) {
            MessageView view;
            std::string why;
            if (checkFrame(m.data(), m.size(), view, why) != FrameResult::complete || view.size != m.size()) {
                std::fprintf(stderr, "%s: message in %s is malformed (%s); skipped\n", mTool.c_str(),
                             mName.c_str(), why.c_str());
                ++mMalformed;
                continue;
            }
            Received rec;
            rec.msg = view;
            rec.recvTime = now;
            rec.source = mName;
            cb(rec);
        }
        return true;
    }
    void close() override
    {
        if (!mShm || !mShm->getStart())
            return;
        // Clear this reader's bits wherever they are still set, so that the writer does
        // not wait for a reader that has gone.
        Framework::RDBHandler h;
        h.shmSetAddress(mShm->getStart(), mShm->getSize());
        for (unsigned int i = 0; i < h.shmGetNoBuffers(); ++i)
            h.shmBufferReleaseFlags(i, mEp.mask);
        // The reader was built on the segment's address, so it goes before the segment is
        // detached.
        mReader.reset();
        mShm->detach();
        mShm.reset();
    }

private:
    Endpoint mEp;
    std::string mTool;
    std::string mName;
    std::unique_ptr<Framework::ShdMem> mShm;
    std::unique_ptr<Framework::RDBShmReader> mReader;
    std::vector<std::vector<uint8_t>> mPending;
};

// ---- targets ----

class TcpClientTarget : public Target
{
public:
    TcpClientTarget(const Endpoint& ep, const std::string& tool)
        : mEp(ep), mTool(tool), mPort(ep.address, ep.port, true, false)
    {
    }
    bool open() override
    {
        mPort.setTimeout(5000);
        if (!mPort.open()) {
            std::fprintf(stderr, "%s: cannot connect to %s: start the module that listens there\n",
                         mTool.c_str(), ipPort(mEp.address, mEp.port).c_str());
            return false;
        }
        return true;
    }
    bool send(Protocol, const uint8_t* data, size_t size) override
    {
        if (!mPort.write(const_cast<uint8_t*>(data), size, -1)) {
            std::fprintf(stderr,
                         "%s: sending to %s failed: the peer closed the connection or stopped reading\n",
                         mTool.c_str(), ipPort(mEp.address, mEp.port).c_str());
            return false;
        }
        return true;
    }
    void close() override
    {
        mPort.flush();
        mPort.close();
    }

private:
    Endpoint mEp;
    std::string mTool;
    Com::PortTCPClient mPort;
};

class TcpServerTarget : public Target
{
public:
    TcpServerTarget(const Endpoint& ep, const std::string& tool, double waitS)
        : mEp(ep), mTool(tool), mWait(waitS),
          mServer(ep.address.empty() ? "0.0.0.0" : ep.address, ep.port, true, false, 16)
    {
    }
    // Blocks until a client connects, mWait seconds have passed or a stop is requested, looking
    // about every 10 ms, so that the first message does not go out with nobody there. The end is
    // reckoned in monotonic time, so setting the system clock neither stretches nor cuts the wait.
    bool open() override
    {
        mServer.setTimeout(5000);
        if (!mServer.open(0)) {
            std::fprintf(stderr, "%s: cannot listen on TCP port %d: choose a free port (0 picks one)\n",
                         mTool.c_str(), mEp.port);
            return false;
        }
        std::fprintf(stderr, "%s: listening on tcp port %d, waiting for a client\n", mTool.c_str(),
                     mServer.getId());
        std::fflush(stderr);
        const double end = monoTime() + mWait;
        while (!stopRequested() && monoTime() < end) {
            if (mServer.checkForClient())
                return true;
            ::poll(nullptr, 0, 10);
        }
        if (!stopRequested())
            std::fprintf(stderr,
                         "%s: no client connected within %.1f s: connect one, or give a longer --wait\n",
                         mTool.c_str(), mWait);
        return false;
    }
    bool send(Protocol, const uint8_t* data, size_t size) override
    {
        // Takes in a client that connected since the last send; it gets the messages from here on,
        // not the earlier ones.
        mServer.checkForClient();
        if (!mServer.write(const_cast<uint8_t*>(data), size, -1)) {
            std::fprintf(stderr, "%s: no client took the message: every client has gone\n", mTool.c_str());
            return false;
        }
        return true;
    }
    void close() override
    {
        mServer.flush();
        mServer.close();
    }

private:
    Endpoint mEp;
    std::string mTool;
    double mWait;
    Com::PortTCPServer mServer;
};

class DatagramTarget : public Target
{
public:
    DatagramTarget(const Endpoint& ep, const std::string& tool) : mEp(ep), mTool(tool)
    {
        if (ep.kind == Endpoint::mcast)
            mPort.reset(
                new Com::PortMultiCastSend(ep.iface.empty() ? "lo" : ep.iface, ep.address, ep.port, true, 1));
        else
            mPort.reset(new Com::PortUDPSend(ep.address.empty() ? "127.0.0.1" : ep.address, ep.port));
    }
    bool open() override
    {
        if (mEp.kind == Endpoint::udp)
            mPort->setBroadcast(false);
        if (!mPort->open()) {
            std::fprintf(stderr, "%s: cannot send to %s: check the address and port\n", mTool.c_str(),
                         mEp.text.c_str());
            return false;
        }
        return true;
    }
    bool send(Protocol, const uint8_t* data, size_t size) override
    {
        // 65507 is the most an IPv4 UDP datagram can carry: 65535 less 20 bytes of IP header and 8
        // of UDP header. Larger messages are refused, not split, because DatagramSource frames
        // each datagram on its own.
        if (size > 65507) {
            std::fprintf(stderr,
                         "%s: a message of %zu bytes does not fit one datagram: replay to TCP or shm\n",
                         mTool.c_str(), size);
            return false;
        }
        if (!mPort->write(const_cast<uint8_t*>(data), size, -1)) {
            std::fprintf(stderr, "%s: sending a datagram to %s failed (%s)\n", mTool.c_str(),
                         mEp.text.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    void close() override { mPort->close(); }

private:
    Endpoint mEp;
    std::string mTool;
    std::unique_ptr<Com::PortBase> mPort;
};

class ShmTarget : public Target
{
public:
    ShmTarget(const Endpoint& ep, const std::string& tool, uint64_t largest) : mEp(ep), mTool(tool)
    {
        // Two buffers, each large enough for the largest message.
        mSize = 12 + 2 * (36 + std::max<uint64_t>(largest, 1024));
    }
    // send treats its bytes as an RDB_MSG_t without looking at the protocol, so callers have to
    // ask here first and keep SCP messages away.
    bool accepts(Protocol p) const override { return p == Protocol::rdb; }
    bool open() override
    {
        // With size 0 and no IPC_CREAT, shmget only looks the key up. An existing segment is
        // refused because this target lays the memory out afresh and destroys it in close, which
        // would pull it from under its users.
        if (shmget(static_cast<key_t>(mEp.key), 0, 0) >= 0) {
            std::fprintf(
                stderr,
                "%s: a shared-memory segment with key %s exists already: choose another key, or remove "
                "it (ipcrm -M %s)\n",
                mTool.c_str(), keyText(mEp.key).c_str(), keyText(mEp.key).c_str());
            return false;
        }
        mShm.reset(new Framework::ShdMem(mEp.key, mSize, true));
        if (!mShm->getStart()) {
            std::fprintf(stderr, "%s: cannot create a segment of %llu bytes with key %s\n", mTool.c_str(),
                         static_cast<unsigned long long>(mSize), keyText(mEp.key).c_str());
            return false;
        }
        mHandler.shmConfigure(mShm->getStart(), 2, mShm->getSize());
        mHandler.shmHdrUpdate();
        std::fprintf(stderr, "%s: writing %s (2 buffers, release mask 0x%x)\n", mTool.c_str(),
                     keyText(mEp.key).c_str(), mEp.mask);
        std::fflush(stderr);
        return true;
    }
    bool send(Protocol, const uint8_t* data, size_t size) override
    {
        // Copies into whole 32-bit words, which gives shmWriteMsg aligned, non-const memory. The
        // count is rounded up: 101 bytes take 26 words, and the last 3 bytes stay zero.
        mCopy.assign((size + 3) / 4, 0);
        std::memcpy(mCopy.data(), data, size);
        RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(mCopy.data());
        // The buffers were sized for the largest message of the recording, so a false
        // result means the readers have not freed the buffer yet. Waits in short steps so
        // that Ctrl-C ends a replay whose readers stopped reading.
        while (!stopRequested()) {
            if (mHandler.shmWriteMsg(msg, mEp.mask, mLast, 0.1))
                return true;
        }
        return false;
    }
    void close() override
    {
        // The segment is removed, not only detached, since open would refuse the key on the next
        // run if it were left behind.
        if (mShm && mShm->getStart()) {
            mShm->destroy();
            mShm->detach();
        }
        mShm.reset();
    }

private:
    Endpoint mEp;
    std::string mTool;
    uint64_t mSize;
    std::unique_ptr<Framework::ShdMem> mShm;
    Framework::RDBHandler mHandler;
    int mLast = -1;
    std::vector<uint32_t> mCopy;
};

} // namespace

// These texts go into the protocol column of a recording, so they must agree with protocolFromName
// and with the CHECK in the schema. They are literals, which lets callers keep the pointer without
// a copy.
const char* protocolName(Protocol p)
{
    return p == Protocol::rdb ? "rdb" : "scp";
}

bool protocolFromName(const std::string& name, Protocol& p)
{
    if (name == "rdb")
        p = Protocol::rdb;
    else if (name == "scp")
        p = Protocol::scp;
    else
        return false;
    return true;
}

// strtoull would skip leading blanks and turn "-1" into the largest value, so a sign or blank in
// front is refused first. Base 0 reads 0x1f as 31 and 010 as octal 8. Trailing characters, as in
// 12ab, and numbers that are too large fail at the end, when value has already been overwritten.
bool parseUnsigned(const std::string& text, unsigned long long& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// A text without a number leaves end at its start and fails the test on *end, 1e999 fails through
// errno, and NaN fails both comparisons.
bool parseNonNegative(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && value >= 0.0 && value == value;
}

const char* endpointHelp()
{
    return "  tcp:HOST:PORT             connect to a TCP server (HOST a dotted IPv4 address)\n"
           "  tcp-server:[ADDR:]PORT    listen on PORT (0: a free port, printed at start)\n"
           "  udp:[ADDR:]PORT           datagrams on PORT (to ADDR:PORT when sending)\n"
           "  mcast:GROUP:PORT[@IFACE]  multicast group (interface default lo)\n"
           "  shm:KEY[:MASK]            System V segment KEY with reader bits MASK (default 0x2)\n";
}

// Splits the text at the first colon into kind and rest, then the rest at every colon, and lets
// each kind judge its parts. On failure ep may be partly filled and must not be used.
bool parseEndpoint(const std::string& text, Endpoint& ep, std::string& error)
{
    ep = Endpoint();
    ep.text = text;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "<" + text + "> has no kind: write tcp:, tcp-server:, udp:, mcast: or shm: before it";
        return false;
    }
    const std::string kind = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are kept, so parts has at least one entry: shm:0x20:0x4 gives 0x20 and 0x4, and
    // udp: gives one empty part, which parsePort refuses.
    for (;;) {
        size_t c = rest.find(':', start);
        parts.push_back(rest.substr(start, c == std::string::npos ? std::string::npos : c - start));
        if (c == std::string::npos)
            break;
        start = c + 1;
    }
    if (kind == "tcp") {
        ep.kind = Endpoint::tcpClient;
        if (parts.size() != 2 || !isDottedIpv4(parts[0]) || !parsePort(parts[1], ep.port) || ep.port == 0) {
            error = "<" + text + "> is not tcp:HOST:PORT with a dotted IPv4 HOST and a PORT of 1 to 65535";
            return false;
        }
        ep.address = parts[0];
        return true;
    }
    if (kind == "tcp-server" || kind == "udp") {
        ep.kind = kind == "udp" ? Endpoint::udp : Endpoint::tcpServer;
        bool ok = false;
        if (parts.size() == 1)
            ok = parsePort(parts[0], ep.port);
        else if (parts.size() == 2)
            ok = isDottedIpv4(parts[0]) && parsePort(parts[1], ep.port);
        if (!ok) {
            error = "<" + text + "> is not " + kind +
                    ":[ADDR:]PORT with a dotted IPv4 ADDR and a PORT of 0 to 65535";
            return false;
        }
        if (parts.size() == 2)
            ep.address = parts[0];
        return true;
    }
    if (kind == "mcast") {
        ep.kind = Endpoint::mcast;
        std::string portText = parts.size() == 2 ? parts[1] : "";
        // Splits an interface off the port, so 5000@lo becomes 5000 and lo. Without an @ iface
        // stays empty and the datagram classes fall back to lo; an @ with nothing after it is
        // refused below.
        const size_t at = portText.find('@');
        if (at != std::string::npos) {
            ep.iface = portText.substr(at + 1);
            portText = portText.substr(0, at);
        }
        in_addr group;
        // The group test looks at the top four bits of the address: 224 is 0xE0 and 239 is 0xEF,
        // so both give 0xE, while 240 gives 0xF and is refused.
        if (parts.size() != 2 || inet_pton(AF_INET, parts[0].c_str(), &group) != 1 ||
            (ntohl(group.s_addr) >> 28) != 0xE || !parsePort(portText, ep.port) || ep.port == 0 ||
            (at != std::string::npos && ep.iface.empty())) {
            error = "<" + text +
                    "> is not mcast:GROUP:PORT[@IFACE] with a multicast GROUP (224.0.0.0 to "
                    "239.255.255.255) and a PORT of 1 to 65535";
            return false;
        }
        ep.address = parts[0];
        return true;
    }
    if (kind == "shm") {
        ep.kind = Endpoint::shm;
        unsigned long long key = 0, mask = 0x2;
        // Key 0 is IPC_PRIVATE, which never leads to an existing segment. A mask of 0x2 or 0x6
        // passes; 0x3 fails because it includes bit 0, and 0 would name no reader at all.
        if (parts.empty() || parts.size() > 2 || !parseUnsigned(parts[0], key) || key == 0 ||
            key > 0xffffffffULL ||
            (parts.size() == 2 &&
             (!parseUnsigned(parts[1], mask) || mask == 0 || mask > 0xffffffffULL || (mask & 1ULL)))) {
            error = "<" + text +
                    "> is not shm:KEY[:MASK] with a KEY other than 0 and a MASK of reader bits "
                    "(bit 0 is the writer's lock bit)";
            return false;
        }
        ep.key = static_cast<unsigned int>(key);
        ep.mask = static_cast<unsigned int>(mask);
        return true;
    }
    error = "<" + kind + "> is not a kind of endpoint: use tcp, tcp-server, udp, mcast or shm";
    return false;
}

bool readCountOption(const char* tool, const char* text, unsigned long long& count)
{
    if (parseUnsigned(text, count) && count > 0)
        return true;
    std::fprintf(stderr, "%s: --count needs a number above 0, not <%s>\n", tool, text);
    return false;
}

bool readDurationOption(const char* tool, const char* text, double& seconds)
{
    // parseNonNegative lets 0 through, so it is excluded here.
    if (parseNonNegative(text, seconds) && seconds > 0.0)
        return true;
    std::fprintf(stderr, "%s: --duration needs seconds above 0, not <%s>\n", tool, text);
    return false;
}

bool readEndpointArgument(const char* tool, const char* text, Endpoint& ep)
{
    std::string error;
    if (parseEndpoint(text, ep, error))
        return true;
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return false;
}

void startTool(bool verbose)
{
    // The last argument 0 keeps a QZ_NOTIFY_LEVEL that is already set in the environment, so WARN
    // is only a default.
    if (!verbose)
        setenv("QZ_NOTIFY_LEVEL", "WARN", 0);
    installStopHandlers();
}

void installStopHandlers()
{
    struct sigaction sa;
    // Zeroed flags mean no SA_RESTART: a blocking call such as poll returns on Ctrl-C, and the
    // loop around it can look at the stop flag.
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A reader of our output that goes away ends the tool through the write error,
    // not through the signal.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested()
{
    return gStop != 0;
}

void requestStop()
{
    gStop = 1;
}

// Used for receive times. This clock can be set back, so waits and batch ages use monoTime, where
// only the difference between two calls means anything.
double wallTime()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monoTime()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Judges the message at the start of data and ignores bytes after it; callers that expect exactly
// one message compare view.size. Fields are read only once enough bytes are there, so a prefix of
// any length can be passed in. view is filled only on complete and why only on malformed, and view
// points into data without a copy.
FrameResult checkFrame(const uint8_t* data, size_t size, MessageView& view, std::string& why)
{
    if (size < 2)
        return FrameResult::needMore;
    const uint16_t magic = readU16(data);
    if (magic == RDB_MAGIC_NO) {
        if (size < sizeof(RDB_MSG_HDR_t))
            return FrameResult::needMore;
        const uint32_t headerSize = readU32(data + 4);
        const uint32_t dataSize = readU32(data + 8);
        // Added in 64 bits, because two 32-bit sizes can wrap: 24 + 0xffffffff would come out as
        // 23 and pass for a small message.
        const uint64_t total = uint64_t(headerSize) + dataSize;
        // Only a header that is too short is refused. A longer one is accepted, so headerSize, not
        // the size of the struct, tells where the data begins.
        if (headerSize < sizeof(RDB_MSG_HDR_t)) {
            why = "RDB header size " + std::to_string(headerSize) + " below 24";
            return FrameResult::malformed;
        }
        // The limit is tested before the wait for more bytes; otherwise one broken size field
        // could make a StreamFramer collect gigabytes before anything was noticed.
        if (total > kMaxMessageSize) {
            why = "RDB message of " + std::to_string(total) + " bytes claimed, more than the limit of " +
                  std::to_string(kMaxMessageSize);
            return FrameResult::malformed;
        }
        if (size < total)
            return FrameResult::needMore;
        view.protocol = Protocol::rdb;
        view.data = data;
        view.size = static_cast<size_t>(total);
        return FrameResult::complete;
    }
    if (magic == SCP_MAGIC_NO) {
        if (size < SCP_HEADER_SIZE)
            return FrameResult::needMore;
        const uint32_t dataSize = readU32(data + 132);
        const uint64_t total = uint64_t(SCP_HEADER_SIZE) + dataSize;
        // The text size includes the terminating zero, so even an empty text counts 1 and a size
        // of 0 is malformed.
        if (dataSize == 0 || total > kMaxMessageSize) {
            why = "SCP text size " + std::to_string(dataSize) +
                  (dataSize == 0 ? " (no terminating zero)" : " too large");
            return FrameResult::malformed;
        }
        if (size < total)
            return FrameResult::needMore;
        view.protocol = Protocol::scp;
        view.data = data;
        view.size = static_cast<size_t>(total);
        return FrameResult::complete;
    }
    char buf[96];
    std::snprintf(buf, sizeof(buf), "first word 0x%04x is neither RDB (0x%04x) nor SCP (0x%04x)", magic,
                  RDB_MAGIC_NO, SCP_MAGIC_NO);
    why = buf;
    return FrameResult::malformed;
}

// mStart marks how much of mBuffer next has handed out. Moving the rest to the front waits until
// more than 1 MiB and more than half is used up: with 3,000,000 of 4,000,000 bytes used, 1,000,000
// move, while with 3,000,000 of 8,000,000 nothing does. So less is moved than is dropped.
// Appending can shift or reallocate the buffer, so views from next must not be used afterwards.
void StreamFramer::append(const void* data, size_t size)
{
    if (mStart > 0 && mStart == mBuffer.size()) {
        mBuffer.clear();
        mStart = 0;
    } else if (mStart > (1u << 20) && mStart * 2 > mBuffer.size()) {
        mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<std::ptrdiff_t>(mStart));
        mStart = 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    mBuffer.insert(mBuffer.end(), p, p + size);
}

FrameResult StreamFramer::next(MessageView& view, std::string& why)
{
    FrameResult r = checkFrame(mBuffer.data() + mStart, mBuffer.size() - mStart, view, why);
    // Moves on only past a complete message. After needMore the same bytes are tried again once
    // more have arrived; after malformed the bad bytes stay in front and later calls fail the same
    // way, so the owner has to drop the framer.
    if (r == FrameResult::complete)
        mStart += view.size;
    return r;
}

// Builds the object without opening it, so the caller still has to call open. The null at the end
// is reached only by a kind outside these cases.
std::unique_ptr<Source> Source::make(const Endpoint& ep, const std::string& tool)
{
    switch (ep.kind) {
    case Endpoint::tcpClient:
        return std::unique_ptr<Source>(new TcpClientSource(ep, tool));
    case Endpoint::tcpServer:
        return std::unique_ptr<Source>(new TcpServerSource(ep, tool));
    case Endpoint::udp:
    case Endpoint::mcast:
        return std::unique_ptr<Source>(new DatagramSource(ep, tool));
    case Endpoint::shm:
        return std::unique_ptr<Source>(new ShmSource(ep, tool));
    }
    return nullptr;
}

// connectWaitS matters only to a TCP server, and largest only to shared memory, which sizes its
// buffers from it once. largest must not be below the size of any message to be sent, because
// ShmTarget::send takes a refused write for busy readers and retries until a stop.
std::unique_ptr<Target> Target::make(const Endpoint& ep, const std::string& tool, uint64_t largest,
                                     double connectWaitS)
{
    switch (ep.kind) {
    case Endpoint::tcpClient:
        return std::unique_ptr<Target>(new TcpClientTarget(ep, tool));
    case Endpoint::tcpServer:
        return std::unique_ptr<Target>(new TcpServerTarget(ep, tool, connectWaitS));
    case Endpoint::udp:
    case Endpoint::mcast:
        return std::unique_ptr<Target>(new DatagramTarget(ep, tool));
    case Endpoint::shm:
        return std::unique_ptr<Target>(new ShmTarget(ep, tool, largest));
    }
    return nullptr;
}

namespace {

/// Calls `fn(offset, size, pkgId)` for every entry that fits; checkFrame has checked the header.
template <typename Fn> void forEachEntry(const uint8_t* data, size_t size, Fn fn)
{
    const uint32_t headerSize = readU32(data + 4);
    // Takes the smaller of the claimed data size and the bytes really present after the header;
    // the inner min keeps the subtraction from going below zero.
    uint64_t remaining = std::min<uint64_t>(readU32(data + 8), size - std::min<size_t>(size, headerSize));
    size_t off = headerSize;
    // With 100 data bytes after a 24-byte header and entries of 40 and 70, fn gets offset 24,
    // remaining falls to 60, and the second entry ends the walk because it does not fit. Refusing
    // entry headers that are too short also keeps entrySize above 0, so the loop always moves on.
    while (remaining >= sizeof(RDB_MSG_ENTRY_HDR_t)) {
        const uint64_t entrySize = uint64_t(readU32(data + off)) + readU32(data + off + 4);
        if (readU32(data + off) < sizeof(RDB_MSG_ENTRY_HDR_t) || entrySize > remaining)
            break;
        fn(off, static_cast<size_t>(entrySize), readU16(data + off + 12));
        off += static_cast<size_t>(entrySize);
        remaining -= entrySize;
    }
}

// An empty list stands for no filter and accepts every id.
bool wanted(const std::vector<unsigned int>& ids, unsigned int id)
{
    return ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

// The start and end of frame markers do not count, so a message that holds nothing else gives
// false, even with an empty list or when ids names them.
bool rdbHasPackage(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids)
{
    bool found = false;
    forEachEntry(data, size, [&](size_t, size_t, unsigned int id) {
        if (id != RDB_PKG_ID_START_OF_FRAME && id != RDB_PKG_ID_END_OF_FRAME && wanted(ids, id))
            found = true;
    });
    return found;
}

// Builds a new message from the header and the chosen entries. The frame markers are kept whatever
// ids says, so the receiver still sees where a frame begins and ends. An empty result means that
// no wanted package was found. data must be an RDB message that checkFrame has found complete.
std::vector<uint8_t> rdbFilter(const uint8_t* data, size_t size, const std::vector<unsigned int>& ids)
{
    std::vector<uint8_t> out;
    if (!rdbHasPackage(data, size, ids))
        return out;
    const uint32_t headerSize = readU32(data + 4);
    out.assign(data, data + headerSize);
    forEachEntry(data, size, [&](size_t off, size_t entrySize, unsigned int id) {
        if (id == RDB_PKG_ID_START_OF_FRAME || id == RDB_PKG_ID_END_OF_FRAME || wanted(ids, id))
            out.insert(out.end(), data + off, data + off + entrySize);
    });
    // headerSize stays as copied; only the data size field changes. A 24-byte header with entries
    // of 16, 100, 200 and 16 has a data size of 332; dropping the 200 leaves 156 bytes in out and
    // writes 132.
    writeU32(out.data() + 8, static_cast<uint32_t>(out.size() - headerSize));
    return out;
}

} // namespace SorvekTools
