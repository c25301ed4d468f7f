#pragma once

// Everything a plug-in library needs: derive a module from Framework::Plugin and
// export the factory declared below.
//
// The library must export a function named "makeModule" with C linkage that takes
// no arguments and returns a new object of a class derived from Framework::Plugin
// (or null when it cannot make one, which fails the load). The framework owns the
// returned object from then on and destroys it through its virtual destructor
// before it closes the library. A library without the factory ends the loading
// process with exit status 255 after a FATAL report.
//
//     class MyModule : public Framework::Plugin { ... };
//     extern "C" Framework::Plugin* makeModule() { return new MyModule; }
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

#include "Iface.hh"
#include "Plugin.hh"

/// The factory a plug-in library exports.
extern "C" Framework::Plugin* makeModule();
