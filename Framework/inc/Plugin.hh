#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "SorvekExport.hh"

namespace Framework {

class Iface;
class ScpParser;

/// Abstract base of every plug-in module. A plug-in lives in its own dynamic
/// library, which exports the factory described in PluginContract.hh; the
/// framework creates the module through it and drives it through the virtual
/// operations below. The order of the virtual operations and of the fields is
/// part of the binary contract with plug-ins built separately.
class SORVEK_API Plugin
{
public:
    /// Empty name, identifier and debug mask 0, not persistent, enabled,
    /// frame-complete, revision SORVEK_VERSION_STRING (the library's version,
    /// "4.7.0").
    Plugin();

    /// Destroyed by the framework after unload(), before its library is closed.
    virtual ~Plugin();

    /// Called once after creation; false means the module could not be loaded.
    virtual bool init() = 0;

    /// First call of each frame, for all modules before any update(). `data`
    /// is the host's interface (not owned). The result is not interpreted.
    virtual int setData(const unsigned long& frameNo, Iface* data, bool force) = 0;

    /// Second call of each frame, after every module got setData(). The result
    /// is not interpreted.
    virtual int update(const unsigned long& frameNo, Iface* data) = 0;

    /// Called just before the module is deleted. The base returns true.
    virtual bool unload();

    /// Called once after init() with the registration name; false makes the
    /// module inoperable. The base stores the name and returns true.
    virtual bool setName(const std::string& name);

    /// Called when the controller is reset. The base returns true.
    virtual bool reset(const double& simTime);

    /// A message the host forwards to all modules; `data` is valid only during
    /// the call. The base ignores it.
    virtual void handleMessage(void* data, size_t size, int protocol);

    /// For the host's own use; the base returns false.
    virtual bool handleSCPElement(Framework::ScpParser* parser);

    /// Stores the flag; the framework does not consult it.
    virtual void setEnabled(bool enable);

    /// Returns mFrameComplete; the framework does not consult it.
    virtual bool isFrameComplete();

    void setId(unsigned long id);
    unsigned long getId() const;

    /// Sets the bits of `mask` when `add` is true, clears them otherwise.
    void addDebugMask(unsigned long mask, bool add);
    void clearDebugMask();

    /// True when any bit of `flag` is set in the debug mask.
    bool hasDebugFlag(unsigned long flag) const;

    const std::string& getName() const;

    /// A persistent module survives the controller's bulk deletion of plug-ins.
    void setPersistent(bool enable);
    bool isPersistent() const;

    bool isEnabled() const;

    /// The revision reported when the module is loaded (mRevisionStr).
    const std::string& getRevisionInfo() const;

protected:
    std::string mName;
    uint64_t mId;
    uint64_t mDebugMask;
    bool mPersistent;
    bool mEnabled;
    bool mFrameComplete;
    std::string mRevisionStr;
};

} // namespace Framework
