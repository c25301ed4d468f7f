// sorvek-dds-bridge's one-way latency: the time from a module's send of an RDB frame
// (TCP, to the bridge's tcp: source) until a DDS subscriber has the frame sample,
// against the sum of its two parts measured on their own in the same run:
//  - Cyclone DDS's own one-way latency for the same bytes: a writer process publishes
//    the frame as an RdbFrame_ sample, the same subscriber takes it;
//  - the tools' TCP path: a reader process takes the frame from the same kind of
//    server with the tools' tcp: source.
// Frames of 3 and of 1000 object states (about 0.7 KB and 112 KB). The sender stamps
// the frame with CLOCK_MONOTONIC (the header's simulation time, copied by the bridge
// into sim_time_), the receiver subtracts it from its own clock. The bench process and
// the helper processes (bridge, writer, reader) are pinned to two different cores;
// everything is on loopback, with Cyclone DDS restricted to lo and multicast only for
// discovery (else every participant of the host, the frame subscriber's too, takes the
// object-state packets and drops them). All topics best effort, the bridge's default. Each iteration's
// latency is its time (manual time); between iterations the bench waits until the
// bridge has also published the frame's object states, which a sink process on a third
// core takes (so that the frame subscriber's core does not handle them).

#include "RatioReport.hh"

#include "BoundedWait.hh"
#include "PortTCPServer.hh"
#include "RDBHandler.hh"
#include "SorvekMsgs.h"
#include "ToolSupport.hh"

#include <dds/dds.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kConfig[] = "<General><Interfaces><NetworkInterface "
                       "name=\"lo\"/></Interfaces><AllowMulticast>spdp</AllowMulticast></General>"
                       "<Tracing><OutputFile>/dev/null</OutputFile></Tracing>";
const double kWaitS = 5.0; ///< longest wait for one sample before the run is given up

int domain()
{
    return 1 + int(getpid() % 200);
}
std::string bridgePrefix()
{
    return "ddsbench" + std::to_string(getpid());
}
std::string baselineTopic()
{
    return "rt/ddsbase" + std::to_string(getpid()) + "/rdb_frames";
}

/// Three different cores of this process's set: the bench's, the helpers' and the
/// object-state sink's.
bool pickCores(int& mine, int& theirs, int& sink)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return false;
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            cpus.push_back(c);
    if (cpus.size() < 3)
        return false;
    mine = cpus[cpus.size() - 1];
    theirs = cpus[cpus.size() - 2];
    sink = cpus[cpus.size() - 3];
    return true;
}

void pinTo(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
}

std::vector<uint8_t> frameOf(unsigned objects)
{
    RDB_MSG_t* msg = nullptr;
    Framework::RDBHandler::addPackage(msg, 0.0, 1, RDB_PKG_ID_START_OF_FRAME);
    auto* s = static_cast<RDB_OBJECT_STATE_BASE_t*>(
        Framework::RDBHandler::addPackage(msg, 0.0, 1, RDB_PKG_ID_OBJECT_STATE, objects));
    for (unsigned i = 0; i < objects; ++i) {
        s[i].id = i;
        s[i].pos.x = i;
    }
    std::strcpy(s[objects - 1].name, "last"); // tells the object-state sink that the frame is complete
    Framework::RDBHandler::addPackage(msg, 0.0, 1, RDB_PKG_ID_END_OF_FRAME);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(msg);
    std::vector<uint8_t> out(p, p + msg->hdr.headerSize + msg->hdr.dataSize);
    std::free(msg);
    return out;
}

/// Sets the header's simulation time to now (CLOCK_MONOTONIC, seconds).
double stamp(std::vector<uint8_t>& frame, uint32_t no)
{
    const double now = SorvekTools::monoTime();
    std::memcpy(frame.data() + offsetof(RDB_MSG_HDR_t, simTime), &now, sizeof(now));
    std::memcpy(frame.data() + offsetof(RDB_MSG_HDR_t, frameNo), &no, sizeof(no));
    return now;
}

// ---- helper processes (the bench program started again with a helper argument) ----

/// --dds-writer: publishes a frame of N objects for every N read from the standard input.
int ddsWriter(int dom, const char* topicName)
{
    const dds_entity_t d = dds_create_domain(dom, kConfig);
    const dds_entity_t p = dds_create_participant(dom, nullptr, nullptr);
    const dds_entity_t t =
        dds_create_topic(p, &sorvek_msgs_msg_dds__RdbFrame__desc, topicName, nullptr, nullptr);
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_BEST_EFFORT, 0);
    dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 5);
    const dds_entity_t w = dds_create_writer(p, t, qos, nullptr);
    dds_delete_qos(qos);
    if (w < 0)
        return 1;
    std::map<unsigned, std::vector<uint8_t>> frames;
    unsigned objects = 0;
    uint32_t no = 0;
    while (std::scanf("%u", &objects) == 1) {
        std::vector<uint8_t>& f = frames[objects];
        if (f.empty())
            f = frameOf(objects);
        sorvek_msgs_msg_dds__RdbFrame_ s;
        s.sim_time_ = stamp(f, ++no);
        s.frame_no_ = no;
        s.data_._buffer = f.data();
        s.data_._length = s.data_._maximum = uint32_t(f.size());
        s.data_._release = false;
        dds_write(w, &s);
    }
    dds_delete(d);
    return 0;
}

/// --tcp-reader: reads frames with the tools' tcp: source and writes each one's
/// latency (seconds, one line) to the standard output.
int tcpReader(int port)
{
    SorvekTools::Endpoint ep;
    std::string error;
    if (!SorvekTools::parseEndpoint("tcp:127.0.0.1:" + std::to_string(port), ep, error))
        return 1;
    std::unique_ptr<SorvekTools::Source> src = SorvekTools::Source::make(ep, "bench");
    if (!src->open())
        return 1;
    const SorvekTools::Source::Callback cb = [](const SorvekTools::Received& r) {
        const double now = SorvekTools::monoTime();
        double sent = 0.0;
        std::memcpy(&sent, r.msg.data + offsetof(RDB_MSG_HDR_t, simTime), sizeof(sent));
        std::printf("%.9f\n", now - sent);
        std::fflush(stdout);
    };
    while (src->poll(100, cb)) {
    }
    return 0;
}

/// --object-sink: takes the bridge's object states and writes the frame number of each
/// frame's last object (one line) to the standard output.
int objectSink(int dom, const char* topicName)
{
    const dds_entity_t d = dds_create_domain(dom, kConfig);
    const dds_entity_t p = dds_create_participant(dom, nullptr, nullptr);
    const dds_entity_t t =
        dds_create_topic(p, &sorvek_msgs_msg_dds__ObjectState__desc, topicName, nullptr, nullptr);
    dds_qos_t* qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_BEST_EFFORT, 0);
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    const dds_entity_t r = dds_create_reader(p, t, qos, nullptr);
    dds_delete_qos(qos);
    const dds_entity_t ws = dds_create_waitset(p);
    dds_waitset_attach(ws, dds_create_readcondition(r, DDS_ANY_STATE), 0);
    if (r < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        dds_waitset_wait(ws, nullptr, 0, DDS_MSECS(100));
        void* samples[64] = {nullptr};
        dds_sample_info_t info[64];
        const dds_return_t n = dds_take(r, samples, info, 64, 64);
        for (dds_return_t i = 0; i < n; ++i) {
            const auto* o = static_cast<const sorvek_msgs_msg_dds__ObjectState_*>(samples[i]);
            if (info[i].valid_data && o->name_ && std::strcmp(o->name_, "last") == 0) {
                std::printf("%u\n", o->frame_no_);
                std::fflush(stdout);
            }
        }
        if (n > 0)
            dds_return_loan(r, samples, n);
        if (getppid() == 1)
            break;
    }
    dds_delete(d);
    return 0;
}

// ---- the bench side ----

/// A child process (pinned to the helpers' core) with pipes to its standard input and
/// from its standard output.
struct Helper
{
    pid_t pid = -1;
    FILE* in = nullptr;
    FILE* out = nullptr;

    bool start(const std::vector<std::string>& args, int cpu)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            pinTo(cpu);
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = fdopen(toChild[1], "w");
        out = fdopen(fromChild[0], "r");
        return pid > 0 && in && out;
    }
    ~Helper()
    {
        if (in)
            std::fclose(in);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out)
            std::fclose(out);
    }
};

/// Everything of the run, made once.
struct Setup
{
    int benchCpu = -1, helperCpu = -1, sinkCpu = -1;
    dds_entity_t domainEntity = 0, participant = 0;
    dds_entity_t bridgeFrames = 0, baseFrames = 0;
    dds_entity_t waitFrames = 0, waitBase = 0;
    std::unique_ptr<Com::PortTCPServer> toBridge, toReader;
    Helper bridge, writer, reader, sink;
    std::string error;
    bool ok = false;

    static Setup& get()
    {
        static Setup s;
        return s;
    }

    dds_entity_t reader_(const std::string& name, const dds_topic_descriptor_t* type)
    {
        const dds_entity_t t = dds_create_topic(participant, type, name.c_str(), nullptr, nullptr);
        dds_qos_t* qos = dds_create_qos();
        dds_qset_reliability(qos, DDS_RELIABILITY_BEST_EFFORT, 0);
        dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
        const dds_entity_t r = dds_create_reader(participant, t, qos, nullptr);
        dds_delete_qos(qos);
        return r;
    }
    static dds_entity_t waitsetFor(dds_entity_t participant, dds_entity_t reader)
    {
        const dds_entity_t ws = dds_create_waitset(participant);
        dds_waitset_attach(ws, dds_create_readcondition(reader, DDS_ANY_STATE), 0);
        return ws;
    }
    static bool accept(Com::PortTCPServer& server)
    {
        Util::BoundedWait bound(20.0);
        while (!server.checkForClient())
            if (bound.expired())
                return false;
        return true;
    }
    static bool matched(dds_entity_t reader)
    {
        Util::BoundedWait bound(20.0);
        dds_subscription_matched_status_t st;
        while (dds_get_subscription_matched_status(reader, &st) != DDS_RETCODE_OK || st.current_count == 0) {
            if (bound.expired())
                return false;
            usleep(1000);
        }
        return true;
    }

    Setup()
    {
        setenv("DCERRORLEVEL", "WARN", 0);
        if (!pickCores(benchCpu, helperCpu, sinkCpu)) {
            error = "needs three cores";
            return;
        }
        pinTo(benchCpu);
        const std::string self = "/proc/self/exe";
        char exe[4096];
        const ssize_t n = readlink(self.c_str(), exe, sizeof(exe) - 1);
        if (n <= 0) {
            error = "cannot find the bench program";
            return;
        }
        exe[n] = 0;
        toBridge = std::make_unique<Com::PortTCPServer>(static_cast<unsigned long>(INADDR_LOOPBACK), 0, true,
                                                        false, 2);
        toReader = std::make_unique<Com::PortTCPServer>(static_cast<unsigned long>(INADDR_LOOPBACK), 0, true,
                                                        false, 2);
        if (!toBridge->open(0) || !toReader->open(0)) {
            error = "no TCP server";
            return;
        }
        setenv("CYCLONEDDS_URI", kConfig, 1);
        const std::string dom = std::to_string(domain());
        if (!bridge.start({std::string(SORVEK_TOOLS_DIR) + "/sorvek-dds-bridge", "--depth", "5", "--domain",
                           dom, "--prefix", bridgePrefix(),
                           "tcp:127.0.0.1:" + std::to_string(toBridge->getId())},
                          helperCpu) ||
            !writer.start({exe, "--dds-writer", dom, baselineTopic()}, helperCpu) ||
            !reader.start({exe, "--tcp-reader", std::to_string(toReader->getId())}, helperCpu) ||
            !sink.start({exe, "--object-sink", dom, "rt/" + bridgePrefix() + "/object_states"}, sinkCpu)) {
            error = "cannot start the helpers";
            return;
        }
        if (!accept(*toBridge) || !accept(*toReader)) {
            error = "the bridge or the reader did not connect";
            return;
        }
        domainEntity = dds_create_domain(domain(), kConfig);
        participant = dds_create_participant(domain(), nullptr, nullptr);
        bridgeFrames = reader_("rt/" + bridgePrefix() + "/rdb_frames", &sorvek_msgs_msg_dds__RdbFrame__desc);
        baseFrames = reader_(baselineTopic(), &sorvek_msgs_msg_dds__RdbFrame__desc);
        char line[64];
        if (bridgeFrames < 0 || baseFrames < 0 || !std::fgets(line, sizeof(line), sink.out)) {
            error = "no DDS readers";
            return;
        }
        waitFrames = waitsetFor(participant, bridgeFrames);
        waitBase = waitsetFor(participant, baseFrames);
        if (!matched(bridgeFrames) || !matched(baseFrames)) {
            error = "the bridge's or the writer's topics were not matched";
            return;
        }
        // The writers see the readers a moment after the readers see them.
        usleep(500000);
        ok = true;
    }
    ~Setup()
    {
        if (domainEntity > 0)
            dds_delete(domainEntity);
    }
};

/// Waits for the next sample of `reader`; its sim_time_ (the send stamp) or a negative
/// value after kWaitS.
double takeFrame(dds_entity_t reader, dds_entity_t waitset)
{
    Util::BoundedWait bound(kWaitS);
    for (;;) {
        void* samples[1] = {nullptr};
        dds_sample_info_t info[1];
        const dds_return_t n = dds_take(reader, samples, info, 1, 1);
        if (n > 0) {
            const double sent = static_cast<sorvek_msgs_msg_dds__RdbFrame_*>(samples[0])->sim_time_;
            const bool valid = info[0].valid_data;
            dds_return_loan(reader, samples, n);
            if (valid)
                return sent;
            continue;
        }
        if (bound.expired())
            return -1.0;
        dds_waitset_wait(waitset, nullptr, 0, DDS_MSECS(100));
    }
}

/// Waits until the sink has all object states of frame `no` (the bridge is done with it).
bool objectsDone(Setup& s, uint32_t no)
{
    unsigned got = 0;
    while (std::fscanf(s.sink.out, "%u", &got) == 1)
        if (got == no)
            return true;
    return false;
}

double bridgeOnce(Setup& s, std::vector<uint8_t>& frame, uint32_t no)
{
    const double sent = stamp(frame, no);
    if (!s.toBridge->write(frame.data(), frame.size(), -1))
        return -1.0;
    const double stampGot = takeFrame(s.bridgeFrames, s.waitFrames);
    const double latency = SorvekTools::monoTime() - sent;
    if (stampGot != sent || !objectsDone(s, no))
        return -1.0;
    return latency;
}

double ddsOnce(Setup& s, unsigned objects)
{
    std::fprintf(s.writer.in, "%u\n", objects);
    std::fflush(s.writer.in);
    const double sent = takeFrame(s.baseFrames, s.waitBase);
    return sent < 0 ? -1.0 : SorvekTools::monoTime() - sent;
}

double tcpOnce(Setup& s, std::vector<uint8_t>& frame, uint32_t no)
{
    stamp(frame, no);
    if (!s.toReader->write(frame.data(), frame.size(), -1))
        return -1.0;
    double latency = -1.0;
    if (std::fscanf(s.reader.out, "%lf", &latency) != 1)
        return -1.0;
    return latency;
}

enum class Path
{
    bridge,
    dds,
    tcp,
    ddsPlusTcp
};

void run(benchmark::State& state, Path path)
{
    Setup& s = Setup::get();
    if (!s.ok) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const unsigned objects = unsigned(state.range(0));
    std::vector<uint8_t> frame = frameOf(objects);
    static uint32_t no = 0;
    for (auto _ : state) {
        double t = -1.0;
        switch (path) {
        case Path::bridge:
            t = bridgeOnce(s, frame, ++no);
            break;
        case Path::dds:
            t = ddsOnce(s, objects);
            break;
        case Path::tcp:
            t = tcpOnce(s, frame, ++no);
            break;
        case Path::ddsPlusTcp: {
            const double d = ddsOnce(s, objects);
            const double c = tcpOnce(s, frame, ++no);
            t = d < 0 || c < 0 ? -1.0 : d + c;
            break;
        }
        }
        if (t < 0) {
            state.SkipWithError("a frame did not arrive");
            return;
        }
        state.SetIterationTime(t);
        usleep(200); // let every side settle (not measured)
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}

void BM_BridgeOneWay(benchmark::State& state)
{
    run(state, Path::bridge);
}
void BM_CycloneOneWay(benchmark::State& state)
{
    run(state, Path::dds);
}
void BM_TcpSourceOneWay(benchmark::State& state)
{
    run(state, Path::tcp);
}
void BM_CyclonePlusTcp(benchmark::State& state)
{
    run(state, Path::ddsPlusTcp);
}

BENCHMARK(BM_BridgeOneWay)
    ->Arg(3)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycloneOneWay)
    ->Arg(3)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TcpSourceOneWay)
    ->Arg(3)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CyclonePlusTcp)
    ->Arg(3)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--dds-writer") == 0)
        return ddsWriter(std::atoi(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--object-sink") == 0)
        return objectSink(std::atoi(argv[2]), argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--tcp-reader") == 0)
        return tcpReader(std::atoi(argv[2]));
    return SorvekBench::runWithRatios(
        argc, argv,
        {{"BM_BridgeOneWay/3/iterations:400/manual_time", "BM_CyclonePlusTcp/3/iterations:400/manual_time"},
         {"BM_BridgeOneWay/1000/iterations:400/manual_time",
          "BM_CyclonePlusTcp/1000/iterations:400/manual_time"}});
}
