// A plug-in module: counts the frames in which the host's vehicle drives faster
// than a limit. It is built as a shared library on its own (see CMakeLists.txt)
// and loaded by a host at run time (../host/ExampleHost.cc).
//
// The framework calls a module in this order: the factory, init(), setName();
// then every frame setData() for all modules and update() for all modules; reset()
// when the host resets its controller; unload() and the destructor at the end.

#include "PluginContract.hh" // Framework::Plugin, Framework::Iface and SORVEK_PLUGIN

#include "ExampleData.hh"

#include <cstdio>

namespace {

/// Counts the frames over the speed limit into ExampleData::framesOverLimit.
class SpeedMonitor : public Framework::Plugin
{
public:
    SpeedMonitor()
    {
        // Reported by the host's wrapper when the module is loaded; the default is
        // the library's version.
        mRevisionStr = "speed-monitor 1.0";
    }

    /// Called once after the factory; false fails the load.
    bool init() override { return true; }

    /// First call of a frame: take what the host provides. Every module gets
    /// setData() before any module gets update(), so all see the same frame.
    int setData(const unsigned long& frameNo, Framework::Iface* data, bool /*force*/) override
    {
        // The host's interface arrives as its base class; check that it is the one
        // this plug-in was written for before using it.
        ExampleData* example = dynamic_cast<ExampleData*>(data);
        if (!example)
            return -1; // results are not interpreted by the framework
        mSpeed = example->speed;
        mFrameNo = frameNo;
        return 0;
    }

    /// Second call of a frame: do the work and hand results back.
    int update(const unsigned long& frameNo, Framework::Iface* data) override
    {
        ExampleData* example = dynamic_cast<ExampleData*>(data);
        if (!example)
            return -1;
        if (mSpeed > kLimit)
            ++mOverLimit;
        example->framesOverLimit = mOverLimit;
        example->lastFrameNo = frameNo;
        return 0;
    }

    /// The host reset its controller (and the frame counter) to `simTime`.
    bool reset(const double& /*simTime*/) override
    {
        mOverLimit = 0;
        return true;
    }

    /// Last call before the module is deleted.
    bool unload() override
    {
        std::printf("speed monitor <%s>: %lu frames over the limit, last frame %lu\n", getName().c_str(),
                    mOverLimit, mFrameNo);
        return true;
    }

private:
    static constexpr double kLimit = 30.0; ///< m/s
    double mSpeed = 0.0;
    unsigned long mFrameNo = 0;
    unsigned long mOverLimit = 0;
};

} // namespace

// Defines the factory: extern "C" Framework::Plugin* makeModule(), exported even from
// a library built with hidden visibility. A misspelt name or a class that is not a
// Framework::Plugin does not compile.
SORVEK_PLUGIN(SpeedMonitor)
