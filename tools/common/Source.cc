#include "Source.hh"

#include "ByteFields.hh"
#include "ToolRun.hh"
#include "Transports.hh"
#include "qzRDBIcd.h"

#include <algorithm>
#include <cstddef>

namespace SorvekTools {

std::unique_ptr<Source> Source::make(const Endpoint& ep, const std::string& tool)
{
    switch (ep.kind) {
    case Endpoint::tcpClient:
        return makeTcpClientSource(ep, tool);
    case Endpoint::tcpServer:
        return makeTcpServerSource(ep, tool);
    case Endpoint::udp:
    case Endpoint::mcast:
        return makeDatagramSource(ep, tool);
    case Endpoint::shm:
        return makeShmSource(ep, tool);
    case Endpoint::file:
        return makeFileSource(ep, tool);
    }
    return nullptr;
}

Source::Callback Source::counted(const Callback& cb)
{
    return [this, &cb](const Received& rec) {
        if (rec.msg.protocol == Protocol::rdb)
            mFrameGaps.note(readU32(rec.msg.data + offsetof(RDB_MSG_HDR_t, frameNo)));
        cb(rec);
    };
}

void pumpSource(Source& source, double durationS, const Source::Callback& cb,
                const std::function<bool()>& afterPoll)
{
    pumpSources(
        {&source}, durationS, [&cb](size_t, const Received& rec) { cb(rec); }, afterPoll);
}

void pumpSources(const std::vector<Source*>& sources, double durationS,
                 const std::function<void(size_t, const Received&)>& cb,
                 const std::function<bool()>& afterPoll)
{
    constexpr int kPollMs = 50;
    const double t0 = monoTime();
    std::vector<size_t> open;
    std::vector<Source::Callback> hand;
    for (size_t i = 0; i < sources.size(); ++i) {
        open.push_back(i);
        hand.push_back([&cb, i](const Received& rec) { cb(i, rec); });
    }
    while (!open.empty() && !stopRequested()) {
        const int waitMs = std::max(1, kPollMs / static_cast<int>(open.size()));
        for (auto it = open.begin(); it != open.end() && !stopRequested();) {
            if (sources[*it]->poll(waitMs, hand[*it]))
                ++it;
            else
                it = open.erase(it);
        }
        if (afterPoll && !afterPoll())
            break;
        if (durationS > 0.0 && monoTime() - t0 >= durationS)
            break;
    }
}

} // namespace SorvekTools
