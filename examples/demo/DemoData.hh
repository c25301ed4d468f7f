#pragma once
// The data interface of the demonstration module, shared by its host and its two
// plug-ins (traffic and sensor). Each frame the host writes the time and the commands
// that arrived; the traffic plug-in writes the frame's RDB message; the sensor
// plug-in reads that message and writes what it detected.

#include "Iface.hh"

#include <string>
#include <vector>

/// What the demonstration host hands its plug-ins each frame, and what they give back.
/// Defined in the header, so that the host and both plug-in libraries have the class
/// and dynamic_cast works across them.
class DemoData : public Framework::Iface
{
public:
    DemoData() : Framework::Iface("DemoData") {}

    // Written by the host.
    double simTime = 0.0;        ///< simulation time of the frame, seconds
    double targetSpeed = 25.0;   ///< speed the vehicles drive towards, m/s (set by SCP)
    unsigned int noVehicles = 4; ///< vehicles on the road

    // Written by the traffic plug-in: the frame's RDB message (start of frame, one
    // extended object state per vehicle, end of frame), ready to be sent.
    std::vector<unsigned char> rdbMessage;
    double meanSpeed = 0.0; ///< mean speed of the vehicles in this frame, m/s

    // Written by the sensor plug-in.
    unsigned int objectsInView = 0; ///< objects in the sensor's range in this frame
    unsigned long framesSeen = 0;   ///< frames whose message the sensor parsed
    unsigned long detections = 0;   ///< objects in range, summed over all frames
    std::string lastReport;         ///< the sensor's last report line
};
