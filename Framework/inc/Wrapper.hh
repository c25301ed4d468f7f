#pragma once

#include <memory>
#include <string>

#include "BaseClass.hh"
#include "Plugin.hh"
#include "SorvekExport.hh"

namespace Framework {

class Iface;

/// Holds exactly one plug-in: the opened dynamic library, its factory and the
/// module the factory made. Loads on construction, forwards the controller's
/// calls to the module while library and module are present, and unloads the
/// module and closes the library when destroyed (persistent or not). Not
/// copyable.
class SORVEK_API Wrapper : public BaseClass
{
public:
    /// Name of the factory symbol a plug-in library exports.
    static constexpr const char* MAKE_FUNC = "makeModule";

    /// Loads `file` (passed to the dynamic loader unchanged) and names the
    /// module `name`; isOperable() tells whether all of it succeeded. A library
    /// without the factory ends the process with exit status 255.
    Wrapper(Util::ErrorBase* myError, const std::string& file, const std::string& name);

    /// Unloads the module and closes the library.
    ~Wrapper() override;

    /// Opens `module`, creates the module through its factory and initialises
    /// it; returns the result of init(), false when the library cannot be
    /// opened or the factory makes no module. A module held already is
    /// unloaded first.
    bool loadPlugin(const std::string& module);

    /// Calls the module's unload(), deletes the module and closes the library.
    /// Returns the result of unload(); false without library or module.
    bool unloadPlugin();

    /// Forwards to the module (frame number widened to 64 bits); 0 without
    /// library or module.
    int setData(const unsigned int& mFrameNo, Framework::Iface* data, bool force);

    /// Forwards to the module; 0 without library or module.
    int update(const unsigned int& mFrameNo, Framework::Iface* data);

    /// Forwards to the module; false without library or module.
    bool reset(const double& simTime);

    /// Whether the module was loaded, initialised and accepted its name; decided
    /// at construction.
    bool isOperable() const;

    /// The module, null when there is none; owned by the wrapper.
    Framework::Plugin* getPlugin() const;

    /// The module's isPersistent(); false without a module.
    bool pluginIsPersistent() const;

private:
    using MakeFunc = Framework::Plugin* (*)();

    struct LibraryCloser
    {
        void operator()(void* handle) const;
    };

    std::unique_ptr<void, LibraryCloser> mDlHandle; ///< the opened library, null when none
    std::unique_ptr<Framework::Plugin> mPlugin;     ///< made by the factory; released before the library
    MakeFunc mpMaker;
    bool mOperable;
};

} // namespace Framework
