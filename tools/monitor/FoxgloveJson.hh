#pragma once
// The messages of the monitor's channels in the JSON encoding of the Foxglove WebSocket
// protocol: the scene as foxglove.SceneUpdate (a box and a label per object state, in
// the frame "inertial"), the object states, the frame statistics with the source's
// state, and the SCP messages read; and the protocol's own texts (server info,
// channel and service advertisements).

#include "FrameCollector.hh"

#include <cstdint>
#include <string>
#include <vector>

namespace SorvekMonitor {

/// The channels every client is offered.
enum ChannelId : uint32_t
{
    channelScene = 1,
    channelObjects = 2,
    channelFrames = 3,
    channelScp = 4
};
constexpr uint32_t kChannelIds[] = {channelScene, channelObjects, channelFrames, channelScp};

/// Service that sends an SCP text to the configured module and returns its answers.
constexpr uint32_t kScpServiceId = 1;

/// Name of the frame the scene is given in: the simulation's inertial system.
extern const char* const kInertialFrame;
extern const char* const kSubprotocol; ///< "foxglove.websocket.v1"

std::string serverInfoText(bool scpConsole, const std::string& source, const std::string& sessionId);
std::string advertiseText();
std::string advertiseServicesText();
/// {"op":"serviceCallFailure",...}
std::string serviceCallFailureText(uint32_t serviceId, uint32_t callId, const std::string& message);
/// {"op":"status",...}: level 0 info, 1 warning, 2 error.
std::string statusText(int level, const std::string& message);

std::string sceneUpdateJson(const Frame& frame);
std::string objectStatesJson(const Frame& frame);
/// `now` is the wall clock at which the statistics are sent (rates over the last second).
std::string frameStatisticsJson(const Statistics& stats, const Frame* latest, double now);
std::string scpMessagesJson(const std::vector<ScpRecord>& messages, uint64_t total);

/// Payload of one channel's message, or empty when there is nothing to send yet.
std::string channelPayload(uint32_t channel, const FrameCollector& collector, double now);

} // namespace SorvekMonitor
