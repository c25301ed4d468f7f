#include "DdsParticipant.hh"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace SorvekDds {

namespace {

/// Cyclone's configuration trace: its line "selected interfaces: NAME (index ...), ..."
/// names the interfaces the domain uses. The trace sink is process-wide, so the line
/// is taken under a lock while a domain is made.
std::mutex gTraceLock;
std::string* gSelected = nullptr;

void traceSink(void*, const dds_log_data_t* data)
{
    static const char kMarker[] = "selected interfaces: ";
    std::lock_guard<std::mutex> lock(gTraceLock);
    if (!gSelected || !data || !data->message)
        return;
    const std::string line(data->message, data->size);
    const size_t at = line.find(kMarker);
    if (at == std::string::npos)
        return;
    // "lo (index 1 priority 2), sorvek0 (index 3 priority 0)" -> "lo, sorvek0"
    std::string names, rest = line.substr(at + sizeof(kMarker) - 1);
    size_t pos = 0;
    while (pos < rest.size()) {
        const size_t paren = rest.find(" (", pos);
        const size_t end = paren == std::string::npos ? rest.find_first_of("\r\n", pos) : paren;
        std::string name = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!name.empty())
            names += (names.empty() ? "" : ", ") + name;
        if (paren == std::string::npos)
            break;
        const size_t next = rest.find("), ", paren);
        if (next == std::string::npos)
            break;
        pos = next + 3;
    }
    if (!names.empty())
        *gSelected = names;
}

/// The configuration category of the trace, written nowhere but to the sink above while
/// the domain is made. Cyclone reads CYCLONEDDS_URI first and the given configuration
/// after it; the user's configuration is therefore given once more after this fragment,
/// so that it wins everywhere (its own trace file and categories included).
const char kTraceFragment[] =
    "<Tracing><Category>config</Category><OutputFile>/dev/null</OutputFile></Tracing>";

void onPublicationMatched(dds_entity_t, const dds_publication_matched_status_t status, void* arg)
{
    std::fprintf(stderr, "sorvek-dds-bridge: %s: %u subscriber(s)\n",
                 static_cast<const std::string*>(arg)->c_str(), status.current_count);
    std::fflush(stderr);
}

} // namespace

const char* topicSuffix(Topic t)
{
    switch (t) {
    case Topic::rdbFrames:
        return "rdb_frames";
    case Topic::objectStates:
        return "object_states";
    case Topic::scp:
        return "scp";
    case Topic::scpCommand:
        return "scp_command";
    case Topic::scpAnswer:
        return "scp_answer";
    }
    return "";
}

std::string topicName(const std::string& prefix, Topic t)
{
    return "rt/" + prefix + "/" + topicSuffix(t);
}

const dds_topic_descriptor_t* topicType(Topic t)
{
    switch (t) {
    case Topic::rdbFrames:
        return &sorvek_msgs_msg_dds__RdbFrame__desc;
    case Topic::objectStates:
        return &sorvek_msgs_msg_dds__ObjectState__desc;
    case Topic::scp:
    case Topic::scpCommand:
    case Topic::scpAnswer:
        return &sorvek_msgs_msg_dds__ScpText__desc;
    }
    return nullptr;
}

DdsParticipant::~DdsParticipant()
{
    if (mDomain > 0)
        dds_delete(mDomain); // and with it the participant and everything in it
    else if (mParticipant > 0)
        dds_delete(mParticipant);
}

bool DdsParticipant::open(const DdsOptions& options, std::string& error)
{
    mOptions = options;
    std::string config = kTraceFragment;
    const char* user = std::getenv("CYCLONEDDS_URI");
    if (user && *user)
        config += std::string(",") + user;
    std::string selected;
    {
        std::lock_guard<std::mutex> lock(gTraceLock);
        gSelected = &selected;
    }
    dds_set_trace_sink(traceSink, nullptr);
    mDomain = dds_create_domain(options.domain, config.c_str());
    if (mDomain > 0)
        mParticipant = dds_create_participant(options.domain, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(gTraceLock);
        gSelected = nullptr;
    }
    // From here on the trace goes where the user's configuration says.
    dds_set_trace_sink(nullptr, nullptr);
    if (mDomain <= 0) {
        error = std::string("cannot create DDS domain ") + std::to_string(options.domain) + ": " +
                dds_strretcode(mDomain) + " (check CYCLONEDDS_URI)";
        mDomain = 0;
        return false;
    }
    if (mParticipant <= 0) {
        error = std::string("cannot create a DDS participant: ") + dds_strretcode(mParticipant);
        mParticipant = 0;
        return false;
    }
    if (!selected.empty())
        mInterfaces = selected;
    return true;
}

dds_qos_t* DdsParticipant::qosOf(Topic t) const
{
    dds_qos_t* qos = dds_create_qos();
    if (t == Topic::rdbFrames || t == Topic::objectStates) {
        dds_qset_reliability(qos,
                             mOptions.reliableFrames ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT,
                             DDS_SECS(1));
        dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, mOptions.depth);
    } else {
        dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
        dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    }
    dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
    return qos;
}

dds_entity_t DdsParticipant::topic(Topic t)
{
    dds_entity_t& topic = mTopics[static_cast<int>(t)];
    if (topic <= 0)
        topic = dds_create_topic(mParticipant, topicType(t), topicName(mOptions.prefix, t).c_str(), nullptr,
                                 nullptr);
    return topic;
}

dds_entity_t DdsParticipant::makeWriter(Topic t)
{
    const dds_entity_t tp = topic(t);
    if (tp < 0)
        return tp;
    dds_qos_t* qos = qosOf(t);
    std::string& name = mNames[static_cast<int>(t)];
    name = topicName(mOptions.prefix, t);
    dds_listener_t* listener = dds_create_listener(&name);
    dds_lset_publication_matched(listener, onPublicationMatched);
    const dds_entity_t w = dds_create_writer(mParticipant, tp, qos, listener);
    dds_delete_listener(listener);
    dds_delete_qos(qos);
    return w;
}

dds_entity_t DdsParticipant::makeReader(Topic t)
{
    const dds_entity_t tp = topic(t);
    if (tp < 0)
        return tp;
    dds_qos_t* qos = qosOf(t);
    const dds_entity_t r = dds_create_reader(mParticipant, tp, qos, nullptr);
    dds_delete_qos(qos);
    return r;
}

} // namespace SorvekDds
