// sorvek-record and sorvek-replay as processes: recordings from every kind of source,
// round trips byte for byte, a killed recorder, a recording read by Python's sqlite3,
// and malformed recordings.

#include "ToolTestSupport.hh"

#include "PortMultiCastReceive.hh"
#include "PortMultiCastSend.hh"
#include "PortTCPClient.hh"
#include "PortUDPReceive.hh"
#include "PortUDPSend.hh"
#include "RDBShmReader.hh"
#include "ShdMem.hh"
#include "support/IpcKey.hh"
#include "support/Net.hh"

#include <sqlite3.h>

#include <cstdio>
#include <fstream>

using namespace ToolTest;

namespace {

/// Bytes that the process at the other end of an established loopback connection to
/// local `port` has not read yet (the receive queue of its socket, from /proc/net/tcp);
/// -1 when there is no such connection.
long unreadBytesOfPeerOf(int port)
{
    // The table has one row per socket. The row wanted belongs to the other process, so `port` is
    // the remote port in it, and state 1 means established, which leaves the listening socket out.
    // Addresses, ports, state and queues are hexadecimal; both queues share one column as tx:rx,
    // and scanning has to reach the eighth value to get the receive queue.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // heading
    while (std::getline(table, line)) {
        unsigned int slot, localPort, remotePort, state;
        unsigned long localAddr, remoteAddr, txQueue, rxQueue;
        if (std::sscanf(line.c_str(), " %u: %lx:%x %lx:%x %x %lx:%lx", &slot, &localAddr, &localPort,
                        &remoteAddr, &remotePort, &state, &txQueue, &rxQueue) == 8 &&
            remotePort == static_cast<unsigned int>(port) && state == 1)
            return static_cast<long>(rxQueue);
    }
    return -1;
}

// One row of the messages table. recvTime is in seconds since the epoch. simTime counts only when
// hasSim is true: SQLite returns 0 for a NULL column, which could not be told from a real time of
// zero. The same holds for frame in a row without a frame number.
struct Row
{
    double recvTime;
    std::string protocol;
    std::string source;
    bool hasSim;
    double simTime;
    long long frame;
    std::vector<uint8_t> bytes;
};

/// Every row of a recording in order, read with the plain SQLite API.
std::vector<Row> readRows(const std::string& path, std::string* integrity = nullptr)
{
    std::vector<Row> rows;
    sqlite3* db = nullptr;
    // Opening read-only makes a missing file an error; with the default flags SQLite would create
    // an empty database in its place.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, so it has to be closed on
        // this path too. The caller gets an empty list.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (integrity && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        *integrity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // One call serves both paths: when no integrity check was asked for, st is still null, and
    // sqlite3_finalize does nothing on null.
    sqlite3_finalize(st);
    // The tests compare rows with sent messages index by index, so the rows have to come in the
    // order in which they were stored.
    if (sqlite3_prepare_v2(
            db, "SELECT recv_time, protocol, source, sim_time, frame, bytes FROM messages ORDER BY id", -1,
            &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row r;
            r.recvTime = sqlite3_column_double(st, 0);
            r.protocol = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            r.source = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            // The type is asked before the value is read, because SQLite leaves the type undefined
            // once a column has been converted.
            r.hasSim = sqlite3_column_type(st, 3) != SQLITE_NULL;
            r.simTime = sqlite3_column_double(st, 3);
            r.frame = sqlite3_column_int64(st, 4);
            // The pointer is valid only until the next step, so the bytes are copied into the row.
            // Asking for the blob first and its size second is the order SQLite recommends.
            const uint8_t* b = static_cast<const uint8_t*>(sqlite3_column_blob(st, 5));
            r.bytes.assign(b, b + sqlite3_column_bytes(st, 5));
            rows.push_back(r);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Returns -1 when the file cannot be opened or has no messages table yet, so a caller that polls a
// running recorder can tell this from an empty table. It uses a connection of its own and
// therefore sees committed rows only.
long long countRows(const std::string& path)
{
    sqlite3* db = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM messages", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

/// The messages a peer sends in these tests: RDB frames with an SCP message between.
std::vector<std::vector<uint8_t>> traffic(unsigned int n, bool withScp = true)
{
    // With n = 4 the result is frames 1, 2 and 3, the SCP message and frame 4: five messages, one
    // more than n. The frames have one to three objects in turn and every second one is extended,
    // so neighbouring messages differ in size and content.
    std::vector<std::vector<uint8_t>> out;
    for (unsigned int i = 0; i < n; ++i) {
        out.push_back(rdbFrame(i + 1, 1 + i % 3, i % 2 == 1));
        if (withScp && i == n / 2)
            out.push_back(scpMessage("taskControl", "recorder", "<Start mode=\"fast\"/>"));
    }
    return out;
}

// Builds a source or target of the form shm:key:mask. The default mask 0x2 is the bit that the
// writer in the recording test sets. The prefix, eight digits of the key and the colon take 15 of
// the 48 characters, and the rest is for a short mask.
std::string shmArg(key_t key, const char* mask = "0x2")
{
    char buf[48];
    std::snprintf(buf, sizeof(buf), "shm:0x%x:%s", static_cast<unsigned int>(key), mask);
    return buf;
}

// ---- recording from every kind of source ----

enum class SourceKind
{
    // The two TCP kinds name the role of the recorder: as tcpClient it connects to a peer of the
    // test, as tcpServer it listens and the test connects to it.
    tcpClient,
    tcpServer,
    udp,
    mcast,
    shm
};

// name becomes the ending of the test's name, so it may hold only characters that gtest accepts
// there.
struct SourceCase
{
    const char* name;
    SourceKind kind;
};

class RecordSource : public ::testing::TestWithParam<SourceCase>
{
};

// Each branch starts the recorder with -n set to the number of messages, sends them and waits for
// the recorder to end while the sending side is still alive. The checks on the stored rows come
// after the branches and are the same for all sources.
TEST_P(RecordSource, RecordsEveryMessageWithItsTimesAndSource)
{
    const SourceKind kind = GetParam().kind;
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    const bool network = kind != SourceKind::shm;
    // The shared memory writer takes RDB messages, so that source gets the six frames alone; the
    // other sources get seven messages, with the SCP one among them.
    std::vector<std::vector<uint8_t>> msgs = traffic(6, kind != SourceKind::shm);
    const std::string count = std::to_string(msgs.size());
    // Taken before the recorder starts and again after it has ended, from the system clock, as the
    // recorded times count from the epoch too.
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    if (kind == SourceKind::tcpClient) {
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        ToolProcess rec("sorvek-record", {"-n", count, "tcp:127.0.0.1:" + std::to_string(peer.port()), file});
        ASSERT_TRUE(peer.accept());
        for (auto& m : msgs)
            ASSERT_TRUE(peer.send(m));
        ASSERT_EQ(rec.wait(), 0) << rec.err();
    } else if (kind == SourceKind::tcpServer) {
        ToolProcess rec("sorvek-record", {"-n", count, "tcp-server:127.0.0.1:0", file});
        // With port 0 the kernel picks a free port, so the client can connect only after the
        // recorder has announced the number.
        const int port = rec.announcedPort("listening on tcp port ");
        ASSERT_GT(port, 0) << rec.err();
        Com::PortTCPClient client(std::string("127.0.0.1"), port, true, false);
        ASSERT_TRUE(client.open());
        for (auto& m : msgs)
            ASSERT_TRUE(client.write(m.data(), m.size(), -1));
        ASSERT_EQ(rec.wait(), 0) << rec.err();
    } else if (kind == SourceKind::udp || kind == SourceKind::mcast) {
        const std::string group = SorvekTest::testMcastGroup();
        // GTEST_SKIP leaves the test body, so it has to come before the recorder is started. Plain
        // UDP passes this line and runs anywhere.
        if (kind == SourceKind::mcast && (SorvekTest::testIface().empty() || group.empty()))
            GTEST_SKIP() << "multicast runs only inside the private test namespace (scripts/netns-run)";
        SorvekTest::HeldPort held(SorvekTest::HeldPort::udp, true);
        // For multicast both sides need the same port number beforehand, so the held one is used.
        // A UDP recorder is given 0 and announces the port it got.
        const int port = kind == SourceKind::mcast ? held.port() : 0;
        ToolProcess rec("sorvek-record",
                        {"-n", count,
                         kind == SourceKind::mcast ? "mcast:" + group + ":" + std::to_string(port)
                                                   : std::string("udp:127.0.0.1:0"),
                         file});
        std::unique_ptr<Com::PortBase> send;
        if (kind == SourceKind::mcast) {
            // Datagrams sent to a group before the recorder has joined it are lost, and the
            // recorder would then wait for a count it cannot reach.
            ASSERT_TRUE(rec.waitForErr("receiving on"));
            send.reset(new Com::PortMultiCastSend("lo", group, port, true, 1));
        } else {
            const int p = rec.announcedPort("receiving on udp:");
            ASSERT_GT(p, 0) << rec.err();
            send.reset(new Com::PortUDPSend(std::string("127.0.0.1"), p));
        }
        ASSERT_TRUE(send->open());
        for (auto& m : msgs) {
            ASSERT_TRUE(send->write(m.data(), m.size(), -1));
            // UDP has no flow control. The pause gives the recorder time to empty its socket,
            // since one dropped datagram would keep it from reaching its count.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(rec.wait(), 0) << rec.err();
    } else {
        const key_t key = SorvekTest::uniqueIpcKey();
        SorvekTest::ShmKeyGuard guard(key);
        Framework::ShdMem shm(static_cast<unsigned int>(key), 64 * 1024, true);
        ASSERT_NE(shm.getStart(), nullptr);
        Framework::RDBHandler writer;
        ASSERT_TRUE(writer.shmConfigure(shm.getStart(), 2, shm.getSize()));
        writer.shmHdrUpdate();
        ToolProcess rec("sorvek-record", {"-n", count, shmArg(key), file});
        // Writing starts once the recorder is reading. The segment is laid out by then but holds
        // no message, so the recorder begins with the first one.
        ASSERT_TRUE(rec.waitForErr("reading shm:"));
        // Six messages go through two buffers, so a write may have to wait until the recorder has
        // cleared bit 0x2 in one of them; 10.0 is the limit for each write.
        int last = -1;
        for (auto& m : msgs)
            ASSERT_TRUE(writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(m.data()), 0x2, last, 10.0));
        ASSERT_EQ(rec.wait(), 0) << rec.err();
    }
    (void)network;
    const double after =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<Row> rows = readRows(file);
    ASSERT_EQ(rows.size(), msgs.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].bytes, msgs[i]);
        // The bounds leave a millisecond on either side. Neighbouring rows may have equal times,
        // as two messages can be read at once, but time must not go backwards.
        EXPECT_GE(rows[i].recvTime, before - 0.001);
        EXPECT_LE(rows[i].recvTime, after + 0.001);
        if (i > 0) {
            EXPECT_GE(rows[i].recvTime, rows[i - 1].recvTime);
        }
        // The bytes 0x80 0x8B are the RDB magic number 0x8B80 in little-endian order. An SCP
        // message carries no simulation time, so that column has to be NULL in its row.
        const bool rdb = msgs[i][0] == 0x80 && msgs[i][1] == 0x8B;
        EXPECT_EQ(rows[i].protocol, rdb ? "rdb" : "scp");
        EXPECT_EQ(rows[i].hasSim, rdb);
        if (rdb) {
            RDB_MSG_HDR_t h;
            // The header is copied out of the vector because the bytes there are not an RDB header
            // object that could be read in place.
            std::memcpy(&h, msgs[i].data(), sizeof(h));
            EXPECT_EQ(rows[i].frame, static_cast<long long>(h.frameNo));
            EXPECT_DOUBLE_EQ(rows[i].simTime, h.simTime);
        }
        EXPECT_FALSE(rows[i].source.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, RecordSource,
                         ::testing::Values(SourceCase{"TcpClient", SourceKind::tcpClient},
                                           SourceCase{"TcpServer", SourceKind::tcpServer},
                                           SourceCase{"Udp", SourceKind::udp},
                                           SourceCase{"Multicast", SourceKind::mcast},
                                           SourceCase{"SharedMemory", SourceKind::shm}),
                         [](const ::testing::TestParamInfo<SourceCase>& i) {
                             return std::string(i.param.name);
                         });

/// Records `msgs` sent `gapMs` apart over TCP into `file`.
void recordOverTcp(const std::vector<std::vector<uint8_t>>& msgs, const std::string& file, int gapMs)
{
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    // -n makes the recorder end after the last message, and the wait() below means that the file
    // is closed when the caller opens it. A failed ASSERT leaves only this helper, so most callers
    // check the number of rows themselves before they use them.
    ToolProcess rec("sorvek-record", {"-n", std::to_string(msgs.size()),
                                      "tcp:127.0.0.1:" + std::to_string(peer.port()), file});
    ASSERT_TRUE(peer.accept());
    for (auto& m : msgs) {
        ASSERT_TRUE(peer.send(m));
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    }
    ASSERT_EQ(rec.wait(), 0) << rec.err();
}

/// Receives `n` framed messages from a stream port, with their arrival times.
void receiveMessages(Com::PortBase& port, size_t n, std::vector<std::vector<uint8_t>>& got,
                     std::vector<double>& at)
{
    // A stream port delivers blocks that may end anywhere, so they are collected in buf and whole
    // messages are taken from its front. The function ends with n messages or after 20 s, and the
    // caller has to check the size of got. It can exceed n when one block completes several
    // messages.
    std::vector<uint8_t> buf;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
        void* block = nullptr;
        // A successful read hands over a block that the caller frees; getTransmitSize() gives the
        // length of that block, so it is asked before the next read.
        if (port.read(block)) {
            const uint8_t* p = static_cast<uint8_t*>(block);
            buf.insert(buf.end(), p, p + port.getTransmitSize());
            std::free(block);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // One block can complete several messages, so this goes on until the front of buf is not a
        // whole one. An RDB message is as long as its two size fields together, 24 + 100 = 124
        // bytes for instance; an SCP message has a fixed header of 136 bytes plus its text. With
        // too few bytes for either header total stays 0 and the loop waits for more.
        for (;;) {
            size_t total = 0;
            if (buf.size() >= 24 && buf[0] == 0x80 && buf[1] == 0x8B) {
                uint32_t hs, ds;
                std::memcpy(&hs, &buf[4], 4);
                std::memcpy(&ds, &buf[8], 4);
                total = size_t(hs) + ds;
            } else if (buf.size() >= 136) {
                uint32_t ds;
                std::memcpy(&ds, &buf[132], 4);
                total = 136 + size_t(ds);
            }
            if (total == 0 || buf.size() < total)
                break;
            got.emplace_back(buf.begin(), buf.begin() + static_cast<long>(total));
            // The time belongs to the moment the message was found complete. It comes from the
            // steady clock, so only differences between these values mean something.
            at.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(total));
        }
    }
}

TEST(RecordReplayTest, ReplayAtRecordedPaceGivesTheSameBytesAtTheSameIntervals)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    std::vector<std::vector<uint8_t>> msgs = traffic(8);
    // Eight frames and one SCP message make nine messages with eight pauses of 40 ms, so the
    // recording spans at least about 320 ms. The --fast case needs this length, as it has to
    // finish in less time than the recording took.
    recordOverTcp(msgs, file, 40);
    std::vector<Row> rows = readRows(file);
    ASSERT_EQ(rows.size(), msgs.size());

    struct PaceCase
    {
        std::vector<std::string> args;
        double scale; // expected interval / recorded interval; 0: as fast as possible
    };
    // At --speed 2 a recorded interval of 40 ms has to come out as 20 ms, hence the scale 0.5.
    // Scale 0 stands for no pacing and selects the other check below.
    const PaceCase cases[] = {{{}, 1.0}, {{"--speed", "2"}, 0.5}, {{"--fast"}, 0.0}};
    for (const PaceCase& pc : cases) {
        SCOPED_TRACE(pc.scale);
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        std::vector<std::string> args = pc.args;
        args.push_back(file);
        args.push_back("tcp:127.0.0.1:" + std::to_string(peer.port()));
        ToolProcess replay("sorvek-replay", args);
        ASSERT_TRUE(peer.accept());
        std::vector<std::vector<uint8_t>> got;
        std::vector<double> at;
        receiveMessages(peer.tcp(), msgs.size(), got, at);
        ASSERT_EQ(replay.wait(), 0) << replay.err();
        ASSERT_EQ(got.size(), msgs.size());
        for (size_t i = 0; i < msgs.size(); ++i)
            EXPECT_EQ(got[i], msgs[i]) << "message " << i;
        // The progress text has to end at the full count, 9/9 for this recording.
        EXPECT_NE(
            replay.err().find(std::to_string(msgs.size()) + "/" + std::to_string(msgs.size()) + " messages"),
            std::string::npos)
            << replay.err();
        const double recorded = rows.back().recvTime - rows.front().recvTime;
        const double replayed = at.back() - at.front();
        if (pc.scale > 0.0) {
            // Never early; late by a generous margin at most (the machine may be busy).
            for (size_t i = 1; i < msgs.size(); ++i) {
                // Offsets are measured from the first message, so small errors of the pacing
                // cannot add up unnoticed. With a recorded offset of 40 ms and scale 0.5 the
                // message is due after 20 ms and may come 10 ms early at most, which allows for a
                // late arrival of the first one.
                EXPECT_GE(at[i] - at[0], (rows[i].recvTime - rows[0].recvTime) * pc.scale - 0.01) << i;
            }
            EXPECT_LT(replayed, recorded * pc.scale + 2.0);
        } else {
            // At full speed there is no schedule to compare with; it is enough that the replay
            // took less time than the recording.
            EXPECT_LT(replayed, recorded);
        }
    }
}

enum class TargetKind
{
    // Here the replayer listens and the test connects. The opposite direction, where the replayer
    // connects to a peer, is what the test of the recorded pace uses.
    tcpServer,
    udp,
    mcast,
    shm
};

struct TargetCase
{
    const char* name;
    TargetKind kind;
};

class ReplayTarget : public ::testing::TestWithParam<TargetCase>
{
};

// Records once over TCP, replays to the target of the case and collects what arrives. As with the
// sources, each branch waits for the tool while the receiving side is still alive, and the
// comparison at the end is shared.
TEST_P(ReplayTarget, DeliversTheRecordedBytes)
{
    const TargetKind kind = GetParam().kind;
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    const bool rdbOnly = kind == TargetKind::shm;
    std::vector<std::vector<uint8_t>> msgs = traffic(5, !rdbOnly);
    recordOverTcp(msgs, file, 1);
    std::vector<std::vector<uint8_t>> got;

    if (kind == TargetKind::tcpServer) {
        ToolProcess replay("sorvek-replay", {"--fast", file, "tcp-server:127.0.0.1:0"});
        const int port = replay.announcedPort("listening on tcp port ");
        ASSERT_GT(port, 0) << replay.err();
        // The client connects only after the port was announced. Since --fast does not pause
        // between messages, the replayer has to hold them back until a client is there, or the
        // first ones would be missing.
        Com::PortTCPClient client(std::string("127.0.0.1"), port, false, false);
        ASSERT_TRUE(client.open());
        std::vector<double> at;
        receiveMessages(client, msgs.size(), got, at);
        ASSERT_EQ(replay.wait(), 0) << replay.err();
    } else if (kind == TargetKind::udp || kind == TargetKind::mcast) {
        const std::string group = SorvekTest::testMcastGroup();
        if (kind == TargetKind::mcast && (SorvekTest::testIface().empty() || group.empty()))
            GTEST_SKIP() << "multicast runs only inside the private test namespace (scripts/netns-run)";
        SorvekTest::HeldPort held(SorvekTest::HeldPort::udp, true);
        std::unique_ptr<Com::PortBase> recv;
        if (kind == TargetKind::mcast)
            recv.reset(new Com::PortMultiCastReceive("lo", group, held.port(), false));
        else
            recv.reset(new Com::PortUDPReceive(std::string("127.0.0.1"), 0, false));
        // The receiver is open before the replayer starts, because datagrams sent to a port
        // without a socket are lost.
        ASSERT_TRUE(recv->open());
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        // The UDP receiver was opened on port 0, so the number the kernel chose is read from its
        // socket and goes into the replayer's target. The multicast case uses the held port
        // instead.
        ASSERT_EQ(getsockname(recv->getDescriptor(), reinterpret_cast<sockaddr*>(&local), &len), 0);
        const std::string to = kind == TargetKind::mcast
                                   ? "mcast:" + group + ":" + std::to_string(held.port())
                                   : "udp:127.0.0.1:" + std::to_string(ntohs(local.sin_port));
        // A tenth of the recorded pauses remains at this speed. With --fast the datagrams would
        // follow each other without a break, and nothing in UDP holds the sender back.
        ToolProcess replay("sorvek-replay", {"--speed", "10", file, to});
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < msgs.size() && std::chrono::steady_clock::now() < end) {
            void* block = nullptr;
            if (recv->read(block)) {
                // A datagram is one whole message, so no framing as in receiveMessages is needed.
                got.emplace_back(static_cast<uint8_t*>(block),
                                 static_cast<uint8_t*>(block) + recv->getTransmitSize());
                std::free(block);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        ASSERT_EQ(replay.wait(), 0) << replay.err();
    } else {
        const key_t key = SorvekTest::uniqueIpcKey();
        SorvekTest::ShmKeyGuard guard(key);
        ToolProcess replay("sorvek-replay", {"--fast", file, shmArg(key, "0x4")});
        // The replayer makes the segment in this case, so the test can attach only after the
        // replayer has said that it is writing.
        ASSERT_TRUE(replay.waitForErr("writing 0x")) << replay.err();
        // Size 0 and false attach to the existing segment; the tests that make one pass its size
        // and true.
        Framework::ShdMem shm(static_cast<unsigned int>(key), 0, false);
        ASSERT_NE(shm.getStart(), nullptr);
        Framework::RDBShmReader reader(shm.getStart(), shm.getSize(), 0x4);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < msgs.size() && std::chrono::steady_clock::now() < end) {
            reader.read(
                [&](RDB_MSG_t* m) {
                    const uint8_t* p = reinterpret_cast<uint8_t*>(m);
                    // The message lies in a shared buffer that the writer uses again for a later
                    // message, so its bytes are copied while the callback runs.
                    got.emplace_back(p, p + m->hdr.headerSize + m->hdr.dataSize);
                },
                0.1);
        }
        ASSERT_EQ(replay.wait(), 0) << replay.err();
    }
    ASSERT_EQ(got.size(), msgs.size());
    for (size_t i = 0; i < msgs.size(); ++i)
        EXPECT_EQ(got[i], msgs[i]) << "message " << i;
}

INSTANTIATE_TEST_SUITE_P(Targets, ReplayTarget,
                         ::testing::Values(TargetCase{"TcpServer", TargetKind::tcpServer},
                                           TargetCase{"Udp", TargetKind::udp},
                                           TargetCase{"Multicast", TargetKind::mcast},
                                           TargetCase{"SharedMemory", TargetKind::shm}),
                         [](const ::testing::TestParamInfo<TargetCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(RecordReplayTest, ReplayFromAnOffsetAndOfOneProtocolSendsOnlyThoseMessages)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    std::vector<std::vector<uint8_t>> msgs = traffic(6);
    recordOverTcp(msgs, file, 30);
    std::vector<Row> rows = readRows(file);
    ASSERT_EQ(rows.size(), msgs.size());
    // Five milliseconds before message 3, relative to the first one. The messages were sent 30 ms
    // apart, so message 2 normally stays outside the window, and the six decimals that
    // std::to_string keeps cannot push message 3 out of it.
    const double from = rows[3].recvTime - rows[0].recvTime - 0.005;
    struct Case
    {
        std::vector<std::string> args;
        // The lambdas capture nothing and so convert to a plain function pointer; that is why the
        // edge of the window is passed in as an argument.
        bool (*wanted)(const Row& r, double offset, double from);
    };
    const Case cases[] = {
        {{"--from", std::to_string(from)}, [](const Row&, double off, double f) { return off >= f; }},
        {{"--protocol", "scp"}, [](const Row& r, double, double) { return r.protocol == "scp"; }},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<uint8_t>> expected;
        for (const Row& r : rows)
            if (c.wanted(r, r.recvTime - rows[0].recvTime, from))
                expected.push_back(r.bytes);
        // An empty list would leave nothing to compare, and a full one could not show that the
        // filter left anything out.
        ASSERT_FALSE(expected.empty());
        ASSERT_LT(expected.size(), rows.size());
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--fast", file, "tcp:127.0.0.1:" + std::to_string(peer.port())});
        ToolProcess replay("sorvek-replay", args);
        ASSERT_TRUE(peer.accept());
        std::vector<std::vector<uint8_t>> got;
        std::vector<double> at;
        receiveMessages(peer.tcp(), expected.size(), got, at);
        ASSERT_EQ(replay.wait(), 0) << replay.err();
        // Nothing more arrives after the expected messages.
        EXPECT_TRUE(peer.receive(1, 100).empty());
        EXPECT_EQ(got, expected);
    }
}

TEST(RecordReplayTest, KilledRecorderLeavesEveryCommittedMessage)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    // With a batch time of 60 s it is the count of 10 that triggers the commits during this test,
    // so the committed rows come in tens.
    ToolProcess rec("sorvek-record", {"--batch", "10", "--batch-time", "60",
                                      "tcp:127.0.0.1:" + std::to_string(peer.port()), file});
    ASSERT_TRUE(peer.accept());
    std::vector<std::vector<uint8_t>> sent;
    // The count is read again after every fifth frame and may be -1 at first, while the table does
    // not exist. As commits come in tens, the first count that satisfies 35 is 40.
    long long committed = 0;
    // Sends until the recording holds at least 35 committed messages (bounded).
    for (unsigned int i = 0; i < 3000 && committed < 35; ++i) {
        sent.push_back(rdbFrame(i + 1, 2));
        ASSERT_TRUE(peer.send(sent.back()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (i % 5 == 0)
            committed = countRows(file);
    }
    ASSERT_GE(committed, 35);
    rec.signal(SIGKILL);
    // SIGKILL cannot be caught, so the recorder gets no chance to commit or to close its file. The
    // exit code follows the shell's rule of 128 plus the signal number, here 137.
    EXPECT_EQ(rec.wait(), 128 + SIGKILL);

    std::string integrity;
    // Committed rows may still lie in the write-ahead log that the killed process left behind;
    // SQLite finds that log next to the file and reads them from there.
    std::vector<Row> rows = readRows(file, &integrity);
    EXPECT_EQ(integrity, "ok");
    // Another batch may have been committed between the last count and the signal, so there can be
    // more rows than were counted. The rows must be the first messages sent, in order and without
    // a hole.
    ASSERT_GE(static_cast<long long>(rows.size()), committed);
    EXPECT_EQ(rows.size() % 10, 0u) << "whole batches only";
    for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].bytes, sent[i]) << "message " << i;

    // The recording replays as it is.
    PeerServer target;
    ASSERT_TRUE(target.open());
    ToolProcess replay("sorvek-replay", {"--fast", file, "tcp:127.0.0.1:" + std::to_string(target.port())});
    ASSERT_TRUE(target.accept());
    std::vector<std::vector<uint8_t>> got;
    std::vector<double> at;
    receiveMessages(target.tcp(), rows.size(), got, at);
    EXPECT_EQ(replay.wait(), 0) << replay.err();
    EXPECT_EQ(got.size(), rows.size());
}

TEST(RecordReplayTest, InterruptedRecorderCommitsWhatItHasAndCloses)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    // Seven frames are far from the batch of 1000, and the 60 s do not pass during the test, so
    // the rows can reach the file only through the commit on interrupt.
    ToolProcess rec("sorvek-record", {"--batch", "1000", "--batch-time", "60",
                                      "tcp:127.0.0.1:" + std::to_string(peer.port()), file});
    ASSERT_TRUE(peer.accept());
    for (unsigned int i = 0; i < 7; ++i)
        ASSERT_TRUE(peer.send(rdbFrame(i + 1, 1)));
    // The recorder has read the seven frames (its socket holds nothing unread); nothing
    // is committed before the batch fills, and Ctrl-C commits the seven.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end && unreadBytesOfPeerOf(peer.port()) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop may have ended on its time limit or with -1 for no connection; only a 0 proves that
    // the connection exists and has been read empty.
    ASSERT_EQ(unreadBytesOfPeerOf(peer.port()), 0) << "the recorder did not read the frames";
    // The expected count is 0 and not -1: the file and its table exist already, while the rows are
    // still in a transaction that other connections do not see.
    EXPECT_EQ(countRows(file), 0);
    rec.signal(SIGINT);
    ASSERT_EQ(rec.wait(), 0) << rec.err();
    // Closed properly: the write-ahead log was checkpointed into the file and removed.
    EXPECT_NE(access((file + "-wal").c_str(), F_OK), 0);
    EXPECT_EQ(readRows(file).size(), 7u);
    EXPECT_NE(rec.err().find("7 messages"), std::string::npos) << rec.err();
}

TEST(RecordReplayTest, PythonStandardLibraryReadsTheRecording)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    std::vector<std::vector<uint8_t>> msgs = traffic(4);
    recordOverTcp(msgs, file, 1);
    const std::string script = dir.file("read.py");
    // The stream is a temporary that is destroyed at the end of this statement, so the script is
    // complete on disk before Python opens it.
    std::ofstream(script)
        << "import sqlite3, struct, sys\n"
           "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
           "(version,) = db.execute(\"SELECT value FROM meta WHERE key = 'schema_version'\").fetchone()\n"
           "print('version', version, db.execute('PRAGMA user_version').fetchone()[0])\n"
           "for proto, frame, sim, data in db.execute(\n"
           "        'SELECT protocol, frame, sim_time, bytes FROM messages ORDER BY recv_time'):\n"
           "    magic = struct.unpack_from('<H', data)[0]\n"
           "    print(proto, frame, sim, len(data), hex(magic))\n";
    SorvekTest::ChildResult r = SorvekTest::runInChild([&] {
        // execlp returns only when it fails, so a status of 127 means that python3 could not be
        // started.
        execlp("python3", "python3", script.c_str(), file.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = "version 1 1\n";
    for (auto& m : msgs) {
        if (m[0] == 0x80) {
            RDB_MSG_HDR_t h;
            std::memcpy(&h, m.data(), sizeof(h));
            char sim[32];
            std::snprintf(sim, sizeof(sim), "%.17g", h.simTime);
            // Python prints the shortest repr of the double.
            std::string simText = std::to_string(h.simTime);
            (void)simText;
            expected += "rdb " + std::to_string(h.frameNo) + " ";
            char reprBuf[64];
            // Python writes a float with the fewest digits that read back as the same double. The
            // loop tries 1 to 17 digits and stops when strtod returns the exact value; 17 digits
            // are enough for a double, and 0.01 needs just one.
            for (int prec = 1; prec <= 17; ++prec) {
                std::snprintf(reprBuf, sizeof(reprBuf), "%.*g", prec, h.simTime);
                if (std::strtod(reprBuf, nullptr) == h.simTime)
                    break;
            }
            std::string repr = reprBuf;
            // Python marks a float as such: the value 2 is printed as 2.0, while text with a point
            // or an exponent is left alone.
            if (repr.find('.') == std::string::npos && repr.find('e') == std::string::npos)
                repr += ".0";
            expected += repr + " " + std::to_string(m.size()) + " 0x8b80\n";
        } else {
            // SQLite's NULL arrives in Python as None, which is what an SCP message has for its
            // frame and simulation time.
            expected += "scp None None " + std::to_string(m.size()) + " 0x9cac\n";
        }
    }
    EXPECT_EQ(r.out, expected);
}

TEST(RecordReplayTest, MalformedRecordingsAreRefusedWithExitCodeThree)
{
    SorvekTest::TempDir dir;
    const std::string good = dir.file("good.db");
    recordOverTcp(traffic(3), good, 1);

    // Makes a damaged copy of the good recording by running the SQL on it, so that the cases do
    // not affect each other. Copying the one file is enough because the recorder has ended and
    // left no write-ahead log. The output stream is a temporary and is closed before SQLite opens
    // the path.
    auto copyWith = [&](const std::string& name, const char* sql) {
        const std::string path = dir.file(name);
        std::ifstream in(good, std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return path;
    };
    std::string text = dir.file("text.db");
    std::ofstream(text)
        << "this is not a database, just some text that is long enough to look like a header.....";
    std::string cut = dir.file("cut.db");
    {
        std::ifstream in(good, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The first third keeps the database header, so the file looks like SQLite at the start
        // but lacks pages that its content refers to.
        std::ofstream(cut, std::ios::binary) << all.substr(0, all.size() / 3);
    }
    struct Case
    {
        std::string path;
        const char* reported;
    };
    // traffic(3) is stored as frames 1 and 2, the SCP message and frame 3. Row 2 is cut to 30
    // bytes, which leaves its header but not its entries; row 1 is called scp although its bytes
    // are RDB; row 3 becomes 64 zeros, which match neither protocol. The empty text for the cut
    // file is found in any output, so that case checks the exit code alone.
    const Case cases[] = {
        {text, "is not a recording"},
        {cut, ""},
        {copyWith("nometa.db", "DROP TABLE meta"), "is not a recording"},
        {copyWith("version.db", "UPDATE meta SET value = '99' WHERE key = 'schema_version'"),
         "schema version 99"},
        {copyWith("userversion.db", "PRAGMA user_version = 99"), "99 (PRAGMA user_version)"},
        {copyWith("short.db", "UPDATE messages SET bytes = substr(bytes, 1, 30) WHERE id = 2"),
         "message 2 is not one whole"},
        {copyWith("proto.db",
                  "PRAGMA ignore_check_constraints = 1; UPDATE messages SET protocol = 'xyz' WHERE id = 1"),
         "unknown protocol"},
        {copyWith("mixed.db", "UPDATE messages SET protocol = 'scp' WHERE id = 1"),
         "is not one whole scp message"},
        {copyWith("garbage.db", "UPDATE messages SET bytes = zeroblob(64) WHERE id = 3"), "neither RDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PeerServer target;
        ASSERT_TRUE(target.open());
        ToolProcess replay("sorvek-replay", {"--fast", "--wait", "2", c.path,
                                             "tcp:127.0.0.1:" + std::to_string(target.port())});
        const int status = replay.wait();
        EXPECT_EQ(status, 3) << replay.err();
        EXPECT_NE(replay.err().find(c.reported), std::string::npos) << replay.err();
    }
    // A recording that does not exist gives exit code 1, as a missing source does, and not the 3
    // of a malformed one.
    ToolProcess missing("sorvek-replay", {dir.file("none.db"), "udp:127.0.0.1:9"});
    EXPECT_EQ(missing.wait(), 1);
    EXPECT_NE(missing.err().find("check the file name"), std::string::npos);
}

TEST(RecordReplayTest, ReplayRefusesASegmentKeyInUse)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    recordOverTcp(traffic(2, false), file, 1);
    const key_t key = SorvekTest::uniqueIpcKey();
    SorvekTest::ShmKeyGuard guard(key);
    Framework::ShdMem shm(static_cast<unsigned int>(key), 4096, true);
    ASSERT_NE(shm.getStart(), nullptr);
    // The fill pattern makes a write by the replayer visible at both ends of the segment, where
    // the first and the last byte are checked afterwards.
    std::memset(shm.getStart(), 0x5a, 4096);
    ToolProcess replay("sorvek-replay", {"--fast", file, shmArg(key)});
    // The replayer makes its own segment and so must not take over one that is there already, even
    // though this one holds no valid layout.
    EXPECT_EQ(replay.wait(), 1);
    EXPECT_NE(replay.err().find("exists already"), std::string::npos) << replay.err();
    // The segment is left as it was.
    EXPECT_EQ(static_cast<unsigned char*>(shm.getStart())[0], 0x5a);
    EXPECT_EQ(static_cast<unsigned char*>(shm.getStart())[4095], 0x5a);
}

TEST(RecordReplayTest, RecorderRefusesToOverwriteARecording)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    // The content is not a recording at all; that the file exists has to be enough for a refusal.
    std::ofstream(file) << "keep me";
    ToolProcess rec("sorvek-record", {"udp:127.0.0.1:0", file});
    EXPECT_EQ(rec.wait(), 1);
    EXPECT_NE(rec.err().find("--overwrite"), std::string::npos) << rec.err();
    EXPECT_EQ(SorvekTest::TempDir::readFile(file), "keep me");
}

/// One value of a recording's meta table; empty when it is not there.
std::string metaValue(const std::string& path, const char* key)
{
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        // A key that is missing and a file without a meta table both leave value empty, so a
        // comparison with an expected count fails in either case.
        if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = ?1", -1, &st, nullptr) == SQLITE_OK) {
            // SQLITE_STATIC tells SQLite not to copy the text, which holds here because key
            // outlives the statement.
            sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
            if (sqlite3_step(st) == SQLITE_ROW)
                value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

TEST(RecordReplayTest, RecorderCountsMissingFramesAndStoresTheCount)
{
    struct Case
    {
        std::vector<unsigned int> frames;
        const char* missing;
        const char* gaps;
    };
    // In the first case 3 and 4 are missing and then 8 and 9: four frames in two gaps. In the
    // second 5, 6 and 7 are missing, one gap; that the recording begins at 4 does not count. In
    // the third, frame 2 comes in two messages, which is not a gap either.
    const Case cases[] = {{{1, 2, 5, 6, 7, 10}, "4", "2"}, {{4, 8, 9}, "3", "1"}, {{1, 2, 2, 3}, "0", "0"}};
    for (const Case& c : cases) {
        SorvekTest::TempDir dir;
        const std::string file = dir.file("rec.db");
        SCOPED_TRACE(c.missing);
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        ToolProcess rec("sorvek-record", {"-n", std::to_string(c.frames.size()),
                                          "tcp:127.0.0.1:" + std::to_string(peer.port()), file});
        ASSERT_TRUE(peer.accept());
        for (unsigned int f : c.frames)
            ASSERT_TRUE(peer.send(rdbFrame(f, 1)));
        ASSERT_EQ(rec.wait(), 0) << rec.err();
        EXPECT_NE(rec.err().find(std::string("0 malformed, ") + c.missing + " frames missing in " + c.gaps +
                                 " gaps\n"),
                  std::string::npos)
            << rec.err();
        // The same numbers have to be in the file as in the summary, so that someone who has only
        // the recording can see that it is incomplete.
        EXPECT_EQ(metaValue(file, "frames_missing"), c.missing);
        EXPECT_EQ(metaValue(file, "frame_gaps"), c.gaps);
        EXPECT_EQ(countRows(file), static_cast<long long>(c.frames.size()));
    }
}

TEST(RecordReplayTest, RecorderThatCannotOpenItsSourceLeavesNoFile)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    // The number is held but nobody listens on it, so the connection is refused and no other
    // process can take the port in the meantime.
    SorvekTest::HeldPort closed(SorvekTest::HeldPort::tcp);
    ASSERT_TRUE(closed.valid());
    ToolProcess failing("sorvek-record", {"tcp:127.0.0.1:" + std::to_string(closed.port()), file});
    EXPECT_EQ(failing.wait(), 1) << failing.err();
    EXPECT_NE(failing.err().find("cannot connect"), std::string::npos) << failing.err();
    EXPECT_FALSE(std::ifstream(file).good()) << "an empty recording was left behind";

    // The retry needs no --overwrite.
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    ToolProcess retry("sorvek-record", {"-n", "1", "tcp:127.0.0.1:" + std::to_string(peer.port()), file});
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.send(rdbFrame(1, 1)));
    EXPECT_EQ(retry.wait(), 0) << retry.err();
    EXPECT_EQ(countRows(file), 1);
}

TEST(RecordReplayTest, UdpReplayWithoutAListenerGoesOnAndCountsTheRefusals)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    const std::vector<std::vector<uint8_t>> msgs = traffic(6);
    recordOverTcp(msgs, file, 1);
    SorvekTest::HeldPort nobody(SorvekTest::HeldPort::udp);
    ASSERT_TRUE(nobody.valid());
    // A refused datagram is answered by ICMP, and Linux reports that on a later call of the
    // connected socket. The error therefore arrives after the message that caused it, and the
    // replayer has to count it and still send the rest.
    ASSERT_TRUE(nobody.refuseDatagrams());
    ToolProcess replay("sorvek-replay",
                       {"--speed", "20", file, "udp:127.0.0.1:" + std::to_string(nobody.port())});
    ASSERT_EQ(replay.wait(), 0) << replay.err();
    EXPECT_NE(replay.err().find(std::to_string(msgs.size()) + " messages sent, 0 skipped, "),
              std::string::npos)
        << replay.err();
    // The number of refusals is left open, since it depends on how soon the answers come back
    // between two sends.
    EXPECT_NE(replay.err().find(" refused (no receiver listening) in "), std::string::npos) << replay.err();
    // The text of the system error must not appear, as a replay without a receiver is an expected
    // situation and is covered by the count.
    EXPECT_EQ(replay.err().find("Connection refused"), std::string::npos) << replay.err();
}

TEST(RecordReplayTest, FullDiskEndsTheRecordingWithOneReport)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    PeerServer peer;
    ASSERT_TRUE(peer.open());
    // A file size limit stands in for a full disk: writes beyond it fail (EFBIG).
    const std::string command = "trap '' XFSZ; ulimit -f 256; exec '" + toolPath("sorvek-record") +
                                "' --batch 5 tcp:127.0.0.1:" + std::to_string(peer.port()) + " '" + file +
                                "'";
    // The shell sets the limit and then replaces itself with the recorder by exec, so the process
    // that is waited for is the recorder. An ignored signal stays ignored across exec; without the
    // trap SIGXFSZ would kill the recorder instead of letting its write fail.
    ToolProcess rec("/bin/sh", {"-c", command});
    ASSERT_TRUE(peer.accept());
    // 100 frames of about 12 KB each are far beyond the limit.
    for (unsigned int f = 1; f <= 100 && rec.wait(0) < 0; ++f)
        if (!peer.send(rdbFrame(f, 100)))
            break;
    // Sending stops as soon as the recorder has ended or the connection no longer takes data, so
    // both ways out of the loop lead here.
    ASSERT_EQ(rec.wait(), 1) << rec.err();
    const std::string err = rec.err();
    // SQLite can roll a transaction back by itself when a write fails. Ending that transaction
    // once more gives this message, a second error that would hide the real one.
    EXPECT_EQ(err.find("no transaction is active"), std::string::npos) << err;
    // Counts the recorder's own lines except the summary, which is recognised by its words
    // "recorded in". A failure repeated for every further message would raise the number above
    // one.
    size_t reports = 0;
    for (const std::string& l : lines(err))
        if (l.rfind("sorvek-record: ", 0) == 0 && l.find(" recorded in ") == std::string::npos)
            ++reports;
    EXPECT_EQ(reports, 1u) << err;
    // The committed batches are kept, in a database that opens.
    std::string integrity;
    const std::vector<Row> rows = readRows(file, &integrity);
    EXPECT_EQ(integrity, "ok");
    EXPECT_GT(rows.size(), 0u);
}

// ---- reading recordings offline, and replay control ----

/// `v` as Python's repr of a float writes it (for the short values of these tests).
std::string pyFloat(double v)
{
    char buf[32];
    // %g drops trailing zeros, so 4.0 becomes "4" and gets its ".0" back below, and negative zero
    // becomes "-0.0" as in Python. It keeps six significant digits, so longer values and those
    // with an exponent do not belong here.
    std::snprintf(buf, sizeof(buf), "%g", v);
    std::string s = buf;
    return s.find('.') == std::string::npos ? s + ".0" : s;
}

/// Frames with object states in base and extended form, and wheels.
std::vector<std::vector<uint8_t>> objectFrames(unsigned int n)
{
    // For n = 3 this gives frame 1 with base states and a wheel, frame 2 with extended states, and
    // frame 3 with base states and no wheel. The expected texts of the Python tests repeat these
    // conditions.
    std::vector<std::vector<uint8_t>> out;
    for (unsigned int f = 1; f <= n; ++f)
        out.push_back(rdbFrame(f, 2, f % 2 == 0, f == 1));
    return out;
}

/// Runs python3 with `script` on `args`; its standard output, or the reason it failed.
SorvekTest::ChildResult runPython(const std::string& script, const std::vector<std::string>& args)
{
    return SorvekTest::runInChild([&] {
        // execvp takes an array of non-const pointers that ends in null but does not change the
        // strings, hence the casts. The pointers refer to script and args, which live until the
        // call. After -c and the script, the first of args is sys.argv[1] in Python.
        std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>("-c"),
                                const_cast<char*>(script.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("python3", argv.data());
        return 127;
    });
}

/// Records three frames of objectFrames over TCP, dumps them with `--format format`
/// into a file and runs the Python `script` on that file; its standard output goes to
/// `out`.
void dumpThroughPython(const std::string& format, const std::string& script, std::string& out)
{
    // The result goes out through a parameter because ASSERT can be used only in functions that
    // return void.
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    recordOverTcp(objectFrames(3), file, 1);
    // A file: source ends with its last row, so the tool needs neither a count nor a signal to
    // finish.
    ToolProcess dump("sorvek-rdbdump", {"--format", format, "file:" + file});
    ASSERT_EQ(dump.wait(), 0) << dump.err();
    const std::string dumped = dir.file("dump." + format);
    std::ofstream(dumped) << dump.out();
    const SorvekTest::ChildResult r = runPython(script, {dumped});
    ASSERT_EQ(r.status, 0) << r.err << dump.out();
    out = r.out;
}

TEST(RecordReplayTest, DumpReadsARecordingWithinFromAndUntil)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    const std::vector<std::vector<uint8_t>> msgs = traffic(6, false);
    // The messages go out 20 ms apart; on a loaded machine two of them may still be read
    // at once and share a time of receipt, which no window can tell apart: record again.
    std::vector<Row> rows;
    // True when each message was received at least 2 ms after the one before, which leaves a
    // millisecond on either side of an edge placed half-way between them.
    const auto apart = [&] {
        for (size_t i = 1; i < rows.size(); ++i)
            if (rows[i].recvTime - rows[i - 1].recvTime < 0.002)
                return false;
        return true;
    };
    for (int attempt = 0; attempt < 5 && (rows.empty() || !apart()); ++attempt) {
        // The recorder refuses a file that exists already, so the one from the attempt before has
        // to go first.
        std::remove(file.c_str());
        recordOverTcp(msgs, file, 20);
        rows = readRows(file);
        ASSERT_EQ(rows.size(), msgs.size());
    }
    ASSERT_TRUE(apart()) << "every recording had two messages received at once";
    // Window edges half-way between two messages' times of receipt.
    const auto before = [&](size_t i) {
        // The window counts from the first message. With messages at 0, 20 and 40 ms, before(2) is
        // 30 ms, between messages 1 and 2. It needs a neighbour in front, so i is at least 1.
        return std::to_string((rows[i - 1].recvTime + rows[i].recvTime) / 2 - rows[0].recvTime);
    };
    // The counterpart for the end of a window: after(3) lies half-way between messages 3 and 4. It
    // needs a neighbour behind, so i must not be the last index.
    const auto after = [&](size_t i) {
        return std::to_string((rows[i].recvTime + rows[i + 1].recvTime) / 2 - rows[0].recvTime);
    };
    struct Case
    {
        std::vector<std::string> window;
        size_t first, last; // messages expected
    };
    const Case cases[] = {{{}, 0, 5},
                          {{"--from", before(2)}, 2, 5},
                          {{"--until", after(3)}, 0, 3},
                          {{"--from", before(1), "--until", after(4)}, 1, 4}};
    for (const Case& c : cases) {
        // Gives each case a number of its own for the trace: 25 stands for messages 2 to 5, and 14
        // for messages 1 to 4.
        SCOPED_TRACE(c.first * 10 + c.last);
        std::vector<std::string> args = c.window;
        args.push_back("file:" + file);
        ToolProcess dump("sorvek-rdbdump", args);
        ASSERT_EQ(dump.wait(), 0) << dump.err();
        std::string expected;
        // last is included, so the edges check both sides: the message just inside the window is
        // printed and its neighbour outside is not.
        for (size_t i = c.first; i <= c.last; ++i)
            expected += libraryDump(msgs[i], true, false, false);
        EXPECT_EQ(dump.out(), expected);
        EXPECT_NE(dump.err().find(std::to_string(c.last - c.first + 1) + " messages"), std::string::npos)
            << dump.err();
    }
    // A file that is not a recording is malformed input; a window needs a file.
    const std::string text = dir.file("text.db");
    std::ofstream(text) << "not a database, only text that is long enough to look like a header......";
    ToolProcess bad("sorvek-rdbdump", {"file:" + text});
    EXPECT_EQ(bad.wait(), 3) << bad.err();
    EXPECT_NE(bad.err().find("is not a recording"), std::string::npos) << bad.err();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--from", "1", "udp:0"},
                                                 {"--from", "2", "--until", "1", "file:" + file},
                                                 {"file:"}}) {
        // Refused as wrong arguments: a window on a live source, a window that ends before it
        // begins, and a file source without a name.
        ToolProcess refused("sorvek-rdbdump", args);
        EXPECT_EQ(refused.wait(), 2) << refused.err();
    }
    // file: names a source to read from; as the target of a replay it is a wrong argument.
    ToolProcess noTarget("sorvek-replay", {file, "file:" + file});
    EXPECT_EQ(noTarget.wait(), 2) << noTarget.err();
}

TEST(RecordReplayTest, JsonDumpIsReadByPythonsJsonModule)
{
    // Each line is parsed on its own, so the dump has to hold one complete JSON object per message
    // and no line break inside it. Printing chosen fields keeps the expected text independent of
    // the order of the keys.
    const std::string script =
        "import json, sys\n"
        "for line in open(sys.argv[1]):\n"
        "    m = json.loads(line)\n"
        "    print('frame', m['frame'], m['simTime'], m['source'].startswith('tcp:'),\n"
        "          [e['pkgId'] for e in m['entries']])\n"
        "    for e in m['entries']:\n"
        "        for el in e['elements']:\n"
        "            if e['pkgId'] == 9:\n"
        "                print(' object', el['objectId'], el['name'], el['position']['x'], "
        "el['position']['y'],\n"
        "                      el['geometry']['dimX'], 'speed' in el)\n"
        "            else:\n"
        "                print(' package', e['pkgId'], sorted(el)[:2])\n";
    std::string out;
    // A fatal failure in the helper ends only the helper; the wrapper makes it end this test too,
    // instead of comparing an empty text.
    ASSERT_NO_FATAL_FAILURE(dumpThroughPython("json", script, out));
    std::string expected;
    for (unsigned int f = 1; f <= 3; ++f) {
        const bool extended = f % 2 == 0;
        char line[160];
        // The list holds the package numbers in message order. The object states, 9, stand between
        // the two frame delimiters, and the wheel package, 14, is there in frame 1 only.
        std::snprintf(line, sizeof(line), "frame %u %s True [1, 9%s, 2]\n", f,
                      f == 1   ? "0.01"
                      : f == 2 ? "0.02"
                               : "0.03",
                      f == 1 ? ", 14" : "");
        expected += line;
        for (unsigned int i = 0; i < 2; ++i) {
            // The values repeat how rdbFrame places its objects: in frame 2, object 101 is car1 at
            // x = 1.5 * 1 + 2 = 3.5 and y = -2.25. The speed is there only in extended states.
            std::snprintf(line, sizeof(line), " object %u car%u %s %s 4.5 %s\n", 100 + i, i,
                          pyFloat(1.5 * i + f).c_str(), pyFloat(-2.25 * i).c_str(),
                          extended ? "True" : "False");
            expected += line;
        }
        if (f == 1)
            expected += " package 14 ['flags', 'id']\n";
    }
    EXPECT_EQ(out, expected);
}

TEST(RecordReplayTest, CsvObjectsGiveOneRowPerObjectStateWithUniqueColumnNames)
{
    // A set drops duplicates, so equal lengths mean that no column name occurs twice. This matters
    // for the second half of the script: DictReader keeps just the last of two columns with the
    // same name. The sum shows that the line of names is written once for the whole dump and not
    // for each frame.
    const std::string script =
        "import csv, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
        "head = rows[0]\n"
        "print(len(head) == len(set(head)), head[:4], sum(1 for r in rows if r == head))\n"
        "for r in csv.DictReader(open(sys.argv[1], newline='')):\n"
        "    print(r['frame'], r['objectId'], r['name'], float(r['position.x']),\n"
        "          float(r['position.y']), r['speed.x'] != '')\n";
    std::string out;
    ASSERT_NO_FATAL_FAILURE(dumpThroughPython("csv-objects", script, out));
    std::string expected = "True ['recvTime', 'simTime', 'frame', 'objectId'] 1\n";
    // Three frames with two objects each give six rows; the wheel in frame 1 adds none. In the
    // base form the speed columns exist but are empty, which the script prints as False.
    for (unsigned int f = 1; f <= 3; ++f)
        for (unsigned int i = 0; i < 2; ++i) {
            char line[96];
            std::snprintf(line, sizeof(line), "%u %u car%u %s %s %s\n", f, 100 + i, i,
                          pyFloat(1.5 * i + f).c_str(), pyFloat(-2.25 * i).c_str(),
                          f % 2 == 0 ? "True" : "False");
            expected += line;
        }
    EXPECT_EQ(out, expected);
}

TEST(RecordReplayTest, ReplayUntilLoopAndCountChooseWhatIsSent)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("rec.db");
    const std::vector<std::vector<uint8_t>> msgs = traffic(4, false);
    recordOverTcp(msgs, file, 20);
    const std::vector<Row> rows = readRows(file);
    ASSERT_EQ(rows.size(), msgs.size());
    // The edge lies 5 ms after message 1. The next message was sent about 20 ms later, so two
    // messages fit into the window.
    const std::string until = std::to_string(rows[1].recvTime - rows[0].recvTime + 0.005);
    struct Case
    {
        std::vector<std::string> args;
        std::vector<size_t> sent; // indexes into msgs, in order
    };
    // --loop 0 repeats without end, so --count is what stops that case: one full pass of four
    // messages and two more, which shows that the count runs on across passes. With --until each
    // pass covers the window only.
    const Case cases[] = {
        {{"--loop", "3"}, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
        {{"--count", "3"}, {0, 1, 2}},
        {{"--until", until}, {0, 1}},
        {{"--until", until, "--loop", "2"}, {0, 1, 0, 1}},
        {{"--loop", "0", "--count", "6"}, {0, 1, 2, 3, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--fast", file, "tcp:127.0.0.1:" + std::to_string(peer.port())});
        ToolProcess replay("sorvek-replay", args);
        ASSERT_TRUE(peer.accept());
        ASSERT_EQ(replay.wait(), 0) << replay.err();
        size_t total = 0;
        for (size_t i : c.sent)
            total += msgs[i].size();
        // One byte more than expected is asked for, so that a message sent too many shows up in
        // the comparison instead of staying unread.
        const std::vector<uint8_t> got = peer.receive(total + 1, 2000);
        std::vector<uint8_t> want;
        for (size_t i : c.sent)
            want.insert(want.end(), msgs[i].begin(), msgs[i].end());
        EXPECT_EQ(got, want);
        EXPECT_NE(replay.err().find(std::to_string(c.sent.size()) + " messages sent"), std::string::npos)
            << replay.err();
    }
}

} // namespace
