// The library's bounded waits while the time of day is stepped, as a time server
// correcting the clock does. This executable defines the C library's time-of-day calls
// (gettimeofday, and clock_gettime for the real-time clocks) itself; the library's
// calls bind to these, which add an offset that the test changes in the middle of a
// wait. The monotonic clock is passed through unchanged. Every case runs in a child
// process, so that a wait stretched by the step ends with the child's time limit.

#include "Clock.hh"
#include "PortTCPClient.hh"
#include "RDBHandler.hh"
#include "RDBShmReader.hh"

#include "Libs/CommonLibs/Com/TcpTestSupport.hh"
#include "support/ChildProcess.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <sys/time.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<long long> gOffsetNs{0};

int realClock(clockid_t id, timespec* ts)
{
    return static_cast<int>(syscall(SYS_clock_gettime, id, ts));
}

double realSeconds(clockid_t id)
{
    timespec ts;
    realClock(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void addOffset(timespec* ts)
{
    long long ns = static_cast<long long>(ts->tv_sec) * 1000000000LL + ts->tv_nsec + gOffsetNs.load();
    ts->tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts->tv_nsec = static_cast<long>(ns % 1000000000LL);
}

} // namespace

extern "C" int gettimeofday(struct timeval* tv, void*) noexcept
{
    timespec ts;
    int rc = realClock(CLOCK_REALTIME, &ts);
    addOffset(&ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    return rc;
}

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) noexcept
{
    int rc = realClock(id, ts);
    if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        addOffset(ts);
    return rc;
}

namespace {

/// The kinds of bounded wait of the library; each waits `seconds` for something that
/// never comes and returns whether it gave up as it should.
enum class Wait { shmWriter, shmReader, tcpSend };

bool waitOnce(Wait kind, double seconds)
{
    switch (kind) {
    case Wait::shmWriter:
    case Wait::shmReader: {
        std::vector<uint32_t> words(1024, 0);
        Framework::RDBHandler shm;
        if (!shm.shmConfigure(words.data(), 2, words.size() * 4))
            return false;
        if (kind == Wait::shmReader) {
            Framework::RDBShmReader reader(words.data(), words.size() * 4, 0x2);
            return reader.read([](RDB_MSG_t*) {}, seconds) == -1 &&
                   reader.lastResult() == Framework::RDBHandler::shmTimeOut;
        }
        // Buffer 0 waits for a reader that never comes.
        shm.shmBufferSetFlags(0, 0x2);
        if (!shm.addPackage(1.0, 1, RDB_PKG_ID_START_OF_FRAME, 1, false, 0, false))
            return false;
        int last = 1;
        return !shm.shmWriteMsg(shm.getMsg(), 0x2, last, seconds) &&
               shm.shmLastResult() == Framework::RDBHandler::shmTimeOut;
    }
    case Wait::tcpSend: {
        int port = 0;
        TcpTest::Fd listener = TcpTest::listenLoopback(port);
        Com::PortTCPClient client(std::string("127.0.0.1"), port, true, false);
        if (!listener.valid() || !client.open())
            return false;
        TcpTest::Fd peer = TcpTest::acceptWithin(listener.get());
        if (!peer.valid())
            return false;
        TcpTest::shrinkBuffers(client.getDescriptor());
        client.setTimeout(static_cast<int>(seconds * 1000));
        std::string big(8 * 1024 * 1024, 'b');
        return !client.write(&big[0], big.size(), -1);
    }
    }
    return false;
}

struct StepCase
{
    const char* name;
    Wait kind;
    double step;      // seconds the time of day jumps during the wait
    int stepAfterMs;  // when it jumps: while the bound is being measured
};

void PrintTo(const StepCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClockStepTest : public ::testing::TestWithParam<StepCase>
{
};

} // namespace

TEST_P(ClockStepTest, AStepOfTheTimeOfDayNeitherCutsTheWaitShortNorStretchesIt)
{
    const StepCase c = GetParam();
    const double kWait = 0.3;
    SorvekTest::ChildResult r = SorvekTest::runInChild(
        [&] {
            // The step reaches the library: its time of day moves, the monotonic clock not.
            double before = Util::Clock::getTime();
            gOffsetNs = static_cast<long long>(c.step * 1e9);
            double stepped = Util::Clock::getTime() - before;
            gOffsetNs = 0;
            if (std::fabs(stepped - c.step) > 1.0)
                return 10;

            std::thread stepper([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.stepAfterMs));
                gOffsetNs = static_cast<long long>(c.step * 1e9);
            });
            double start = realSeconds(CLOCK_MONOTONIC);
            bool gaveUp = waitOnce(c.kind, kWait);
            double elapsed = realSeconds(CLOCK_MONOTONIC) - start;
            stepper.join();
            if (!gaveUp)
                return 11;
            // A blocking send first waits up to its time-out for the socket to become
            // writable, then the bound: about twice the time-out in all.
            double least = (c.kind == Wait::tcpSend ? 2 : 1) * kWait * 0.95;
            if (elapsed < least)
                return 12; // cut short
            return 0;
        },
        15000);
    EXPECT_FALSE(r.timedOut) << "the wait was stretched by the step";
    EXPECT_EQ(r.status, 0) << "10: no step seen, 11: the wait did not give up, 12: cut short\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(Waits, ClockStepTest,
                         // A blocking send's bound is measured from the end of its first
                         // wait for writability (up to the time-out).
                         ::testing::Values(StepCase{"ShmWriterForward", Wait::shmWriter, 3600.0, 50},
                                           StepCase{"ShmWriterBackward", Wait::shmWriter, -3600.0, 50},
                                           StepCase{"ShmReaderForward", Wait::shmReader, 3600.0, 50},
                                           StepCase{"ShmReaderBackward", Wait::shmReader, -3600.0, 50},
                                           StepCase{"TcpSendForward", Wait::tcpSend, 3600.0, 450},
                                           StepCase{"TcpSendBackward", Wait::tcpSend, -3600.0, 450}),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });
