// The recorder and the replay against the plain costs of their sources:
//  - sorvek-record reading 1000-object RDB frames over TCP and shared memory as fast as
//    the writer can send them, against a plain reader process of the same source;
//  - the same at a paced 1 kHz, reporting whether every frame arrived and how far the
//    writer fell behind its schedule;
//  - sorvek-replay --fast to a TCP peer against reading the recording alone.

#include "RatioReport.hh"

#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"
#include "Recording.hh"
#include "ShdMem.hh"
#include "ToolSupport.hh"

#include <fcntl.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned int kObjects = 1000;
// At a period of 0.001 s these frames make a run of about one second.
constexpr unsigned int kFrames = 1000;

// The process id keeps benchmark processes running at the same time from using each other's files.
std::string tempPath(const char* name)
{
    return std::string("/tmp/sorvek_tools_bench_") + std::to_string(getpid()) + "_" + name;
}

// Builds one message by passing the same pointer, null at first, to addPackage three times, then
// copies it into a vector and frees the original. Its length is headerSize + dataSize from the
// message header.
std::vector<uint8_t> frame(unsigned int no)
{
    RDB_MSG_t* msg = nullptr;
    Framework::RDBHandler::addPackage(msg, no * 0.001, no, RDB_PKG_ID_START_OF_FRAME);
    RDB_OBJECT_STATE_BASE_t* s = static_cast<RDB_OBJECT_STATE_BASE_t*>(
        Framework::RDBHandler::addPackage(msg, no * 0.001, no, RDB_PKG_ID_OBJECT_STATE, kObjects));
    // The states are filled in before the next addPackage call, which gets msg again and may leave
    // s pointing to an old buffer. The positions differ from frame to frame: object 10 of frame 3
    // has x = 13.
    for (unsigned int i = 0; i < kObjects; ++i) {
        s[i].id = i;
        s[i].pos.x = i + no;
    }
    Framework::RDBHandler::addPackage(msg, no * 0.001, no, RDB_PKG_ID_END_OF_FRAME);
    const uint8_t* p = reinterpret_cast<uint8_t*>(msg);
    std::vector<uint8_t> out(p, p + msg->hdr.headerSize + msg->hdr.dataSize);
    std::free(msg);
    return out;
}

/// A tool process with its standard error in a file.
struct Proc
{
    // Either starts a tool and sends its standard error to a file, or takes over a child that is
    // already forked. In the second case err stays empty, and wait() then has no file to remove.
    int pid = -1;
    std::string err;
    // The file name is fixed before the fork, so parent and child agree on it; tempPath called in
    // the child would use the child's process id. The random suffix tells apart the processes
    // started by one benchmark run.
    Proc(const std::vector<std::string>& args) : err(tempPath("err") + std::to_string(std::rand()))
    {
        pid = fork();
        if (pid == 0) {
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            // The pointers refer to the strings in args, which stay alive until execv replaces the
            // process. execv needs the null pointer at the end of the array.
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and stream buffers
            // inherited from the benchmark, and the caller sees the failure as exit code 127.
            _exit(127);
        }
    }
    explicit Proc(int childPid) : pid(childPid) {}
    // Reads the file again from its start every 5 ms, for 2000 tries or roughly 10 seconds, and
    // looks at its first 4095 bytes only. A file that does not exist yet just costs one try.
    bool waitErr(const char* text)
    {
        for (int i = 0; i < 2000; ++i) {
            FILE* f = std::fopen(err.c_str(), "r");
            char buf[4096] = {0};
            if (f) {
                size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
                buf[n] = 0;
                std::fclose(f);
                if (std::strstr(buf, text))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Blocks until the process ends and returns its exit code, or -1 if a signal ended it. It also
    // deletes the error file, so waitErr has to come before it.
    int wait()
    {
        int ws = 0;
        waitpid(pid, &ws, 0);
        if (!err.empty())
            unlink(err.c_str());
        return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
};

std::string tool(const char* name)
{
    return std::string(SORVEK_TOOLS_DIR) + "/" + name;
}

// Returns -1 if the file cannot be opened or summarised, which never equals kFrames, so the
// callers need just one comparison. The other results of summary are dropped.
long long rows(const std::string& file)
{
    SorvekTools::RecordingReader r;
    std::string error;
    bool malformed;
    long long count = -1, largest;
    double a, b;
    if (!r.open(file, error, malformed) || !r.summary(count, a, b, largest, error))
        return -1;
    return count;
}

// The -wal and -shm files are the ones SQLite keeps beside a database in WAL mode, and they have
// to go together with it. Missing files do no harm, since the results of unlink are ignored.
void removeRecording(const std::string& file)
{
    unlink(file.c_str());
    unlink((file + "-wal").c_str());
    unlink((file + "-shm").c_str());
}

/// A reader process that frames `frames` messages from a TCP server and exits.
int plainTcpReader(int port, unsigned int frames)
{
    // The parent returns at once with the process id. The child leaves through _exit on every
    // path, so it never runs on into the benchmark loop: 0 means all frames came, 1 no connection,
    // 2 a connection lost too early.
    int pid = fork();
    if (pid != 0)
        return pid;
    Com::PortTCPClient client(std::string("127.0.0.1"), port, false, false);
    if (!client.open())
        _exit(1);
    SorvekTools::StreamFramer framer;
    unsigned int got = 0;
    while (got < frames) {
        void* block = nullptr;
        if (client.read(block)) {
            framer.append(block, static_cast<size_t>(client.getTransmitSize()));
            std::free(block);
            SorvekTools::MessageView v;
            std::string why;
            // A block need not match a message: it can complete several or none, so every finished
            // message is taken out before the next read.
            while (framer.next(v, why) == SorvekTools::FrameResult::complete)
                ++got;
        } else if (!client.isConnected()) {
            _exit(2);
        }
    }
    _exit(0);
}

/// Sends `frames` frames to the one client of `server`; `periodS` > 0 paces them.
/// Returns the largest lag behind the schedule in seconds.
double sendFrames(Com::PortTCPServer& server, const std::vector<std::vector<uint8_t>>& msgs,
                  unsigned int frames, double periodS)
{
    const double t0 = SorvekTools::monoTime();
    double maxLag = 0.0;
    for (unsigned int i = 0; i < frames; ++i) {
        // Due times are counted from t0, not from the previous frame, so a late frame does not
        // shift the schedule: frame 250 at 1 kHz is due at t0 + 0.25 s. With periodS 0 every frame
        // is due at t0, and the lag is then simply the time since the start.
        const double due = t0 + i * periodS;
        while (periodS > 0.0 && SorvekTools::monoTime() < due) {
        }
        // Taken before the write, so a slow write shows up in the lag of the frames after it.
        maxLag = std::max(maxLag, SorvekTools::monoTime() - due);
        // The prepared messages are used in rotation: with eight of them, i = 9 sends msgs[1]
        // again.
        const std::vector<uint8_t>& m = msgs[i % msgs.size()];
        server.write(const_cast<uint8_t*>(m.data()), m.size(), -1);
    }
    server.flush();
    return maxLag;
}

const std::vector<std::vector<uint8_t>>& frames()
{
    // Built once, on the first call, and kept for the whole run. The eight frames hold the same
    // packages and object count, so the size of the first stands for all of them in the byte
    // totals.
    static std::vector<std::vector<uint8_t>> f = [] {
        std::vector<std::vector<uint8_t>> v;
        for (unsigned int i = 0; i < 8; ++i)
            v.push_back(frame(i + 1));
        return v;
    }();
    return f;
}

// One iteration is a complete run with a fresh server, a fresh reader process and, for the
// recorder, a fresh file. The server has to be open before the reader is started, because the
// reader is given its port.
void tcpRun(benchmark::State& state, bool recorder, double periodS, const char* sync = "--batch=100")
{
    for (auto _ : state) {
        Com::PortTCPServer server(std::string("127.0.0.1"), 0, true, false, 1);
        server.setTimeout(10000);
        if (!server.open(0)) {
            state.SkipWithError("no server port");
            return;
        }
        const std::string file = tempPath("tcp.db");
        removeRecording(file);
        Proc reader = recorder ? Proc({tool("sorvek-record"), "-q", sync, "-n", std::to_string(kFrames),
                                       "tcp:127.0.0.1:" + std::to_string(server.getId()), file})
                               : Proc(plainTcpReader(server.getId(), kFrames));
        // The clock starts only once the reader has connected, so starting the process is not
        // counted.
        while (!server.checkForClient()) {
        }
        const double t0 = SorvekTools::monoTime();
        const double lag = sendFrames(server, frames(), kFrames, periodS);
        // Waiting for the reader to exit is part of the measured time: the figure covers reading
        // and storing the last frame, not just sending it.
        const int rc = reader.wait();
        state.SetIterationTime(SorvekTools::monoTime() - t0);
        // The plain reader shows a loss by its exit code alone; for the recorder the rows in the
        // file are counted as well, after the time has been taken.
        if (rc != 0 || (recorder && rows(file) != kFrames))
            state.SkipWithError("frames were lost");
        state.counters["writer_max_lag_ms"] = lag * 1000.0;
        removeRecording(file);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * kFrames * static_cast<int64_t>(frames()[0].size()));
}

void shmRun(benchmark::State& state, bool recorder, double periodS, const char* sync = "--batch=100")
{
    for (auto _ : state) {
        key_t key = static_cast<key_t>(0x53000000 | (getpid() & 0xffffff));
        // Room for two buffers, each a whole message with some to spare; the 2 has to agree with
        // the buffer count given to shmConfigure.
        const size_t size = 12 + 2 * (36 + frames()[0].size() + 1024);
        Framework::ShdMem shm(static_cast<unsigned int>(key), size, true);
        Framework::RDBHandler writer;
        writer.shmConfigure(shm.getStart(), 2, shm.getSize());
        writer.shmHdrUpdate();
        const std::string file = tempPath("shm.db");
        removeRecording(file);
        char keyText[32];
        // The 0x2 here must be the same mask that the plain reader and shmWriteMsg are given
        // below.
        std::snprintf(keyText, sizeof(keyText), "shm:0x%x:0x2", static_cast<unsigned int>(key));
        int childPid = -1;
        if (!recorder) {
            childPid = fork();
            if (childPid == 0) {
                // The child opens the segment again by its key, as a separate program would,
                // instead of using the mapping inherited through fork.
                Framework::ShdMem seg(static_cast<unsigned int>(key), 0, false);
                Framework::RDBShmReader r(seg.getStart(), seg.getSize(), 0x2);
                unsigned int got = 0;
                while (got < kFrames) {
                    // One read can handle several messages or none, so the loop adds up the
                    // returned counts; a negative result ends the child with code 2.
                    int n = r.read([&](RDB_MSG_t*) {}, 5.0);
                    if (n < 0)
                        _exit(2);
                    got += static_cast<unsigned int>(n);
                }
                _exit(0);
            }
        }
        Proc reader =
            recorder ? Proc({tool("sorvek-record"), "-q", sync, "-n", std::to_string(kFrames), keyText, file})
                     : Proc(childPid);
        // The recorder announces on its standard error that it is reading, so the run can wait for
        // that text. The plain reader prints nothing and gets a fixed 50 ms to attach.
        if (recorder)
            reader.waitErr("reading shm:");
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double t0 = SorvekTools::monoTime();
        int last = -1;
        double maxLag = 0.0;
        // The frames are byte vectors, but shmWriteMsg takes an RDB_MSG_t pointer, so they are
        // copied into 32-bit words for alignment. The word count is rounded up: 10 bytes would
        // need (10 + 3) / 4 = 3 words.
        std::vector<std::vector<uint32_t>> aligned;
        for (auto& f : frames()) {
            aligned.emplace_back((f.size() + 3) / 4);
            std::memcpy(aligned.back().data(), f.data(), f.size());
        }
        for (unsigned int i = 0; i < kFrames; ++i) {
            const double due = t0 + i * periodS;
            while (periodS > 0.0 && SorvekTools::monoTime() < due) {
            }
            maxLag = std::max(maxLag, SorvekTools::monoTime() - due);
            writer.shmWriteMsg(reinterpret_cast<RDB_MSG_t*>(aligned[i % aligned.size()].data()), 0x2, last,
                               10.0);
        }
        const int rc = reader.wait();
        state.SetIterationTime(SorvekTools::monoTime() - t0);
        if (rc != 0 || (recorder && rows(file) != kFrames))
            state.SkipWithError("frames were lost");
        state.counters["writer_max_lag_ms"] = maxLag * 1000.0;
        // The key depends only on the process id, so the next iteration uses the same one and this
        // segment must be gone by then. The reader has already exited at this point.
        shm.destroy();
        removeRecording(file);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * kFrames * static_cast<int64_t>(frames()[0].size()));
}

void BM_PlainReaderTcp(benchmark::State& s)
{
    tcpRun(s, false, 0.0);
}
void BM_RecorderTcp(benchmark::State& s)
{
    tcpRun(s, true, 0.0);
}
void BM_RecorderTcp1kHz(benchmark::State& s)
{
    tcpRun(s, true, 0.001);
}
void BM_PlainReaderShm(benchmark::State& s)
{
    shmRun(s, false, 0.0);
}
void BM_RecorderShm(benchmark::State& s)
{
    shmRun(s, true, 0.0);
}
void BM_RecorderShm1kHz(benchmark::State& s)
{
    shmRun(s, true, 0.001);
}
// Passes --no-fsync in the place of the default --batch=100; otherwise the run equals
// BM_RecorderTcp1kHz.
void BM_RecorderTcp1kHzNoFsync(benchmark::State& s)
{
    tcpRun(s, true, 0.001, "--no-fsync");
}
void BM_RecorderShm1kHzNoFsync(benchmark::State& s)
{
    shmRun(s, true, 0.001, "--no-fsync");
}

/// A recording of kFrames frames made directly with the writer.
const std::string& recording()
{
    // Written on the first call only; later calls return the path of the same file. Both
    // benchmarks using it call it once before their loop, so that making the recording is not
    // timed.
    static std::string file = [] {
        std::string f = tempPath("replay.db");
        removeRecording(f);
        SorvekTools::RecordingWriter w;
        std::string error;
        w.create(f, "bench", true, 100, 1.0, false, error);
        for (unsigned int i = 0; i < kFrames; ++i) {
            SorvekTools::Received r;
            const std::vector<uint8_t>& m = frames()[i % frames().size()];
            // The message only points at the bytes, which stay valid because frames() keeps them
            // until the program ends.
            r.msg.data = m.data();
            r.msg.size = m.size();
            // The receive times are 1 ms apart, from 0 to 0.999 s.
            r.recvTime = i * 0.001;
            r.source = "bench";
            w.add(r, error);
        }
        w.close(error);
        return f;
    }();
    return file;
}

void BM_ReadRecording(benchmark::State& state)
{
    recording();
    for (auto _ : state) {
        const double t0 = SorvekTools::monoTime();
        SorvekTools::RecordingReader r;
        std::string error;
        bool malformed;
        r.open(recording(), error, malformed);
        r.start(0.0, error);
        SorvekTools::StoredMessage m;
        long long n = 0;
        // Any result other than 1 ends the loop, whether it is the end or an error; the count
        // checked afterwards tells a complete reading from a broken one.
        while (r.next(m, error) == 1)
            ++n;
        state.SetIterationTime(SorvekTools::monoTime() - t0);
        if (n != kFrames)
            state.SkipWithError("recording incomplete");
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_ReplayFastTcp(benchmark::State& state)
{
    const size_t total = kFrames * frames()[0].size();
    recording();
    for (auto _ : state) {
        Com::PortTCPServer server(std::string("127.0.0.1"), 0, false, false, 1);
        server.open(0);
        // Unlike in tcpRun, the clock starts before the process does, so launching the tool and
        // connecting are part of the figure.
        const double t0 = SorvekTools::monoTime();
        Proc replay({tool("sorvek-replay"), "-q", "--fast", recording(),
                     "tcp:127.0.0.1:" + std::to_string(server.getId())});
        while (!server.checkForClient()) {
        }
        size_t got = 0;
        // Counts bytes without framing them. The connection is checked only when a read brings
        // nothing, so data still waiting is taken before the loop gives up.
        while (got < total) {
            void* block = nullptr;
            if (server.read(block)) {
                got += static_cast<size_t>(server.getTransmitSize());
                std::free(block);
            } else if (!server.isConnected()) {
                break;
            }
        }
        const int rc = replay.wait();
        state.SetIterationTime(SorvekTools::monoTime() - t0);
        if (rc != 0 || got != total)
            state.SkipWithError("replay incomplete");
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

} // namespace

// Each iteration sets its own time and runs a whole transfer, so one iteration is enough and the
// repetitions show the spread.
BENCHMARK(BM_PlainReaderTcp)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderTcp)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderTcp1kHz)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReaderShm)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderShm)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderShm1kHz)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderTcp1kHzNoFsync)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderShm1kHzNoFsync)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRecording)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayFastTcp)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The names carry the iteration and repetition counts and must follow the registrations above. The
// 1 kHz runs are left out: pacing fixes their length, and their result is the lag counter.
SORVEK_BENCH_MAIN({{"BM_RecorderTcp/iterations:1/repeats:5/manual_time",
                    "BM_PlainReaderTcp/iterations:1/repeats:5/manual_time"},
                   {"BM_RecorderShm/iterations:1/repeats:5/manual_time",
                    "BM_PlainReaderShm/iterations:1/repeats:5/manual_time"},
                   {"BM_ReplayFastTcp/iterations:1/repeats:5/manual_time",
                    "BM_ReadRecording/iterations:1/repeats:5/manual_time"}})
