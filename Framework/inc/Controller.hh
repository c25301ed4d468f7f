#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "BaseClass.hh"
#include "SorvekExport.hh"

namespace Framework {

class Communicator;
class Iface;
class Plugin;
class Wrapper;

/// Heart of a module process: keeps the loaded plug-ins (one Wrapper each)
/// ordered by call priority and calls them frame by frame, resets them and
/// forwards messages to them. A host derives its own controller and implements
/// handleMessage(). The controller owns its wrappers; the interface and the
/// communicator belong to the host. The destructor does not delete wrappers:
/// a host calls deleteWrappers() (or removes them one by one) first.
///
/// While the registry is being walked (updateWrappers, resetWrappers,
/// forwardMessageToWrappers, and the plug-in calls within them), requests to
/// register, move or remove plug-ins are refused with a warning, so that no
/// wrapper is freed or moved under the walk.
class SORVEK_API Controller : public BaseClass
{
public:
    /// Empty registry, no interface, no communicator, simulation time and frame
    /// counter 0, plug-ins run each frame, no performance debugging.
    Controller(const std::string& name, Util::ErrorBase* myError);

    /// Releases the registry entries without deleting the wrappers.
    ~Controller() override;

    /// One frame: lets the communicator check its connections, read and dispatch
    /// what has arrived (the handlers below may clear mCalcWrappers to skip the
    /// plug-ins in this frame) and send what is due; then, unless skipped, counts
    /// the frame and gives every operable plug-in setData and update. `simTime` goes
    /// to the communicator only. False (reported at FATAL, nothing else done)
    /// without a communicator.
    virtual bool update(const double& simTime);

    /// Called for every incoming package whose protocol is not SCP; `protocol`
    /// is its Com::PortBase::PortProtocol value. The bytes are valid only during
    /// the call.
    virtual void handleMessage(void* data, size_t size, int protocol) = 0;

    /// Called for every incoming SCP package. The base only reports at DBG.
    virtual void handleSCPMessage(void* data, size_t size);

    /// Prepares the frame loop once, after setCommunicator and setIface: the
    /// communicator's init() (which makes the host's connections), then reset(0.0).
    /// False (reported at FATAL) without a communicator.
    bool init();

    /// Frame counter to 0, simulation time to `simTime`, then reset(simTime) on
    /// every operable plug-in in priority order. Returns true.
    bool reset(const double& simTime);

    /// The host's interface handed to every plug-in; null until set.
    Framework::Iface* getIface() const;

    /// When enabled, each plug-in update is timed and reported at NOTICE.
    void setPerformanceDebug(bool enable);
    bool performanceDebugActive() const;

protected:
    /// Registers the library objDir/objName (objName alone when objDir is
    /// empty) as plug-in `name` under `callPrio`, behind existing entries of
    /// equal priority. A plug-in of the same name is unloaded first. Returns
    /// false, registering nothing, when the plug-in cannot be loaded,
    /// initialised or named.
    bool loadPlugin(const std::string& name, const std::string& objName, const std::string& objDir,
                    const unsigned int& callPrio);

    /// Moves the first plug-in of that name behind the entries of `callPrio`.
    /// Returns true when it moved one.
    bool prioritizePlugin(const std::string& name, const unsigned int& callPrio);

    /// Not owned.
    void setIface(Framework::Iface* iface);

    /// Not owned.
    void setCommunicator(Framework::Communicator* comm);

    /// The module of the first plug-in (in priority order) of that name; null
    /// if none.
    Framework::Plugin* getPlugin(const std::string& name) const;

    /// The module at position `index` in priority order; null when the index is
    /// negative or beyond the last entry.
    Framework::Plugin* getPlugin(int index) const;

    /// Once per frame: setData() on every operable plug-in, then update() on
    /// every operable plug-in, both in priority order, with the low 32 bits of
    /// the frame counter and the interface.
    void updateWrappers(bool forceDataUpdate);

    /// reset(simTime) on every operable plug-in in priority order.
    void resetWrappers(const double& simTime);

    /// Deletes every plug-in that is not persistent; the persistent ones stay
    /// loaded, in their order.
    void deleteWrappers();

    /// Removes the entry holding `plugin` and deletes its wrapper, or, with
    /// `deactivateOnly`, only removes the entry and leaves the wrapper loaded.
    void deletePlugin(Framework::Plugin* plugin, bool deactivateOnly);

    /// handleMessage() on the module of every operable plug-in in priority order.
    void forwardMessageToWrappers(void* data, size_t size, int protocol);

private:
    bool addWrapper(const std::string& name, const std::string& objName, const std::string& objDir,
                    const unsigned int& callPrio);
    bool removeWrapper(const std::string& name);

    /// True (after a warning naming `method`) while the registry is being walked.
    bool refuseDuringWalk(const char* method, const std::string& what);

    std::multimap<uint32_t, Wrapper*> mWrapMap; ///< owns the wrappers; ascending priority

protected:
    double mSimTime;          ///< simulation time of the last reset
    uint64_t mFrameNo;        ///< frames in which the plug-ins ran since the last reset
    Framework::Iface* mIface; ///< not owned
    bool mCalcWrappers;       ///< cleared by a handler to skip the plug-ins in this frame
    bool mDebugPerformance;

private:
    Framework::Communicator* mCommunicator; ///< not owned
    unsigned int mWalkDepth;                ///< number of registry walks in progress
};

} // namespace Framework
