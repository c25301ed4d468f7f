// sorvek-info as a process on recordings that sorvek-record made from several sources,
// and on damaged ones; sorvek-replay --source on the same recordings.

#include "ToolTestSupport.hh"

#include "SorvekVersion.hh"
#include "support/Net.hh"

#include <sqlite3.h>

#include <fstream>

using namespace ToolTest;

namespace {

/// Sends one datagram to 127.0.0.1:`port`.
bool sendDatagram(int port, const std::vector<uint8_t>& bytes)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    close(fd);
    // A failed socket() needs no branch of its own: sendto() on -1 returns -1, which does not
    // equal the size.
    return n == static_cast<ssize_t>(bytes.size());
}

/// Runs SQL on a recording (to damage it on purpose).
bool execSql(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closed on failure as well, since sqlite3_open usually leaves a handle to release even when
    // it fails; closing a null handle does nothing.
    sqlite3_close(db);
    return ok;
}

/// A recording of two sources made by one recorder: RDB frames 1, 2, 5, 6 and an SCP
/// message over TCP, frames 10 to 12 as datagrams.
struct TwoSourceRecording
{
    // Declared before `file`, whose initialiser uses it. The recording is deleted with this
    // object, so the object has to outlive every tool run on it.
    SorvekTest::TempDir dir;
    std::string file = dir.file("two.db");
    std::vector<std::vector<uint8_t>> tcpMsgs, udpMsgs;
    std::string tcpSource, udpSource;

    // The ASSERT macros only return from this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void make()
    {
        // Frames 3 and 4 are left out, which gives the TCP source its one gap of two frames. The
        // second argument becomes 2, 3, 3 and 1 for the four frames.
        for (unsigned int f : {1u, 2u, 5u, 6u})
            tcpMsgs.push_back(rdbFrame(f, 1 + f % 3));
        // Goes in third, between frames 2 and 5, so two RDB messages precede it on the connection;
        // the damage case that cuts row 2 expects an rdb message there.
        tcpMsgs.insert(tcpMsgs.begin() + 2, scpMessage("taskControl", "recorder", "<Start/>"));
        for (unsigned int f : {10u, 11u, 12u})
            udpMsgs.push_back(rdbFrame(f, 4));
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        tcpSource = "tcp:127.0.0.1:" + std::to_string(peer.port());
        // The count is 5 + 3 = 8, so the recorder ends by itself after the last message and wait()
        // below can expect exit code 0.
        ToolProcess rec("sorvek-record", {"-n", std::to_string(tcpMsgs.size() + udpMsgs.size()), tcpSource,
                                          "udp:127.0.0.1:0", file});
        // The system picks the UDP port, so it has to be read from the recorder's announcement
        // before a datagram can be sent. The source name built from it carries the real port,
        // while the argument keeps port 0.
        const int udpPort = rec.announcedPort("receiving on udp:");
        ASSERT_GT(udpPort, 0) << rec.err();
        udpSource = "udp:" + std::to_string(udpPort);
        ASSERT_TRUE(peer.accept());
        for (const auto& m : tcpMsgs)
            ASSERT_TRUE(peer.send(m));
        for (const auto& m : udpMsgs)
            ASSERT_TRUE(sendDatagram(udpPort, m));
        ASSERT_EQ(rec.wait(), 0) << rec.err();
        // The literal 8 depends on the frame lists above and has to change with them.
        ASSERT_NE(rec.err().find("8 messages"), std::string::npos) << rec.err();
    }
};

long long totalBytes(const std::vector<std::vector<uint8_t>>& msgs, bool rdbOnly = false)
{
    long long n = 0;
    // A first byte of 0x80 is what counts as RDB here, so no message may be empty. Callers get the
    // SCP bytes by subtracting the RDB total from the whole.
    for (const auto& m : msgs)
        if (!rdbOnly || m[0] == 0x80)
            n += static_cast<long long>(m.size());
    return n;
}

/// The parts of the JSON report the tests compare, as Python's json module reads them.
const char* kReadReport = R"(
import json, sys
r = json.loads(sys.stdin.read())
print("messages", r["messages"], r["bytes"], r["protocols"]["rdb"]["messages"], r["protocols"]["scp"]["messages"],
      r["protocols"]["scp"]["bytes"])
for s in r["sources"]:
    print("source", s["source"], s["messages"], s["bytes"], s["frames"] and s["frames"]["first"],
          s["frames"] and s["frames"]["last"], s["framesMissing"], s["frameGaps"])
print("frames", r["frames"] and r["frames"]["first"], r["frames"] and r["frames"]["last"], r["framesMissing"],
      r["frameGaps"], r["recordedFramesMissing"], r["recordedFrameGaps"])
for g in r["gaps"]:
    print("gap", g["source"], g["after"], g["next"], g["missing"])
print("largest", r["largest"] and r["largest"]["bytes"], r["largest"] and r["largest"]["source"])
print("by", r["createdBy"], r["createdByVersion"], r["schemaVersion"], r["readable"])
print("times", r["start"] is not None and r["end"]["recvTime"] >= r["start"]["recvTime"],
      r["start"] and r["start"]["simTime"], r["end"] and r["end"]["simTime"],
      r["start"] and r["start"]["utc"].endswith("Z"), r["duration"] is not None and r["duration"] >= 0)
print("damaged", r["damagedMessages"], len(r["damaged"]))
for d in r["damaged"]:
    print("damage", d)
)";

/// sorvek-info --json on `file`, read by Python; the exit code of sorvek-info in `status`.
std::string readReport(const std::string& file, int& status)
{
    ToolProcess info("sorvek-info", {"--json", file});
    // Handed back unchecked, because a damaged recording gives exit code 3 and still prints a
    // report that can be parsed.
    status = info.wait();
    SorvekTest::TempDir dir;
    const std::string json = dir.file("report.json");
    // The temporary stream is destroyed at the end of this statement, which flushes the file
    // before the child opens it.
    std::ofstream(json) << info.out();
    SorvekTest::ChildResult py = SorvekTest::runInChild([&] {
        const int in = open(json.c_str(), O_RDONLY);
        // The script reads its standard input, so the report takes the place of descriptor 0
        // before Python replaces this process; 127 is returned only if that exec fails.
        dup2(in, 0);
        execlp("python3", "python3", "-c", kReadReport, static_cast<char*>(nullptr));
        return 127;
    });
    // Also fails when the output is not JSON or lacks a key, as the script indexes the keys
    // directly and Python then exits with an error.
    EXPECT_EQ(py.status, 0) << py.err << info.out() << info.err();
    return py.out;
}

TEST(InfoTest, SummarisesARecordingOfTwoSourcesInTextAndJson)
{
    TwoSourceRecording r;
    ASSERT_NO_FATAL_FAILURE(r.make());
    const long long tcpBytes = totalBytes(r.tcpMsgs), udpBytes = totalBytes(r.udpMsgs);
    const long long scpBytes = tcpBytes - totalBytes(r.tcpMsgs, true);
    int status = -1;
    const std::string report = readReport(r.file, status);
    EXPECT_EQ(status, 0);
    // Missing frames are counted per source: TCP runs from 1 to 6 without 3 and 4, hence "1 6 2
    // 1", and UDP from 10 to 12 without a gap. The step from 6 to 10 lies between two sources, so
    // the totals stay at 2 missing in 1 gap. The last pair on the "frames" line is the recorder's
    // own count.
    const std::string expected[] = {
        "messages 8 " + std::to_string(tcpBytes + udpBytes) + " 7 1 " + std::to_string(scpBytes),
        "source " + r.tcpSource + " 5 " + std::to_string(tcpBytes) + " 1 6 2 1",
        "source " + r.udpSource + " 3 " + std::to_string(udpBytes) + " 10 12 0 0",
        "frames 1 12 2 1 2 1",
        "gap " + r.tcpSource + " 2 5 2",
        "largest " + std::to_string(r.udpMsgs[0].size()) + " " + r.udpSource,
        std::string("by sorvek-record ") + SORVEK_VERSION_STRING + " 1 True",
        "damaged 0 0",
    };
    // The appended newline ties the match to the end of the line, so a longer last number does not
    // pass for the expected one.
    for (const std::string& line : expected)
        EXPECT_NE(report.find(line + "\n"), std::string::npos) << line << "\n" << report;
    // The simulation times of the first and the last RDB message (frame * 0.01).
    EXPECT_NE(report.find("times True 0.01 "), std::string::npos) << report;
    // These two values say that the start's UTC text ends in "Z" and that the duration is not
    // negative; the end's simulation time printed before them is not compared.
    EXPECT_NE(report.find(" True True\n"), std::string::npos) << report;

    ToolProcess text("sorvek-info", {r.file});
    ASSERT_EQ(text.wait(), 0) << text.err();
    // Seven frames are the 4 of TCP and 3 of UDP, not the span from 1 to 12. The "Recorded" line
    // repeats the recorder's arguments, so its UDP port is still 0.
    for (const std::string& line :
         {std::string("Messages:    8 messages, ") + std::to_string(tcpBytes + udpBytes) + " bytes",
          "  scp:       1 messages, " + std::to_string(scpBytes) + " bytes", std::string("Sources:     2"),
          "  " + r.tcpSource + ": 5 messages", std::string("Frames:      frames 1 to 12 (7 frames)"),
          std::string("Missing:     2 frames in 1 gaps (from the frame numbers); as the recorder counted: 2 "
                      "frames in 1 gaps"),
          "  " + r.tcpSource + ": 2 missing between frames 2 and 5", std::string("Damaged:     nothing"),
          std::string("Recorded:    ") + r.tcpSource + " udp:127.0.0.1:0"})
        EXPECT_NE(text.out().find(line), std::string::npos) << line << "\n" << text.out();
}

TEST(InfoTest, ReplayOfOneSourceSendsOnlyItsMessages)
{
    TwoSourceRecording r;
    ASSERT_NO_FATAL_FAILURE(r.make());
    for (const auto& pick :
         {std::make_pair(r.udpSource, r.udpMsgs), std::make_pair(r.tcpSource, r.tcpMsgs)}) {
        SCOPED_TRACE(pick.first);
        PeerServer peer;
        ASSERT_TRUE(peer.open());
        ToolProcess replay("sorvek-replay", {"--fast", "-q", "--source", pick.first, r.file,
                                             "tcp:127.0.0.1:" + std::to_string(peer.port())});
        ASSERT_TRUE(peer.accept());
        std::vector<uint8_t> expected;
        for (const auto& m : pick.second)
            expected.insert(expected.end(), m.begin(), m.end());
        EXPECT_EQ(replay.wait(), 0) << replay.err();
        // Asks for one byte more than expected, so that a message of the other source would show
        // as surplus. The datagrams come back over TCP as one stream, hence the joined messages.
        EXPECT_EQ(peer.receive(expected.size() + 1, 500), expected);
    }
    // A source the recording does not hold is refused, naming those it holds.
    ToolProcess wrong("sorvek-replay", {"--source", "tcp:127.0.0.1:1", r.file, "udp:127.0.0.1:9"});
    EXPECT_EQ(wrong.wait(), 2) << wrong.err();
    EXPECT_NE(wrong.err().find("its sources: " + r.tcpSource + ", " + r.udpSource), std::string::npos)
        << wrong.err();
}

TEST(InfoTest, RecorderRefusesASourceGivenTwice)
{
    SorvekTest::TempDir dir;
    // Port 0 could open twice on different ports, yet the repeated text alone is refused, and the
    // check below shows that no recording file is left.
    ToolProcess rec("sorvek-record", {"udp:0", "udp:0", dir.file("x.db")});
    EXPECT_EQ(rec.wait(), 2) << rec.err();
    EXPECT_NE(rec.err().find("given twice"), std::string::npos) << rec.err();
    EXPECT_FALSE(std::ifstream(dir.file("x.db")).good());
}

TEST(InfoTest, DamagedRecordingsSayWhatIsDamagedAndReportWhatCouldBeRead)
{
    struct Case
    {
        const char* name;
        std::string sql;       ///< run on the recording; empty: none
        bool garble;           ///< the second half of the file overwritten
        const char* said;      ///< in the damage list
        const char* stillRead; ///< in the report all the same
    };
    const Case cases[] = {
        {"a cut message", "UPDATE messages SET bytes = substr(bytes, 1, 30) WHERE id = 2", false,
         "damage message 2 is not one whole rdb message of 30 bytes", "messages 7 "},
        {"an unknown protocol",
         "PRAGMA ignore_check_constraints = 1; UPDATE messages SET protocol = 'xyz' WHERE id = 4", false,
         "damage message 4 has an unknown protocol", "source "},
        {"a wrong count in the meta table", "UPDATE meta SET value = 'many' WHERE key = 'frames_missing'",
         false, "frames_missing is not a count: <many>", "messages 8 "},
        {"an index that does not match its table",
         "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, '(sim_time)', '(frame)') "
         "WHERE name = 'messages_sim_time'",
         false, "damage the database is damaged: ", "messages 8 "},
        {"a file damaged in its second half", "", true, "damage ", "by sorvek-record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a recording of its own, as the damage stays in the file.
        TwoSourceRecording r;
        ASSERT_NO_FATAL_FAILURE(r.make());
        if (!c.sql.empty()) {
            ASSERT_TRUE(execSql(r.file, c.sql));
        }
        if (c.garble) {
            // Rows enough for several pages, then half of the file cut off.
            std::string rows = "BEGIN;";
            // The copies repeat row 1 inside one transaction, which spares a commit for each of
            // the 200 inserts.
            for (int i = 0; i < 200; ++i)
                rows += "INSERT INTO messages (recv_time, source, protocol, bytes) SELECT recv_time, source, "
                        "protocol, bytes FROM messages WHERE id = 1;";
            ASSERT_TRUE(execSql(r.file, rows + "COMMIT;"));
            // The pages of the second half overwritten with garbage: the meta table,
            // created first, stays in the first.
            std::fstream f(r.file, std::ios::binary | std::ios::in | std::ios::out | std::ios::ate);
            // Opening at the end makes tellp() the file size, and opening for both input and
            // output keeps the content, which output alone would truncate.
            const long size = static_cast<long>(f.tellp());
            f.seekp(size / 2);
            // The length is size - size / 2, so the file keeps its size even when that is odd: of
            // 101 bytes, 50 stay and 51 are overwritten. The stream closes with this block, before
            // sorvek-info reads the file.
            f << std::string(static_cast<size_t>(size - size / 2), '\x5a');
        }
        int status = -1;
        const std::string report = readReport(r.file, status);
        // Damage gives exit code 3, yet the report must hold both the complaint and what was still
        // readable.
        EXPECT_EQ(status, 3);
        EXPECT_NE(report.find(c.said), std::string::npos) << report;
        EXPECT_NE(report.find(c.stillRead), std::string::npos) << report;
        EXPECT_EQ(report.find("damaged 0 0\n"), std::string::npos) << report;
        ToolProcess text("sorvek-info", {r.file});
        EXPECT_EQ(text.wait(), 3);
        EXPECT_NE(text.err().find("is damaged"), std::string::npos) << text.err();
        EXPECT_EQ(text.out().find("Damaged:     nothing"), std::string::npos) << text.out();
    }
}

TEST(InfoTest, ListsOfGapsAndOfDamagedRowsAreBoundedWhileTheirCountsStayWhole)
{
    TwoSourceRecording r;
    ASSERT_NO_FATAL_FAILURE(r.make());
    // 1002 more frames with every second number missing (1001 gaps), and 25 cut rows.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(r.file.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // ?1 feeds both the receive time and the frame number, so one bind sets both and the times
    // rise with the frames.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO messages (recv_time, sim_time, frame, source, protocol, bytes) "
                                 "VALUES (1e9 + ?1, 0, ?1, 'udp:9', 'rdb', ?2)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    // The first 1002 rows hold whole frames numbered 100, 102 and so on up to 2102; the last 25
    // bind only 30 bytes of theirs and so count as damaged.
    for (int i = 0; i < 1002 + 25; ++i) {
        const std::vector<uint8_t> frame = rdbFrame(static_cast<unsigned int>(100 + 2 * i), 1);
        sqlite3_bind_int(st, 1, 100 + 2 * i);
        // SQLite has to copy the blob, because the binding survives sqlite3_reset() while `frame`
        // is gone after this pass.
        sqlite3_bind_blob(st, 2, frame.data(), i < 1002 ? static_cast<int>(frame.size()) : 30,
                          SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        // Without the reset, the binds of the next pass would be refused on a statement that has
        // already been stepped.
        sqlite3_reset(st);
    }
    // Has to precede sqlite3_close(), which refuses to close a connection that still has a
    // prepared statement.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    ToolProcess info("sorvek-info", {"--json", r.file});
    EXPECT_EQ(info.wait(), 3) << info.err();
    SorvekTest::TempDir dir;
    const std::string json = dir.file("report.json");
    std::ofstream(json) << info.out();
    SorvekTest::ChildResult py = SorvekTest::runInChild([&] {
        // This script opens the file named by its first argument, so standard input needs no
        // redirection here.
        execlp("python3", "python3", "-c",
               "import json, sys; r = json.load(open(sys.argv[1])); "
               "print(len(r['gaps']), r['frameGaps'], len(r['damaged']), r['damagedMessages'])",
               json.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    // The 1001 gaps added here and the one of the TCP source make 1002, of which 1000 are listed;
    // of the 25 damaged rows 20 are listed.
    EXPECT_EQ(py.out, "1000 1002 20 25\n") << py.err;
    ToolProcess text("sorvek-info", {r.file});
    EXPECT_EQ(text.wait(), 3);
    // The text report prints 10 gaps itself: 1002 - 10 = 992.
    EXPECT_NE(text.out().find("(992 gaps more; --json lists up to 1000)"), std::string::npos) << text.out();
    EXPECT_NE(text.out().find("Damaged:     25 messages cannot be read"), std::string::npos) << text.out();
}

TEST(InfoTest, FilesThatAreNoRecordingAndWrongArguments)
{
    SorvekTest::TempDir dir;
    const std::string notes = dir.file("notes.txt");
    std::ofstream(notes) << "not a database at all, but long enough to look like a file of something\n";
    int status = -1;
    const std::string report = readReport(notes, status);
    // A file that is no database ends like a damaged recording, with code 3 and a report whose
    // counts are zero; a missing file gives 1 instead.
    EXPECT_EQ(status, 3);
    EXPECT_NE(report.find("is not a recording of sorvek-record"), std::string::npos) << report;
    EXPECT_NE(report.find("messages 0 0"), std::string::npos) << report;

    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    // a.db and b.db are not created here, so code 2 rather than 1 shows that the arguments are
    // judged before a file is opened.
    const Case cases[] = {
        {{dir.file("missing.db")}, 1, "check the file name"},
        {{}, 2, "give the FILE"},
        {{"a.db", "b.db"}, 2, "give the FILE"},
        {{"--colour", "a.db"}, 2, "see sorvek-info --help"},
    };
    for (const Case& c : cases) {
        ToolProcess info("sorvek-info", c.args);
        EXPECT_EQ(info.wait(), c.status) << info.err();
        EXPECT_NE(info.err().find(c.said), std::string::npos) << info.err();
    }
    ToolProcess version("sorvek-info", {"--version"});
    EXPECT_EQ(version.wait(), 0);
    // Compared as a whole, so the version line must be all that goes to standard output.
    EXPECT_EQ(version.out(), std::string("sorvek-info ") + SORVEK_VERSION_STRING + "\n");
}

} // namespace
