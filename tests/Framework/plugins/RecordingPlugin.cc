// A plug-in that records every call it receives in the host call journal. Its
// behaviour is chosen at compile time, so one source yields the well-behaved
// plug-in and each of the misbehaving ones:
//   HOST_PLUGIN_LABEL       label recorded with each call
//   HOST_PLUGIN_INIT        result of init()
//   HOST_PLUGIN_SETNAME     result of setName()
//   HOST_PLUGIN_UNLOAD      result of unload()
//   HOST_PLUGIN_PERSISTENT  whether the module marks itself persistent
//   HOST_PLUGIN_NULL_FACTORY  the factory returns no module
//   HOST_PLUGIN_REVISION    revision string, when defined

#include "HostCallLog.hh"
#include "PluginContract.hh"

#ifndef HOST_PLUGIN_LABEL
#define HOST_PLUGIN_LABEL "ok"
#endif
#ifndef HOST_PLUGIN_INIT
#define HOST_PLUGIN_INIT true
#endif
#ifndef HOST_PLUGIN_SETNAME
#define HOST_PLUGIN_SETNAME true
#endif
#ifndef HOST_PLUGIN_UNLOAD
#define HOST_PLUGIN_UNLOAD true
#endif
#ifndef HOST_PLUGIN_PERSISTENT
#define HOST_PLUGIN_PERSISTENT false
#endif

namespace {

class RecordingPlugin : public Framework::Plugin
{
public:
    RecordingPlugin()
    {
        setPersistent(HOST_PLUGIN_PERSISTENT);
#ifdef HOST_PLUGIN_REVISION
        mRevisionStr = HOST_PLUGIN_REVISION;
#endif
        log("ctor");
    }

    ~RecordingPlugin() override
    {
        log("dtor");
    }

    bool init() override
    {
        log("init");
        return HOST_PLUGIN_INIT;
    }

    int setData(const unsigned long& frameNo, Framework::Iface* data, bool force) override
    {
        HostTest::Call call = make("setData");
        call.frameNo = frameNo;
        call.data = data;
        call.force = force;
        HostTest::record(call);
        return static_cast<int>(frameNo % 1000) + 1000;
    }

    int update(const unsigned long& frameNo, Framework::Iface* data) override
    {
        HostTest::Call call = make("update");
        call.frameNo = frameNo;
        call.data = data;
        HostTest::record(call);
        return static_cast<int>(frameNo % 1000) + 2000;
    }

    bool unload() override
    {
        log("unload");
        return HOST_PLUGIN_UNLOAD;
    }

    bool setName(const std::string& name) override
    {
        HostTest::Call call = make("setName");
        call.name = name;
        Framework::Plugin::setName(name);
        HostTest::record(call);
        return HOST_PLUGIN_SETNAME;
    }

    bool reset(const double& simTime) override
    {
        HostTest::Call call = make("reset");
        call.simTime = simTime;
        HostTest::record(call);
        return true;
    }

    void handleMessage(void* data, size_t size, int protocol) override
    {
        HostTest::Call call = make("handleMessage");
        call.data = data;
        call.size = size;
        call.protocol = protocol;
        HostTest::record(call);
    }

private:
    HostTest::Call make(const char* op) const
    {
        HostTest::Call call;
        call.library = HOST_PLUGIN_LABEL;
        call.op = op;
        call.name = mName;
        call.module = this;
        return call;
    }

    void log(const char* op) const
    {
        HostTest::record(make(op));
    }
};

} // namespace

extern "C" Framework::Plugin* makeModule()
{
#ifdef HOST_PLUGIN_NULL_FACTORY
    HostTest::Call call;
    call.library = HOST_PLUGIN_LABEL;
    call.op = "factory";
    HostTest::record(call);
    return nullptr;
#else
    return new RecordingPlugin;
#endif
}
