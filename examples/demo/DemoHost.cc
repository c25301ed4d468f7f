// The demonstration module: a host that loads two plug-ins (traffic and sensor),
// publishes the traffic's RDB message every frame over a TCP server connection and
// into a shared-memory segment, takes SCP commands on a second TCP server connection
// and watches its own pace with the real-time monitor. scripts/demo starts it
// together with the readers and the SCP sender; docs/demo.md describes the run.
//
// Usage: sorvek_demo_host --traffic LIB --sensor LIB --shm-key KEY [options]
//
// Until it receives <SimCtrl><Start/></SimCtrl> the host only serves its connections;
// then it runs frames at --rate per second, paced to the wall clock, for --seconds
// of simulation time (or until <SimCtrl><Stop/></SimCtrl>), and prints a summary.

#include "SorvekFramework.hh"

#include "DemoData.hh"

#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

const char* kUsage =
    "Usage: sorvek_demo_host --traffic LIB --sensor LIB --shm-key KEY [options]\n"
    "  -T, --traffic LIB       the traffic plug-in library\n"
    "  -S, --sensor LIB        the sensor plug-in library\n"
    "  -k, --shm-key KEY       System V key of the RDB segment (decimal or 0x hexadecimal)\n"
    "  -s, --seconds S         simulation time to run after the start (default 5)\n"
    "  -r, --rate HZ           frames per second (default 60)\n"
    "  -w, --start-timeout S   wall-clock seconds to wait for the start command (default 20)\n"
    "  -h, --help              this text\n";

/// Reader bit of the shared-memory reader that the demonstration starts.
constexpr unsigned int kShmReaderBit = 0x2;
constexpr unsigned int kShmSize = 1 << 20;

/// A TCP port number of 127.0.0.1 found free by the system and kept bound (never
/// listening) for the life of the object, so that no other socket is given it; the
/// module's server opens on the same number (both sockets allow address reuse).
class ReservedPort
{
public:
    ReservedPort()
    {
        mFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (mFd < 0)
            return;
        const int on = 1;
        ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        if (::bind(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            ::getsockname(mFd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            mPort = ntohs(addr.sin_port);
    }
    ~ReservedPort()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    int port() const { return mPort; }

private:
    int mFd = -1;
    int mPort = -1;
};

/// What the SCP commands change, and what the summary reports.
struct RunState
{
    bool started = false;
    bool stopRequested = false;
    unsigned long commands = 0;
    unsigned long refused = 0;
};

/// The demonstration's controller: loads the plug-ins and acts on SCP commands
/// (start, stop, traffic speed, real-time monitor configuration), answering each.
class DemoController : public Framework::Controller
{
public:
    DemoController(Util::ErrorBase* reporter, DemoData* data, Framework::Performance* monitor,
                   RunState* state)
        : Framework::Controller("DemoController", reporter), mData(data), mMonitor(monitor), mState(state),
          mParser("DemoHost", reporter)
    {
        setIface(data);
    }

    void attach(Framework::Communicator* comm)
    {
        setCommunicator(comm);
        mComm = comm;
    }

    bool addPlugin(const std::string& name, const std::string& library, unsigned int priority)
    {
        return loadPlugin(name, library, "", priority);
    }

    void removeAllPlugins()
    {
        deleteWrappers();
        while (Framework::Plugin* plugin = getPlugin(0))
            deletePlugin(plugin, false);
    }

    unsigned long frameNo() const { return static_cast<unsigned long>(mFrameNo); }

    /// The module takes no other packages from its peers.
    void handleMessage(void* /*data*/, size_t /*size*/, int /*protocol*/) override {}

    void handleSCPMessage(void* data, size_t size) override
    {
        std::string sender;
        const std::string text = mParser.package2string(data, size, sender);
        ++mState->commands;
        std::printf("demo host: t = %5.2f s, frame %lu: SCP from <%s>: %s\n", mData->simTime, frameNo(),
                    sender.c_str(), text.c_str());
        std::string answer;
        if (!mParser.handleCommand(text)) {
            ++mState->refused;
            answer = " error=\"not well-formed\"";
        }
        for (Framework::ScpParser::ScpOpcode op = mParser.getNextOpcode(); op != Framework::ScpParser::ocEOF;
             op = mParser.getNextOpcode()) {
            switch (op) {
            case Framework::ScpParser::ocStart:
                mState->started = true;
                answer += " state=\"running\"";
                break;
            case Framework::ScpParser::ocStop:
                mState->stopRequested = true;
                answer += " state=\"stopping\"";
                break;
            case Framework::ScpParser::ocTraffic:
                if (mParser.hasAttribute("speed"))
                    answer += setSpeed(mParser.getDouble("speed"));
                break;
            case Framework::ScpParser::ocRealtimeMonitor:
                mMonitor->parseConfig(&mParser, "demo");
                answer += mMonitor->isActive() ? " monitor=\"active\"" : " monitor=\"inactive\"";
                break;
            default:
                break;
            }
        }
        mParser.flush();
        std::fflush(stdout);
        reply(sender, "<Reply entity=\"demo\" frame=\"" + std::to_string(frameNo()) + "\"" + answer + "/>");
    }

private:
    std::string setSpeed(double speed)
    {
        // A commanded speed comes from a peer: only sensible road speeds are taken.
        if (!std::isfinite(speed) || speed < 0.0 || speed > kMaxSpeed) {
            ++mState->refused;
            mError->print(Util::ErrorBase::WARN, "DemoController: refusing speed %g m/s (0 .. %.0f)", speed,
                          kMaxSpeed);
            return " error=\"speed out of range\"";
        }
        mData->targetSpeed = speed;
        std::printf("demo host: vehicles now drive towards %.1f m/s\n", speed);
        char text[64];
        std::snprintf(text, sizeof(text), " speed=\"%.1f\"", speed);
        return text;
    }

    void reply(const std::string& receiver, const std::string& text)
    {
        size_t size = 0;
        void* msg = mParser.text2msg("demo", receiver, text, size);
        if (!msg)
            return;
        if (!mComm || !mComm->sendViaConnection("SCP", msg, static_cast<unsigned int>(size), 0.0))
            mError->print(Util::ErrorBase::WARN, "DemoController: answer to <%s> not sent", receiver.c_str());
        std::free(msg);
    }

    static constexpr double kMaxSpeed = 70.0; ///< m/s
    DemoData* mData;
    Framework::Performance* mMonitor;
    RunState* mState;
    Framework::ScpParser mParser;
    Framework::Communicator* mComm = nullptr;
};

/// The demonstration's connections: the RDB server, the SCP server and the segment.
class DemoCommunicator : public Framework::Communicator
{
public:
    DemoCommunicator(Framework::Controller* controller, Util::ErrorBase* reporter, int rdbPort, int scpPort,
                     unsigned int shmKey)
        : Framework::Communicator("DemoHost", controller, reporter, "lo"), mRdbPort(rdbPort),
          mScpPort(scpPort), mShmKey(shmKey)
    {
    }

    /// True when all three connections were made.
    bool complete() const { return getConnection("RDB") && getConnection("SCP") && getConnection("RDBShm"); }

protected:
    void establishConnections() override
    {
        const Com::PortBase::PortProtocol magic = Com::PortBase::protoMagic;
        createConnection("RDB", static_cast<unsigned int>(mRdbPort), connTCPServer, magic, "", 0, 0, false, 0,
                         false, false);
        createConnection("SCP", static_cast<unsigned int>(mScpPort), connTCPServer, magic, "", 0, 0, false, 0,
                         false, false);
        createConnection("RDBShm", 0, connShm, Com::PortBase::protoRDB, "", mShmKey, kShmSize, true,
                         kShmReaderBit, true, false);
    }

private:
    int mRdbPort;
    int mScpPort;
    unsigned int mShmKey;
};

/// Counts of what the frame loop sent.
struct SendCounts
{
    unsigned long ok = 0;
    unsigned long failed = 0;
    unsigned long long bytes = 0;
};

void count(SendCounts& counts, bool ok, size_t bytes)
{
    if (ok) {
        ++counts.ok;
        counts.bytes += bytes;
    } else {
        ++counts.failed;
    }
}

/// The command line.
struct Options
{
    std::string traffic;
    std::string sensor;
    unsigned long shmKey = 0;
    double seconds = 5.0;
    double rate = 60.0;
    double startTimeout = 20.0;
};

/// What the frame loop did.
struct FrameRun
{
    SendCounts tcp;
    SendCounts shm;
    double wallSeconds = 0.0;
};

using Clock = std::chrono::steady_clock;

Clock::duration toDuration(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

/// Reads the command line into `options`. Returns false when the program ends here,
/// with `exitStatus` 0 after --help and 2 after wrong arguments (the usage is printed).
bool readOptions(int argc, char** argv, Options& options, int& exitStatus)
{
    const option longOptions[] = {
        {"traffic", required_argument, nullptr, 'T'}, {"sensor", required_argument, nullptr, 'S'},
        {"shm-key", required_argument, nullptr, 'k'}, {"seconds", required_argument, nullptr, 's'},
        {"rate", required_argument, nullptr, 'r'},    {"start-timeout", required_argument, nullptr, 'w'},
        {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "T:S:k:s:r:w:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'T':
            options.traffic = optarg;
            break;
        case 'S':
            options.sensor = optarg;
            break;
        case 'k':
            options.shmKey = std::strtoul(optarg, nullptr, 0);
            break;
        case 's':
            options.seconds = std::atof(optarg);
            break;
        case 'r':
            options.rate = std::atof(optarg);
            break;
        case 'w':
            options.startTimeout = std::atof(optarg);
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            exitStatus = 0;
            return false;
        default:
            std::fputs(kUsage, stderr);
            exitStatus = 2;
            return false;
        }
    }
    if (options.traffic.empty() || options.sensor.empty() || options.shmKey == 0 ||
        options.shmKey > 0xffffffffUL || !(options.seconds > 0.0) ||
        !(options.rate >= 1.0 && options.rate <= 1000.0) || !(options.startTimeout > 0.0) || optind != argc) {
        std::fputs(kUsage, stderr);
        exitStatus = 2;
        return false;
    }
    return true;
}

/// Loads the traffic plug-in before the sensor, which reads what the traffic wrote.
bool loadPlugins(DemoController& controller, const Options& options, Util::ErrorBase& reporter)
{
    if (controller.addPlugin("traffic", options.traffic, 10) &&
        controller.addPlugin("sensor", options.sensor, 20))
        return true;
    reporter.print(Util::ErrorBase::FATAL, "main: could not load the plug-ins");
    controller.removeAllPlugins();
    return false;
}

/// Makes the three connections and tells scripts/demo where they are.
bool openConnections(DemoController& controller, DemoCommunicator& comm, const ReservedPort& rdbPort,
                     const ReservedPort& scpPort, const Options& options, Util::ErrorBase& reporter)
{
    if (rdbPort.port() <= 0 || scpPort.port() <= 0 || !controller.init() || !comm.complete()) {
        reporter.print(Util::ErrorBase::FATAL, "main: the connections could not be made");
        return false;
    }
    std::printf("demo host: ready: RDB on tcp port %d, SCP on tcp port %d, shared memory key 0x%lx "
                "(reader bit 0x%x)\n",
                rdbPort.port(), scpPort.port(), options.shmKey, kShmReaderBit);
    std::fflush(stdout);
    return true;
}

/// Serves the connections until the start (or a stop) command comes. Returns false
/// when none came within `timeout` seconds of the wall clock.
bool waitForStart(DemoCommunicator& comm, const RunState& state, double timeout, Util::ErrorBase& reporter)
{
    const Clock::time_point waitEnd = Clock::now() + toDuration(timeout);
    while (!state.started && !state.stopRequested) {
        if (Clock::now() > waitEnd) {
            reporter.print(Util::ErrorBase::FATAL, "main: no start command within %.1f s", timeout);
            return false;
        }
        comm.update(0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// Runs the frames, paced to the wall clock: each frame the commands, then traffic and
/// sensor, then the frame's message goes out over TCP and into shared memory.
FrameRun runFrames(DemoController& controller, DemoCommunicator& comm, DemoData& data,
                   Framework::Performance& monitor, const RunState& state, const Options& options)
{
    FrameRun run;
    const double dt = 1.0 / options.rate;
    const unsigned long frames = static_cast<unsigned long>(std::llround(options.seconds * options.rate));
    const Clock::time_point start = Clock::now();
    for (unsigned long frame = 1; frame <= frames && !state.stopRequested; ++frame) {
        std::this_thread::sleep_until(start + toDuration(frame * dt));
        const double simTime = frame * dt;
        data.simTime = simTime;
        controller.update(simTime);
        if (!data.rdbMessage.empty()) {
            const unsigned int size = static_cast<unsigned int>(data.rdbMessage.size());
            count(run.tcp, comm.sendViaConnection("RDB", data.rdbMessage.data(), size, 0.0), size);
            count(run.shm, comm.sendViaConnection("RDBShm", data.rdbMessage.data(), size, 0.0), size);
        }
        monitor.update(simTime, true, false);
    }
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

/// Answers to a stop command go out, then the servers close with their clients: a
/// removal made by the frame loop tells no peer, so the RDB readers see their stream
/// end after the last frame (the handler's destructor would otherwise send them its
/// port notice, which is no RDB message).
void closeServers(DemoCommunicator& comm, double simTime)
{
    comm.update(simTime);
    comm.terminateConnection("RDB");
    comm.terminateConnection("SCP");
    comm.update(simTime);
}

void printSummary(const DemoController& controller, const DemoData& data, Framework::Performance& monitor,
                  const RunState& state, const FrameRun& run)
{
    const double wall = run.wallSeconds;
    std::printf("demo summary:\n");
    std::printf("  frames        %lu in %.2f s of simulation time, %.2f s wall clock (%.1f frames/s)\n",
                controller.frameNo(), data.simTime, wall, wall > 0.0 ? controller.frameNo() / wall : 0.0);
    std::printf("  RDB over TCP  %lu frames sent (%.1f kB), %lu without a reader\n", run.tcp.ok,
                run.tcp.bytes / 1000.0, run.tcp.failed);
    std::printf("  RDB into shm  %lu frames written (%.1f kB), %lu not written\n", run.shm.ok,
                run.shm.bytes / 1000.0, run.shm.failed);
    std::printf("  SCP           %lu commands, %lu refused; final target speed %.1f m/s, mean speed %.1f "
                "m/s\n",
                state.commands, state.refused, data.targetSpeed, data.meanSpeed);
    std::printf("  sensor        %lu frames parsed, %lu detections\n", data.framesSeen, data.detections);
    if (monitor.isActive())
        std::printf("  real time     tolerance %.2f: %u measurements, %u underruns, %u overruns\n",
                    monitor.getTolerance(), monitor.getNoMeasurements(), monitor.getNoUnderruns(),
                    monitor.getNoOverruns());
    else
        std::printf("  real time     monitor not active\n");
    std::fflush(stdout);
    monitor.print();
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    int exitStatus = 0;
    if (!readOptions(argc, argv, options, exitStatus))
        return exitStatus;

    Util::Error reporter("DemoHost", Util::ErrorBase::NOTICE);
    DemoData data;
    Framework::Performance monitor("DemoHost", &reporter);
    RunState state;
    DemoController controller(&reporter, &data, &monitor, &state);
    if (!loadPlugins(controller, options, reporter))
        return 1;

    const ReservedPort rdbPort, scpPort;
    int status = 1;
    {
        DemoCommunicator comm(&controller, &reporter, rdbPort.port(), scpPort.port(),
                              static_cast<unsigned int>(options.shmKey));
        controller.attach(&comm);
        const bool started = openConnections(controller, comm, rdbPort, scpPort, options, reporter) &&
                             waitForStart(comm, state, options.startTimeout, reporter);
        const FrameRun run =
            started ? runFrames(controller, comm, data, monitor, state, options) : FrameRun{};
        closeServers(comm, data.simTime);
        if (started) {
            printSummary(controller, data, monitor, state, run);
            status = controller.frameNo() > 0 ? 0 : 1;
        }
        controller.attach(nullptr);
    }
    // The process's message handler goes after the communicator that used it.
    delete Com::ComHandler::sInstance;
    controller.removeAllPlugins();
    return status;
}
