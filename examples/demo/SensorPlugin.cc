// The sensor plug-in of the demonstration: a forward-looking sensor on the first
// vehicle (id 1). Every frame it parses the RDB message the traffic plug-in wrote,
// finds the vehicles ahead within its range on the same looping road, and once per
// simulated second reports what it sees (distance and speed relative to its own
// vehicle) on the standard output.

#include "PluginContract.hh"
#include "RDBHandler.hh"

#include "DemoData.hh"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// One object of the frame, as the sensor read it from the message.
struct Seen
{
    unsigned int id;
    std::string name;
    double x;
    double speed;
};

/// Collects the object states of one RDB message.
class ObjectCollector : public Framework::RDBHandler
{
public:
    std::vector<Seen> objects;

    // The frame delimiters carry nothing the sensor needs (the base prints them).
    void parseStartOfFrame(const double& /*simTime*/, const unsigned int& /*simFrame*/) override {}
    void parseEndOfFrame(const double& /*simTime*/, const unsigned int& /*simFrame*/) override {}

    void parseEntry(RDB_OBJECT_STATE_t* data, const double& /*simTime*/, const unsigned int& /*simFrame*/,
                    const unsigned short& /*pkgId*/, const unsigned short& flags,
                    const unsigned int& /*elemId*/, const unsigned int& /*totalElem*/) override
    {
        const bool extended = (flags & RDB_PKG_FLAG_EXTENDED) != 0;
        Seen s;
        s.id = data->base.id;
        s.name.assign(data->base.name, strnlen(data->base.name, sizeof(data->base.name)));
        s.x = data->base.pos.x;
        s.speed = extended ? data->ext.speed.x : 0.0;
        objects.push_back(s);
    }
};

/// Detects the vehicles ahead of vehicle 1.
class SensorPlugin : public Framework::Plugin
{
public:
    SensorPlugin() { mRevisionStr = "demo-sensor 1.0"; }

    bool init() override { return true; }

    int setData(const unsigned long& /*frameNo*/, Framework::Iface* data, bool /*force*/) override
    {
        return dynamic_cast<DemoData*>(data) ? 0 : -1;
    }

    int update(const unsigned long& /*frameNo*/, Framework::Iface* data) override
    {
        DemoData* demo = dynamic_cast<DemoData*>(data);
        if (!demo || demo->rdbMessage.size() < sizeof(RDB_MSG_HDR_t))
            return -1;
        // A copy the parser may walk (it is handed the message as writable).
        mBuffer = demo->rdbMessage;
        ObjectCollector collector;
        collector.parseMessage(reinterpret_cast<RDB_MSG_t*>(mBuffer.data()));
        ++demo->framesSeen;

        const Seen* own = nullptr;
        for (const Seen& s : collector.objects)
            if (s.id == kOwnId)
                own = &s;
        demo->objectsInView = 0;
        if (!own)
            return 0;

        std::string report;
        char text[160];
        for (const Seen& s : collector.objects) {
            if (s.id == kOwnId)
                continue;
            // The road loops: the distance ahead is taken modulo its length.
            const double ahead = std::fmod(s.x - own->x + kRoadLength, kRoadLength);
            if (ahead <= 0.0 || ahead > kRange)
                continue;
            ++demo->objectsInView;
            std::snprintf(text, sizeof(text), "%s%s at %.1f m (%+.1f m/s)", report.empty() ? "" : ", ",
                          s.name.c_str(), ahead, s.speed - own->speed);
            report += text;
        }
        demo->detections += demo->objectsInView;

        // One line per simulated second.
        const long second = static_cast<long>(std::floor(demo->simTime + 1e-9));
        if (second != mLastReport) {
            mLastReport = second;
            std::snprintf(text, sizeof(text),
                          "sensor: t = %5.2f s, own speed %4.1f m/s, %u ahead within %.0f m", demo->simTime,
                          own->speed, demo->objectsInView, kRange);
            demo->lastReport = std::string(text) + (report.empty() ? "" : ": " + report);
            std::printf("%s\n", demo->lastReport.c_str());
            std::fflush(stdout);
        }
        return 0;
    }

    bool reset(const double& /*simTime*/) override
    {
        mLastReport = -1;
        return true;
    }

private:
    static constexpr unsigned int kOwnId = 1;
    static constexpr double kRange = 100.0;      ///< m
    static constexpr double kRoadLength = 600.0; ///< m, as the traffic plug-in's road
    std::vector<unsigned char> mBuffer;
    long mLastReport = -1;
};

} // namespace

SORVEK_PLUGIN(SensorPlugin)
