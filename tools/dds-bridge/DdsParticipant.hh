#pragma once
// The bridge's place in a DDS domain: the domain made from the user's Cyclone DDS
// configuration (CYCLONEDDS_URI) with the interfaces it selected, one participant, and
// the topics with their ROS 2 names and quality of service.

#include "SorvekMsgs.h"

#include <dds/dds.h>

#include <string>

namespace SorvekDds {

/// The bridge's topics; the DDS name is "rt/<prefix>/<suffix>", as ROS 2 names the
/// topic "/<prefix>/<suffix>".
enum class Topic
{
    rdbFrames,    ///< RdbFrame_: every RDB message
    objectStates, ///< ObjectState_, keyed by id
    scp,          ///< ScpText_: SCP texts the module's side sent
    scpCommand,   ///< ScpText_: commands for the module's SCP port
    scpAnswer     ///< ScpText_: what came back on the SCP port
};
const char* topicSuffix(Topic t);
std::string topicName(const std::string& prefix, Topic t);
const dds_topic_descriptor_t* topicType(Topic t);

struct DdsOptions
{
    dds_domainid_t domain = 0;
    int depth = 5;               ///< keep-last depth of frames and object states
    bool reliableFrames = false; ///< frames and object states reliable instead of best effort
    std::string prefix = "sorvek";
};

class DdsParticipant
{
public:
    DdsParticipant() = default;
    ~DdsParticipant();
    DdsParticipant(const DdsParticipant&) = delete;
    DdsParticipant& operator=(const DdsParticipant&) = delete;

    /// Creates the domain and the participant. The configuration is the user's
    /// (CYCLONEDDS_URI), with Cyclone's configuration trace read only to learn the
    /// selected interfaces (interfaces()). False with `error` on failure.
    bool open(const DdsOptions& options, std::string& error);

    /// A writer or reader of `t` with the topic's quality of service: frames and object
    /// states best effort (reliable with reliableFrames), keep last `depth`; SCP topics
    /// reliable, keep all. Negative (a DDS return code) on failure. A writer reports
    /// every change of its number of subscribers on the standard error stream
    /// ("sorvek-dds-bridge: rt/sorvek/rdb_frames: 1 subscriber(s)").
    dds_entity_t makeWriter(Topic t);
    dds_entity_t makeReader(Topic t);

    /// The names of the interfaces Cyclone selected, comma-separated; "unknown" when
    /// the configuration's trace was not seen (the user's configuration turned it off).
    const std::string& interfaces() const { return mInterfaces; }
    dds_entity_t participant() const { return mParticipant; }

private:
    dds_qos_t* qosOf(Topic t) const;
    dds_entity_t topic(Topic t);

    DdsOptions mOptions;
    dds_entity_t mDomain = 0;
    dds_entity_t mParticipant = 0;
    dds_entity_t mTopics[5] = {0, 0, 0, 0, 0};
    std::string mInterfaces = "unknown";
    std::string mNames[5]; ///< topic names, the argument of the writers' listeners
};

} // namespace SorvekDds
