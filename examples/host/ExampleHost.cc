// A module host: the program that links the framework, loads its plug-ins and runs
// them frame by frame. The host's duties, in order:
//   1. a reporter (Util::Error) that the framework objects share;
//   2. a controller derived from Framework::Controller (handleMessage is the host's);
//   3. a data interface derived from Framework::Iface, handed to the controller;
//   4. the plug-ins, registered by name, library file and call priority;
//   5. a communicator (this host makes no connections), then init() and the frame
//      loop: fill the interface, then Controller::update(simTime) once per frame;
//   6. teardown: delete the plug-ins (persistent ones too), the controller, the
//      communicator and the process's message handler.
//
// Usage: example_host <plug-in library> [frames]
// The plug-in is ../plugin (libspeed_monitor.so).

#include "SorvekFramework.hh"

#include "ExampleData.hh"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

/// The host's controller. The registry, the call order and the per-frame calls are
/// the base class's; the host adds what is its own: what to do with incoming
/// packages, and its frame step.
class ExampleController : public Framework::Controller
{
public:
    ExampleController(Util::ErrorBase* reporter, ExampleData* data)
        : Framework::Controller("ExampleController", reporter)
    {
        setIface(data); // not owned: the host keeps the interface alive
    }

    /// Packages that arrive for this module (from its connections). This host hands
    /// them to every plug-in; the bytes are valid only during the call.
    void handleMessage(void* data, size_t size, int protocol) override
    {
        forwardMessageToWrappers(data, size, protocol);
    }

    /// Registers a plug-in library; false when it cannot be loaded, initialised or
    /// named (the wrapper reports why). A library without the factory ends the
    /// process.
    bool addPlugin(const std::string& name, const std::string& library, unsigned int priority)
    {
        return loadPlugin(name, library, "", priority);
    }

    /// Deletes every plug-in: deleteWrappers() keeps the persistent ones, so those
    /// are removed one by one afterwards. The controller's destructor deletes none.
    void removeAllPlugins()
    {
        deleteWrappers();
        while (Framework::Plugin* plugin = getPlugin(0))
            deletePlugin(plugin, false);
    }

    /// The communicator is the host's; the controller only points to it.
    using Framework::Controller::setCommunicator;

    unsigned long frameNo() const { return static_cast<unsigned long>(mFrameNo); }
};

/// The host's communicator: a module with peers creates its connections here (TCP,
/// UDP, multicast, shared memory); this one has none.
class ExampleCommunicator : public Framework::Communicator
{
public:
    ExampleCommunicator(Framework::Controller* controller, Util::ErrorBase* reporter)
        : Framework::Communicator("ExampleCommunicator", controller, reporter, "lo")
    {
    }

protected:
    void establishConnections() override {}
};

/// Steps 1 to 6 for `frames` frames.
int runModule(const std::string& library, int frames)
{
    // 1. One reporter for the host and everything it creates (owned by the host).
    Util::Error reporter("ExampleHost", Util::ErrorBase::NOTICE);

    // 2. and 3. The interface outlives the controller that points to it.
    ExampleData data;
    ExampleController controller(&reporter, &data);

    // 4. The wrapper reports the load at NOTICE, with the module's revision.
    if (!controller.addPlugin("speedMonitor", library, 10)) {
        reporter.print(Util::ErrorBase::FATAL, "main: could not load <%s>", library.c_str());
        return 1;
    }

    // 5. The communicator (it makes the process's message handler), then init(): the
    //    connections, and a reset to time 0 (frame number 0). Each update(simTime)
    //    reads and dispatches what arrived, sends what is due, advances the frame
    //    number and runs the plug-ins: the first frame is frame 1.
    std::unique_ptr<ExampleCommunicator> communicator(new ExampleCommunicator(&controller, &reporter));
    controller.setCommunicator(communicator.get());
    if (!controller.init())
        return 1;
    const double dt = 0.02; // 50 Hz
    for (int i = 0; i < frames; ++i) {
        data.simTime = i * dt;
        data.speed = 25.0 + i; // m/s: above 30 from the seventh frame on
        controller.update(data.simTime);
    }
    std::printf("example host: ran %lu frames, the plug-in counted %lu over the limit (last frame %lu)\n",
                controller.frameNo(), data.framesOverLimit, data.lastFrameNo);

    // 6. Plug-ins first (each gets unload(), then its destructor), then the
    //    communicator and the process's message handler: the communicator made the
    //    handler and never deletes it, and the handler reports through the host's
    //    reporter, so it goes before the reporter. The controller, interface and
    //    reporter go when this function returns.
    controller.removeAllPlugins();
    controller.setCommunicator(nullptr);
    communicator.reset();
    delete Com::ComHandler::sInstance;
    const unsigned long expected = frames > 6 ? static_cast<unsigned long>(frames - 6) : 0;
    return data.framesOverLimit == expected ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <plug-in library> [frames]\n", argv[0]);
        return 2;
    }
    return runModule(argv[1], argc > 2 ? std::atoi(argv[2]) : 10);
}
