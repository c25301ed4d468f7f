#pragma once

// Everything a plug-in library needs: derive a module from Framework::Plugin and
// define its factory with SORVEK_PLUGIN:
//
//     class MyModule : public Framework::Plugin { ... };
//     SORVEK_PLUGIN(MyModule)
//
// The library must export a function named "makeModule" with C linkage that takes
// no arguments and returns a new object of a class derived from Framework::Plugin
// (or null when it cannot make one, which fails the load). The framework owns the
// returned object from then on and destroys it through its virtual destructor
// before it closes the library. A library without the factory ends the loading
// process with exit status 255 after a FATAL report. SORVEK_PLUGIN defines the
// factory with the right name, linkage, signature and visibility (also in a library
// built with hidden visibility), so a misspelt factory does not compile; a factory
// written by hand must match the declaration below.
//
// The framework calls a module in this order:
//   1. makeModule() once the library has been opened;
//   2. init(); false fails the load and the module is never called again
//      (apart from unload() and the destructor);
//   3. setName(name) with the registration name; false makes the module
//      inoperable, and only operable modules are called further;
//   4. each frame, in ascending call priority (equal priorities in registration
//      order): setData(frameNo, data, force) for every module, then
//      update(frameNo, data) for every module; frameNo is the controller's frame
//      counter (reduced modulo 2^32), data the host's interface;
//   5. reset(simTime) whenever the controller is reset;
//   6. handleMessage(data, size, protocol) for messages the host forwards to all
//      modules;
//   7. unload() just before the module is deleted, then the destructor.
// The results of setData() and update() are not interpreted. handleSCPElement,
// setEnabled, isEnabled, isFrameComplete, the identifier and the debug mask are
// for the host and the module themselves. While the controller calls its modules
// (steps 4 to 6) it refuses requests to register, move or remove plug-ins.
// Everything runs in the host's thread.

#include <new>
#include <type_traits>

#include "Iface.hh"
#include "Plugin.hh"
#include "SorvekExport.hh"

/// The factory a plug-in library exports.
extern "C" SORVEK_API Framework::Plugin* makeModule();

/// Defines the factory makeModule() of a plug-in library for the module class
/// `PluginClass`, which must derive from Framework::Plugin and be default
/// constructible. Use it once, at namespace scope, in one source of the library.
/// The factory returns null when the module cannot be allocated (the load then
/// fails); no exception leaves it.
#define SORVEK_PLUGIN(PluginClass)                                                                           \
    extern "C" SORVEK_API Framework::Plugin* makeModule()                                                    \
    {                                                                                                        \
        static_assert(std::is_base_of<Framework::Plugin, PluginClass>::value,                                \
                      "SORVEK_PLUGIN: " #PluginClass " must derive from Framework::Plugin");                 \
        return new (std::nothrow) PluginClass;                                                               \
    }
