#pragma once
// The data interface of the example host. A host derives its own interface from
// Framework::Iface and hands one object of it to every plug-in each frame; the host
// and its plug-ins agree on the class through a header like this one, which both
// include. The framework only passes the pointer along: the host owns the object.

#include "Iface.hh"

/// What the example host gives its plug-ins each frame, and what they give back.
/// Everything is defined in the header, so that host and plug-in libraries each
/// have the class and dynamic_cast works across them.
class ExampleData : public Framework::Iface
{
public:
    ExampleData() : Framework::Iface("ExampleData") {}

    // Written by the host before each frame.
    double simTime = 0.0; ///< simulation time of the frame, seconds
    double speed = 0.0;   ///< speed of the own vehicle, m/s

    // Written by the plug-ins.
    unsigned long framesOverLimit = 0; ///< frames in which the speed was above the limit
    unsigned long lastFrameNo = 0;     ///< frame number the plug-in saw last
};
