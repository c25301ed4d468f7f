#pragma once
// Cyclone DDS participants of the bridge tests (C API): a domain made from a given
// configuration (loopback or a test interface only), readers and writers of the
// bridge's topics by their literal names, and bounded waits for samples. Also the
// frames a test module sends: numbered, with object states derived from the number.

#include "BoundedWait.hh"
#include "RDBHandler.hh"
#include "SorvekMsgs.h"
#include "qzRDBIcd.h"

#include <dds/dds.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace DdsTest {

/// Cyclone restricted to one interface, with fast re-announcement of participants.
inline std::string configFor(const std::string& iface)
{
    return "<General><Interfaces><NetworkInterface name=\"" + iface +
           "\"/></Interfaces></General><Discovery><SPDPInterval>0.5s</SPDPInterval></Discovery>"
           "<Tracing><OutputFile>/dev/null</OutputFile></Tracing>";
}

/// A domain id and a topic prefix of this test process, so that tests running at the
/// same time on one loopback never see each other's topics.
inline int testDomain()
{
    return 1 + int(getpid() % 200);
}
inline std::string testPrefix()
{
    return "sorvektest" + std::to_string(getpid());
}

/// One participant of the test; everything in it goes with it.
class Peer
{
public:
    Peer(int domain, const std::string& config, dds_duration_t lease = 0)
    {
        mDomain = dds_create_domain(domain, config.c_str());
        dds_qos_t* qos = dds_create_qos();
        if (lease > 0)
            dds_qset_liveliness(qos, DDS_LIVELINESS_AUTOMATIC, lease);
        mParticipant = dds_create_participant(domain, qos, nullptr);
        dds_delete_qos(qos);
    }
    ~Peer()
    {
        if (mDomain > 0)
            dds_delete(mDomain);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool ok() const { return mDomain > 0 && mParticipant > 0; }
    dds_entity_t participant() const { return mParticipant; }

    dds_entity_t topic(const std::string& name, const dds_topic_descriptor_t* type)
    {
        return dds_create_topic(mParticipant, type, name.c_str(), nullptr, nullptr);
    }
    /// A reader: reliable or best effort, keep all or keep last `depth`.
    dds_entity_t reader(const std::string& name, const dds_topic_descriptor_t* type, bool reliable,
                        int depth = 0)
    {
        dds_qos_t* qos = dds_create_qos();
        dds_qset_reliability(qos, reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT,
                             DDS_SECS(1));
        if (depth > 0)
            dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, depth);
        else
            dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
        const dds_entity_t r = dds_create_reader(mParticipant, topic(name, type), qos, nullptr);
        dds_delete_qos(qos);
        return r;
    }
    dds_entity_t writer(const std::string& name, const dds_topic_descriptor_t* type)
    {
        dds_qos_t* qos = dds_create_qos();
        dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
        dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
        const dds_entity_t w = dds_create_writer(mParticipant, topic(name, type), qos, nullptr);
        dds_delete_qos(qos);
        return w;
    }

private:
    dds_entity_t mDomain = 0;
    dds_entity_t mParticipant = 0;
};

/// Number of writers matched with `reader` now.
inline uint32_t matchedWriters(dds_entity_t reader)
{
    dds_subscription_matched_status_t st;
    return dds_get_subscription_matched_status(reader, &st) == DDS_RETCODE_OK ? st.current_count : 0;
}
/// Number of readers matched with `writer` now.
inline uint32_t matchedReaders(dds_entity_t writer)
{
    dds_publication_matched_status_t st;
    return dds_get_publication_matched_status(writer, &st) == DDS_RETCODE_OK ? st.current_count : 0;
}

/// Hands every valid sample of `reader` that is there now to `each` (as T); returns
/// how many.
template <typename T> int takeAll(dds_entity_t reader, const std::function<void(const T&)>& each)
{
    int total = 0;
    for (;;) {
        void* samples[32] = {nullptr};
        dds_sample_info_t infos[32];
        const dds_return_t n = dds_take(reader, samples, infos, 32, 32);
        if (n <= 0)
            return total;
        for (dds_return_t i = 0; i < n; ++i) {
            if (infos[i].valid_data) {
                each(*static_cast<const T*>(samples[i]));
                ++total;
            }
        }
        dds_return_loan(reader, samples, n);
    }
}

/// Polls `done` every 2 ms for at most `seconds`.
inline bool waitFor(const std::function<bool()>& done, double seconds = 20.0)
{
    return Util::BoundedWait(seconds, 0.0, 2000).until(done);
}

/// Object `k` of frame `frame` as the test module sends it; extended (with speed and
/// acceleration) in odd frames.
inline RDB_OBJECT_STATE_t objectOf(uint32_t frame, unsigned k)
{
    RDB_OBJECT_STATE_t s;
    std::memset(&s, 0, sizeof(s));
    s.base.id = 10 + k;
    s.base.category = RDB_OBJECT_CATEGORY_PLAYER;
    s.base.type = static_cast<uint8_t>(k % 2 ? RDB_OBJECT_TYPE_PLAYER_TRUCK : RDB_OBJECT_TYPE_PLAYER_CAR);
    std::snprintf(s.base.name, sizeof(s.base.name), "object%u", k);
    s.base.pos.x = 1.25 * frame + k;
    s.base.pos.y = -0.5 * frame;
    s.base.pos.z = 0.125 * k;
    s.base.pos.h = 0.01f * float(frame);
    s.base.pos.p = 0.002f * float(k);
    s.base.pos.r = -0.003f;
    s.base.geo.dimX = 4.5f + float(k);
    s.base.geo.dimY = 1.8f;
    s.base.geo.dimZ = 1.5f;
    s.base.geo.offX = 1.2f;
    s.base.geo.offZ = 0.75f;
    s.ext.speed.x = 10.0 + k;
    s.ext.speed.h = 0.25f;
    s.ext.accel.x = -1.0 * frame;
    s.ext.accel.r = 0.5f;
    return s;
}

const unsigned kObjects = 3;

inline bool extendedFrame(uint32_t frame)
{
    return frame % 2 == 1;
}

/// Frame `frame`: start of frame, kObjects object states, end of frame.
inline std::vector<uint8_t> frameBytes(uint32_t frame, double simTime)
{
    RDB_MSG_t* msg = nullptr;
    const bool ext = extendedFrame(frame);
    Framework::RDBHandler::addPackage(msg, simTime, frame, RDB_PKG_ID_START_OF_FRAME);
    uint8_t* states = static_cast<uint8_t*>(
        Framework::RDBHandler::addPackage(msg, simTime, frame, RDB_PKG_ID_OBJECT_STATE, kObjects, ext));
    const size_t elem = Framework::RDBHandler::pkgId2size(RDB_PKG_ID_OBJECT_STATE, ext);
    for (unsigned k = 0; k < kObjects; ++k) {
        const RDB_OBJECT_STATE_t s = objectOf(frame, k);
        std::memcpy(states + k * elem, &s, elem);
    }
    Framework::RDBHandler::addPackage(msg, simTime, frame, RDB_PKG_ID_END_OF_FRAME);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(msg);
    std::vector<uint8_t> bytes(p, p + msg->hdr.headerSize + msg->hdr.dataSize);
    std::free(msg);
    return bytes;
}

/// Whether `got` is object state `k` of frame `frame` as published by the bridge.
inline bool sameObject(const sorvek_msgs_msg_dds__ObjectState_& got, uint32_t frame, unsigned k,
                       double simTime, std::string& diff)
{
    const RDB_OBJECT_STATE_t s = objectOf(frame, k);
    const bool ext = extendedFrame(frame);
    auto coordIs = [](const sorvek_msgs_msg_dds__Coord_& c, const RDB_COORD_t& e, bool set) {
        return set ? c.x_ == e.x && c.y_ == e.y && c.z_ == e.z && c.h_ == e.h && c.p_ == e.p && c.r_ == e.r
                   : c.x_ == 0 && c.y_ == 0 && c.z_ == 0 && c.h_ == 0 && c.p_ == 0 && c.r_ == 0;
    };
    const auto& d = got.dimensions_;
    const bool same = got.id_ == s.base.id && got.name_ && std::string(got.name_) == s.base.name &&
                      got.type_ == s.base.type && got.category_ == s.base.category &&
                      got.frame_no_ == frame && got.sim_time_ == simTime &&
                      coordIs(got.position_, s.base.pos, true) && coordIs(got.speed_, s.ext.speed, ext) &&
                      coordIs(got.acceleration_, s.ext.accel, ext) && d.dim_x_ == s.base.geo.dimX &&
                      d.dim_y_ == s.base.geo.dimY && d.dim_z_ == s.base.geo.dimZ &&
                      d.off_x_ == s.base.geo.offX && d.off_y_ == s.base.geo.offY &&
                      d.off_z_ == s.base.geo.offZ && got.has_dynamics_ == ext;
    if (!same)
        diff = "object " + std::to_string(got.id_) + " of frame " + std::to_string(got.frame_no_) +
               " differs from object " + std::to_string(k) + " of frame " + std::to_string(frame);
    return same;
}

} // namespace DdsTest
