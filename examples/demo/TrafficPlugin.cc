// The traffic plug-in of the demonstration: a few vehicles drive along a straight
// two-lane road, 600 m long, and start again at its beginning when they reach its end.
// Each vehicle accelerates or brakes towards the host's target speed (changed at run
// time by an SCP command) at a bounded rate. Every frame the plug-in writes the
// vehicles' object states as an RDB message into the host's DemoData.

#include "PluginContract.hh"
#include "RDBHandler.hh"

#include "DemoData.hh"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

/// Moves the vehicles and publishes their states.
class TrafficPlugin : public Framework::Plugin
{
public:
    TrafficPlugin() { mRevisionStr = "demo-traffic 1.0"; }

    bool init() override { return true; }

    int setData(const unsigned long& frameNo, Framework::Iface* data, bool /*force*/) override
    {
        DemoData* demo = dynamic_cast<DemoData*>(data);
        if (!demo)
            return -1;
        mFrameNo = frameNo;
        if (mVehicles.size() != demo->noVehicles)
            placeVehicles(demo->noVehicles, demo->targetSpeed);
        return 0;
    }

    int update(const unsigned long& frameNo, Framework::Iface* data) override
    {
        DemoData* demo = dynamic_cast<DemoData*>(data);
        if (!demo)
            return -1;
        const double dt = mLastTime < 0.0 ? 0.0 : std::max(0.0, demo->simTime - mLastTime);
        mLastTime = demo->simTime;

        double sum = 0.0;
        for (Vehicle& v : mVehicles) {
            // Each vehicle keeps its own offset from the target speed.
            const double target = std::max(0.0, demo->targetSpeed + v.speedOffset);
            const double step = kMaxAccel * dt;
            v.speed += std::clamp(target - v.speed, -step, step);
            v.x += v.speed * dt;
            if (v.x > kRoadLength)
                v.x -= kRoadLength;
            sum += v.speed;
        }
        demo->meanSpeed = mVehicles.empty() ? 0.0 : sum / mVehicles.size();
        return publish(demo, static_cast<unsigned int>(frameNo)) ? 0 : -1;
    }

    bool reset(const double& /*simTime*/) override
    {
        mVehicles.clear();
        mLastTime = -1.0;
        return true;
    }

private:
    struct Vehicle
    {
        unsigned int id;
        double x;           ///< along the road, m
        double y;           ///< lane centre, m
        double speed;       ///< m/s
        double speedOffset; ///< from the target speed, m/s
    };

    void placeVehicles(unsigned int count, double speed)
    {
        mVehicles.clear();
        for (unsigned int i = 0; i < count; ++i) {
            const double offset = (i % 3 == 0) ? 0.0 : (i % 3 == 1 ? 2.0 : -2.0);
            mVehicles.push_back({i + 1, 15.0 * i, (i % 2) ? 3.5 : 0.0, speed + offset, offset});
        }
    }

    bool publish(DemoData* demo, unsigned int frame)
    {
        mMsg.initMsg();
        const double t = demo->simTime;
        if (!mMsg.addPackage(t, frame, RDB_PKG_ID_START_OF_FRAME))
            return false;
        void* element = mMsg.addPackage(t, frame, RDB_PKG_ID_OBJECT_STATE,
                                        static_cast<unsigned int>(mVehicles.size()), true);
        if (!element && !mVehicles.empty())
            return false;
        for (size_t i = 0; i < mVehicles.size(); ++i) {
            const Vehicle& v = mVehicles[i];
            RDB_OBJECT_STATE_t state;
            std::memset(&state, 0, sizeof(state));
            state.base.id = v.id;
            state.base.category = RDB_OBJECT_CATEGORY_PLAYER;
            state.base.type = RDB_OBJECT_TYPE_PLAYER_CAR;
            std::snprintf(state.base.name, sizeof(state.base.name), "car%u", v.id);
            state.base.geo.dimX = 4.6f;
            state.base.geo.dimY = 1.9f;
            state.base.geo.dimZ = 1.5f;
            state.base.pos.x = v.x;
            state.base.pos.y = v.y;
            state.base.pos.type = RDB_COORD_TYPE_INERTIAL;
            state.ext.speed.x = v.speed;
            state.ext.speed.type = RDB_COORD_TYPE_INERTIAL;
            // Elements follow each other unaligned in the message: copy, never cast.
            std::memcpy(static_cast<unsigned char*>(element) + i * sizeof(state), &state, sizeof(state));
        }
        if (!mMsg.addPackage(t, frame, RDB_PKG_ID_END_OF_FRAME))
            return false;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(mMsg.getMsg());
        demo->rdbMessage.assign(bytes, bytes + mMsg.getMsgTotalSize());
        return true;
    }

    static constexpr double kRoadLength = 600.0; ///< m
    static constexpr double kMaxAccel = 3.0;     ///< m/s^2, also when braking
    std::vector<Vehicle> mVehicles;
    Framework::RDBHandler mMsg;
    double mLastTime = -1.0;
    unsigned long mFrameNo = 0;
};

} // namespace

SORVEK_PLUGIN(TrafficPlugin)
