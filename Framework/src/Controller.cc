/*
 * Keeps wrapped plug-ins in a multimap keyed by call priority and drives them once per frame.
 * update() lets the communicator run first, then hands the operable wrappers their data and runs
 * them in key order. During such a walk mWalkDepth is above zero, and the methods that add, move
 * or remove entries refuse, because a plug-in that calls back could otherwise invalidate the
 * walk's iterator. A communicator has to be set before init() or update(), which fail without one.
 */
#include "Controller.hh"

#include <iterator>
#include <memory>

#include "Clock.hh"
#include "Communicator.hh"
#include "ErrorBase.hh"
#include "Plugin.hh"
#include "Wrapper.hh"

namespace Framework {

namespace {

/// Marks a walk over the registry for its lifetime.
class WalkGuard
{
public:
    // A counter instead of a flag lets walks nest: an inner walk takes the depth from 1 to 2 and
    // back to 1, so the outer one stays protected.
    explicit WalkGuard(unsigned int& depth) : mDepth(depth) { ++mDepth; }
    ~WalkGuard() { --mDepth; }
    // A copy would lower the counter twice for one increment, and an unsigned zero would wrap.
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;

private:
    unsigned int& mDepth;
};

} // namespace

Controller::Controller(const std::string& name, Util::ErrorBase* myError)
    : BaseClass(name, myError), mSimTime(0.0), mFrameNo(0), mIface(nullptr), mCalcWrappers(true),
      mDebugPerformance(false), mCommunicator(nullptr), mWalkDepth(0)
{
}

Controller::~Controller() = default;

void Controller::handleSCPMessage(void* /*data*/, size_t /*size*/)
{
    mError->print(Util::ErrorBase::DBG, "Framework::Controller: got SCP message which is unhandled!");
}

bool Controller::init()
{
    if (!mCommunicator) {
        mError->print(Util::ErrorBase::FATAL, "Framework::Controller::init: Communicator is missing!");
        return false;
    }
    mCommunicator->init();
    return reset(0.0);
}

bool Controller::update(const double& simTime)
{
    // Set again for each frame. If it is cleared while the communicator updates, the frame number
    // stays as it is and no plug-in runs in this frame, yet the call still returns true.
    mCalcWrappers = true;
    if (!mCommunicator) {
        mError->print(Util::ErrorBase::FATAL, "Framework::Controller::update: Communicator is missing!");
        return false;
    }
    mCommunicator->update(simTime);
    if (mCalcWrappers) {
        // Counted before the walk, so the first frame after reset() carries number 1.
        ++mFrameNo;
        updateWrappers(false);
    }
    return true;
}

bool Controller::reset(const double& simTime)
{
    mFrameNo = 0;
    mSimTime = simTime;
    resetWrappers(simTime);
    return true;
}

Framework::Iface* Controller::getIface() const
{
    return mIface;
}

void Controller::setPerformanceDebug(bool enable)
{
    mDebugPerformance = enable;
}

bool Controller::performanceDebugActive() const
{
    return mDebugPerformance;
}

bool Controller::loadPlugin(const std::string& name, const std::string& objName, const std::string& objDir,
                            const unsigned int& callPrio)
{
    return addWrapper(name, objName, objDir, callPrio);
}

bool Controller::refuseDuringWalk(const char* method, const std::string& what)
{
    if (mWalkDepth == 0)
        return false;
    mError->print(Util::ErrorBase::WARN, "%s: plug-ins are being called, refusing to %s", method,
                  what.c_str());
    return true;
}

bool Controller::addWrapper(const std::string& name, const std::string& objName, const std::string& objDir,
                            const unsigned int& callPrio)
{
    if (refuseDuringWalk("Controller::addWrapper", "register <" + name + ">"))
        return false;

    // A wrapper of the same name is deleted before its successor is constructed, so a failed load
    // leaves that name unregistered.
    removeWrapper(name);

    const std::string path = objDir.empty() ? objName : objDir + "/" + objName;
    // Owned by the unique_ptr until it is registered, so the early return below deletes an
    // inoperable wrapper.
    std::unique_ptr<Wrapper> wrapper(new Wrapper(mError, path, name));
    if (!wrapper->isOperable())
        return false;

    // A multimap inserts behind the existing entries of an equal key.
    mWrapMap.emplace(callPrio, wrapper.release());
    return true;
}

bool Controller::removeWrapper(const std::string& name)
{
    if (refuseDuringWalk("Controller::removeWrapper", "remove <" + name + ">"))
        return false;

    for (auto it = mWrapMap.begin(); it != mWrapMap.end(); ++it) {
        if (it->second->getName() == name) {
            // The entry goes first, so a module that calls back while it unloads
            // finds a consistent registry.
            Wrapper* wrapper = it->second;
            mWrapMap.erase(it);
            delete wrapper;
            return true;
        }
    }
    return false;
}

bool Controller::prioritizePlugin(const std::string& name, const unsigned int& callPrio)
{
    if (refuseDuringWalk("Controller::prioritizePlugin", "move <" + name + ">"))
        return false;

    for (auto it = mWrapMap.begin(); it != mWrapMap.end(); ++it) {
        if (it->second->getName() == name) {
            Wrapper* wrapper = it->second;
            mWrapMap.erase(it);
            // Keys in a map are constant, so a new priority needs a new entry. It goes behind
            // others of the same priority, even when the value did not change; the wrapper itself
            // is not reloaded.
            mWrapMap.emplace(callPrio, wrapper);
            return true;
        }
    }
    return false;
}

void Controller::setIface(Framework::Iface* iface)
{
    mIface = iface;
}

void Controller::setCommunicator(Framework::Communicator* comm)
{
    mCommunicator = comm;
}

Framework::Plugin* Controller::getPlugin(const std::string& name) const
{
    for (const auto& entry : mWrapMap) {
        if (entry.second->getName() == name)
            return entry.second->getPlugin();
    }
    return nullptr;
}

Framework::Plugin* Controller::getPlugin(int index) const
{
    // With three entries, 0 to 2 are accepted, while 3 and -1 give null. The index follows call
    // order, so adding, moving or removing a plug-in can shift it.
    if (index < 0 || static_cast<size_t>(index) >= mWrapMap.size())
        return nullptr;
    return std::next(mWrapMap.begin(), index)->second->getPlugin();
}

void Controller::updateWrappers(bool forceDataUpdate)
{
    WalkGuard walk(mWalkDepth);
    const unsigned int frameNo = static_cast<unsigned int>(mFrameNo & 0xffffffffu);

    // The operable wrappers all get their data before the first one runs, so no plug-in computes
    // while a later one still waits for this frame's input.
    for (const auto& entry : mWrapMap) {
        if (entry.second->isOperable())
            entry.second->setData(frameNo, mIface, forceDataUpdate);
    }

    for (const auto& entry : mWrapMap) {
        Wrapper* wrapper = entry.second;
        if (!wrapper->isOperable())
            continue;
        if (!mDebugPerformance) {
            wrapper->update(frameNo, mIface);
            continue;
        }
        Util::Clock clock;
        clock.takeTime();
        wrapper->update(frameNo, mIface);
        // Seconds become milliseconds: 0.0025 prints as 2.500ms. Only update() is timed, not
        // setData().
        const double elapsedMs = clock.getDeltaTime() * 1000.0;
        mError->print(Util::ErrorBase::NOTICE,
                      "Controller::updateWrapper: time for executing plugin <%s>: %.3lfms",
                      wrapper->getName().c_str(), elapsedMs);
    }
}

void Controller::resetWrappers(const double& simTime)
{
    WalkGuard walk(mWalkDepth);
    for (const auto& entry : mWrapMap) {
        if (entry.second->isOperable())
            entry.second->reset(simTime);
    }
}

void Controller::deleteWrappers()
{
    if (refuseDuringWalk("Controller::deleteWrappers", "delete the plug-ins"))
        return;

    // Each deletion starts over from the first entry: a module may call back into
    // the controller while it unloads.
    auto it = mWrapMap.begin();
    while (it != mWrapMap.end()) {
        // Persistent entries are passed over again after each restart: with a persistent entry
        // followed by two others, the loop skips it, deletes the second, skips it, deletes the
        // third, skips it and ends.
        if (it->second->pluginIsPersistent()) {
            ++it;
            continue;
        }
        Wrapper* wrapper = it->second;
        mWrapMap.erase(it);
        delete wrapper;
        it = mWrapMap.begin();
    }
}

void Controller::deletePlugin(Framework::Plugin* plugin, bool deactivateOnly)
{
    // Without this test null would match the first wrapper whose getPlugin() returns null.
    if (!plugin)
        return;
    if (refuseDuringWalk("Controller::deletePlugin", "remove a plug-in"))
        return;

    for (auto it = mWrapMap.begin(); it != mWrapMap.end(); ++it) {
        if (it->second->getPlugin() == plugin) {
            Wrapper* wrapper = it->second;
            // With deactivateOnly the entry leaves the registry, and so the frame walk, but the
            // wrapper object stays alive.
            mWrapMap.erase(it);
            if (!deactivateOnly)
                delete wrapper;
            return;
        }
    }
}

void Controller::forwardMessageToWrappers(void* data, size_t size, int protocol)
{
    WalkGuard walk(mWalkDepth);
    for (const auto& entry : mWrapMap) {
        Wrapper* wrapper = entry.second;
        if (wrapper->isOperable() && wrapper->getPlugin())
            wrapper->getPlugin()->handleMessage(data, size, protocol);
    }
}

} // namespace Framework
