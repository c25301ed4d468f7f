#include "Source.hh"

#include "ByteFields.hh"
#include "ToolRun.hh"
#include "Transports.hh"
#include "qzRDBIcd.h"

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
    const double t0 = monoTime();
    bool alive = true;
    while (alive && !stopRequested()) {
        alive = source.poll(50, cb);
        if (afterPoll && !afterPoll())
            break;
        if (durationS > 0.0 && monoTime() - t0 >= durationS)
            break;
    }
}

} // namespace SorvekTools
