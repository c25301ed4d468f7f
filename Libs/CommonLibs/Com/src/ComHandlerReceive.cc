// Receiving of the message handler: one loop takes the frames of a read from a
// port, whatever their framing (length-prefixed text, binary headers chosen by
// magic number or by the port's protocol); the text path joins, parses and
// dispatches, the binary paths hand each message on as a view; raw packages go
// on as they came.
#include "ComHandler.hh"

#include "CallbackIface.hh"
#include "Clock.hh"
#include "ComHandlerInternal.hh"
#include "CommandName.hh"
#include "ErrorBase.hh"
#include "NetPackage.hh"
#include "WireFormat.hh"

#include <algorithm>

namespace Com {

namespace {

constexpr int kMaxWalkResets = 16; ///< list replacements one raw walk follows
constexpr size_t kMaxParts = 64;   ///< parts of text messages waiting for their last frame
// Limit on the text of all waiting parts together, 1048576 bytes; pruneMessageBuffer applies it
// along with the count and the age.
constexpr size_t kMaxPartBytes = 1024u * 1024u;

PortBase::PortProtocol protocolOf(Framing::Protocol protocol)
{
    switch (protocol) {
    case Framing::Protocol::gsi:
        return PortBase::protoGSI;
    case Framing::Protocol::kw:
        return PortBase::protoKWP;
    case Framing::Protocol::rdb:
        return PortBase::protoRDB;
    case Framing::Protocol::scp:
        return PortBase::protoSCP;
    case Framing::Protocol::sumo:
        return PortBase::protoSUMO;
    case Framing::Protocol::talven:
    case Framing::Protocol::text:
        break;
    }
    return PortBase::protoTALVEN;
}

/// The decoders' answer: the required bytes once the header has given them.
bool sizeKnown(const Framing::Frame& frame)
{
    return frame.status != Framing::Status::invalid && frame.required > 0;
}

/// Takes the frames of one read from `port`, in order, while at least `least`
/// bytes remain: `judge(cursor, remaining)` says how long the next frame is; a
/// broken one goes to `broken` and ends the walk (nothing is kept), one that has
/// not fully arrived ends it, a whole one goes to `deliver(cursor, size)`. The
/// bytes behind the last whole frame are pushed back into the port, to be read
/// in front of the next bytes. True when at least one frame was taken.
template <typename Judge, typename Deliver, typename Broken>
bool takeFrames(PortBase& port, NetPackage& read, size_t least, Judge judge, Deliver deliver, Broken broken)
{
    char* cursor = static_cast<char*>(read.getData());
    size_t remaining = read.getSize();
    bool taken = false;
    while (remaining >= least) {
        const Framing::Frame frame = judge(cursor, remaining);
        if (frame.status == Framing::Status::invalid) {
            broken(frame);
            return taken;
        }
        if (frame.status == Framing::Status::needMore)
            break;
        const size_t required = static_cast<size_t>(frame.required);
        deliver(cursor, required);
        taken = true;
        cursor += required;
        remaining -= required;
    }
    if (remaining > 0)
        port.pushBack(cursor, static_cast<int>(remaining));
    return taken;
}

/// The decoders' reports of a header, at DBG (SCP and SUMO have none).
void reportDecoding(ComHandler& handler, const NetPackage& view, Framing::Protocol framing)
{
    switch (framing) {
    case Framing::Protocol::gsi:
        handler.decodeGSI(view);
        break;
    case Framing::Protocol::kw:
        handler.decodeKW(view);
        break;
    case Framing::Protocol::rdb:
        handler.decodeRDB(view);
        break;
    case Framing::Protocol::talven:
        handler.decodeTALVEN(view);
        break;
    default:
        break;
    }
}

} // namespace

// ---------------------------------------------------------------- receive entries

int ComHandler::receive()
{
    int any = 0;
    // Ports entered by callbacks during the walk do not invalidate it (nothing is
    // erased before the next update).
    for (PortMap::iterator it = mPortMapReceive.begin(); it != mPortMapReceive.end(); ++it) {
        if (receive(it->second))
            any = 1;
    }
    // A 1 means that at least one port had something, which makes update run another pass.
    return any;
}

int ComHandler::receive(const std::string& partner)
{
    PortBase* port = getReceivePort(partner, true, true);
    return port ? receive(port) : 0;
}

int ComHandler::receive(PortBase* port)
{
    if (!port)
        return 0;
    int got = 0;
    switch (port->getProtocol()) {
    case PortBase::protoRaw:
        got = receiveRaw(port);
        break;
    case PortBase::protoTALVEN:
        got = receiveTALVEN(port);
        break;
    case PortBase::protoSCP:
    case PortBase::protoMagic:
    case PortBase::protoSUMO:
        got = receiveMagic(port);
        break;
    default:
        got = Internal::receiveText(*this, port);
        break;
    }
    mIn->checkHeld(*this, *port);
    return got;
}

int ComHandler::Internal::receiveText(ComHandler& handler, PortBase* port)
{
    // All complete frames of one read are taken: a peer that sends faster than
    // one frame per read would otherwise make the pushed-back tail grow with
    // every read until the connection is dropped.
    NetPackage pkg(nullptr, 0);
    if (!pkg.receiveRaw(port))
        return 0;
    bool broken = false;
    // One view and one message for all frames of the read: a message is filled
    // into the room the one before it left, and the read gives every message of
    // it the same time of receipt.
    View payload;
    NetMessage msg;
    double now = 0.0;
    const bool taken = takeFrames(
        *port, pkg, Framing::kTextHeaderSize,
        [](const char* at, size_t size) { return Framing::frame(Framing::Protocol::text, at, size); },
        [&](char* at, size_t size) {
            payload.setData(at + Framing::kTextHeaderSize);
            payload.setSize(size - Framing::kTextHeaderSize);
            takeTextFrame(handler, payload, port, msg, now);
        },
        [&](const Framing::Frame& frame) {
            handler.mError->print(
                Util::ErrorBase::WARN,
                "ComHandler::receive: frame length <%u> on port #%d outside <%u>..<%u> bytes. "
                "Dropping the %s.",
                static_cast<uint32_t>(frame.required), port->getId(), Framing::kMinTextFrameSize,
                Framing::kMaxTextFrameSize, streamUnit(*port));
            discardStream(*port);
            broken = true;
        });
    return taken || broken ? 1 : 0;
}

void ComHandler::Internal::checkHeld(ComHandler& handler, PortBase& port)
{
    const int size = port.getPushBackSize();
    size_t now = size > 0 ? static_cast<size_t>(size) : 0;
    if (now == 0 && held.empty())
        return;
    const std::map<const PortBase*, size_t>::iterator it = held.find(&port);
    const size_t before = it == held.end() ? 0 : it->second;
    if (now == before)
        return;
    const size_t others = heldTotal - before;
    if (now > 0 && maxHeldBytes > 0 && now > maxHeldBytes - std::min(others, maxHeldBytes)) {
        handler.mError->print(
            Util::ErrorBase::WARN,
            "ComHandler::receive: port #%d holds <%zu> bytes of incomplete messages and the "
            "other ports <%zu>: beyond the budget of <%zu> bytes. Dropping the %s.",
            port.getId(), now, others, maxHeldBytes, streamUnit(port));
        discardStream(port);
        now = 0;
    }
    heldTotal = others + now;
    if (now > 0) {
        if (it == held.end())
            held.emplace(&port, now);
        else
            it->second = now;
    } else if (it != held.end()) {
        held.erase(it);
    }
}

void ComHandler::Internal::forgetHeld(const PortBase* port)
{
    const std::map<const PortBase*, size_t>::iterator it = held.find(port);
    if (it == held.end())
        return;
    heldTotal -= it->second;
    held.erase(it);
}

void ComHandler::setMaxHeldBytes(size_t bytes)
{
    mIn->maxHeldBytes = bytes;
}

size_t ComHandler::getMaxHeldBytes() const
{
    return mIn->maxHeldBytes;
}

void ComHandler::dropStream(PortBase* port, const char* what, long long found, const char* protocol)
{
    mError->print(Util::ErrorBase::WARN,
                  "ComHandler::receive: %s header on port #%d declares <%lld> bytes: %s. Dropping the %s.",
                  protocol, port->getId(), found, what, streamUnit(*port));
    discardStream(*port);
}

void ComHandler::handleTextFrame(const NetPackage& pkg, PortBase* port)
{
    NetMessage msg;
    double now = 0.0;
    Internal::takeTextFrame(*this, pkg, port, msg, now);
}

void ComHandler::Internal::takeTextFrame(ComHandler& handler, const NetPackage& pkg, PortBase* port,
                                         NetMessage& msg, double& now)
{
    MessageAccess::reset(msg);
    if (handler.mEnableStats)
        handler.mTotalBytesRx += pkg.getSize();
    if (!pkg.unwrapMessage(msg)) {
        handler.mError->print(Util::ErrorBase::WARN,
                              "ComHandler::receive: malformed message of <%zu> bytes on port #%d dropped.",
                              pkg.getSize(), port->getId());
        return;
    }
    // The debug reports are formatted only when they are printed: this runs for every frame.
    const bool debug = handler.mError->getLevel() >= Util::ErrorBase::DBG;
    if (debug)
        handler.mError->print(Util::ErrorBase::DBG, "ComHandler::receive: unwrapped message:");
    if (msg.getSender() == handler.mName && msg.getReceiver() != handler.mName)
        return; // a broadcast of this handler that came back
    if (!msg.hasFlag(NetMessage::FLAG_COMPLETE)) {
        handler.bufferMessage(msg, port);
        if (debug)
            handler.mError->print(Util::ErrorBase::DBG, "ComHandler::receive: got incomplete message.");
        return;
    }
    if (debug || !handler.mMsgBuffer.empty())
        handler.completeMessage(msg, port);
    if (debug)
        msg.print();
    // Only the command is needed here: the arguments are parsed by whoever takes the message.
    commandName(msg.getText(), MessageAccess::command(msg));
    if (msg.getCommand().empty())
        return;
    if (debug)
        handler.mError->print(Util::ErrorBase::DBG, "ComHandler::receive: got command <%s>.",
                              msg.getCommand().c_str());
    // A port command is taken only from a connection of the partner it claims to come from.
    if (handler.isPortCommand(msg) && !admitsPortCommand(handler, msg, *port))
        return;
    if (now == 0.0)
        now = Util::Clock::getTime();
    msg.setTime(now);
    handler.handleMessage(msg);
}

// ---------------------------------------------------------------- parts of text messages

void ComHandler::pruneMessageBuffer()
{
    const double now = Util::Clock::getTime();
    // The sum is taken once and then lowered with each entry dropped, which spares a new count per
    // round.
    size_t bytes = 0;
    for (const PartStruct& part : mMsgBuffer)
        bytes += part.msg.getText().size();
    // Oldest first: drop what is too old, then what is beyond the bounds.
    while (!mMsgBuffer.empty()) {
        const PartStruct& oldest = mMsgBuffer.front();
        const char* why = nullptr;
        if (now - oldest.time > mMaxPartAge)
            why = "too old";
        else if (mMsgBuffer.size() > kMaxParts)
            why = "too many incomplete messages";
        else if (bytes > kMaxPartBytes)
            why = "too many bytes waiting";
        if (!why)
            break;
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::bufferMessage: dropping the parts of message %d from <%s>: %s.",
                      oldest.msg.getNo(), oldest.msg.getSender().c_str(), why);
        // Must come before the erase, after which the reference oldest is no longer valid.
        bytes -= oldest.msg.getText().size();
        mMsgBuffer.erase(mMsgBuffer.begin());
    }
}

void ComHandler::bufferMessage(NetMessage& msg, const PortBase* port)
{
    // Each part is appended once to the parts before it, in place: a long text
    // costs time linear in its length however many parts it comes in.
    for (PartStruct& part : mMsgBuffer) {
        if (part.port == port && part.msg.getSender() == msg.getSender() && part.msg.getNo() == msg.getNo()) {
            Internal::appendText(part.msg, msg.getText());
            pruneMessageBuffer();
            return;
        }
    }
    mMsgBuffer.push_back(PartStruct{msg, port, Util::Clock::getTime()});
    pruneMessageBuffer();
}

bool ComHandler::completeMessage(NetMessage& msg, const PortBase* port)
{
    mError->print(Util::ErrorBase::DBG, "ComHandler::completeMessage: buffer holds %d messages",
                  static_cast<int>(mMsgBuffer.size()));
    for (std::vector<PartStruct>::iterator it = mMsgBuffer.begin(); it != mMsgBuffer.end(); ++it) {
        if (it->port == port && it->msg.getSender() == msg.getSender() && it->msg.getNo() == msg.getNo()) {
            Internal::appendText(it->msg, msg.getText());
            Internal::takeText(msg, it->msg);
            mMsgBuffer.erase(it);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- decoders

unsigned long ComHandler::decodeGSI(const NetPackage& pkg)
{
    const size_t present = pkg.getSize();
    mError->print(Util::ErrorBase::DBG,
                  "ComHandler::decodeGSI: port %d, headerSize %d bytes, pkgSize = %d bytes",
                  pkg.getPort().getId(), 24, static_cast<int>(present));
    const Framing::Frame f = Framing::frame(Framing::Protocol::gsi, pkg.getData(), present);
    if (present >= Framing::kGsiHeaderSize4 &&
        WireFormat::readU16(static_cast<const char*>(pkg.getData()) +
                            offsetof(Framing::GsiHeader, version)) >= Framing::kGsiFirstSizedVersion &&
        f.headerSize > 0)
        mError->print(Util::ErrorBase::DBG,
                      "ComHandler::decodeGSI: headerSize 0x0004 %d bytes, pkgSize = %d bytes",
                      static_cast<int>(f.headerSize), static_cast<int>(present));
    if (!sizeKnown(f))
        return 0;
    mError->print(Util::ErrorBase::DBG, "ComHandler::decodeGSI: expecting %d bytes",
                  static_cast<int>(f.required));
    return static_cast<unsigned long>(f.required);
}

namespace {

unsigned long decodeSized(Util::ErrorBase* error, const char* name, Framing::Protocol framing,
                          const NetPackage& pkg)
{
    const size_t present = pkg.getSize();
    error->print(Util::ErrorBase::DBG, "ComHandler::%s: port %d, headerSize %d bytes, pkgSize = %d bytes",
                 name, pkg.getPort().getId(), 24, static_cast<int>(present));
    const Framing::Frame f = Framing::frame(framing, pkg.getData(), present);
    if (f.headerSize > 0)
        error->print(Util::ErrorBase::DBG, "ComHandler::%s: headerSize %d bytes, pkgSize = %d bytes", name,
                     static_cast<int>(f.headerSize), static_cast<int>(present));
    if (!sizeKnown(f))
        return 0;
    error->print(Util::ErrorBase::DBG, "ComHandler::%s: expecting %d bytes", name,
                 static_cast<int>(f.required));
    return static_cast<unsigned long>(f.required);
}

} // namespace

unsigned long ComHandler::decodeKW(const NetPackage& pkg)
{
    return decodeSized(mError, "decodeKW", Framing::Protocol::kw, pkg);
}

unsigned long ComHandler::decodeRDB(const NetPackage& pkg)
{
    return decodeSized(mError, "decodeRDB", Framing::Protocol::rdb, pkg);
}

unsigned long ComHandler::decodeSCP(const NetPackage& pkg)
{
    const Framing::Frame f = Framing::frame(Framing::Protocol::scp, pkg.getData(), pkg.getSize());
    return sizeKnown(f) ? static_cast<unsigned long>(f.required) : 0;
}

unsigned long ComHandler::decodeTALVEN(const NetPackage& pkg)
{
    const Framing::Frame f = Framing::frame(Framing::Protocol::talven, pkg.getData(), pkg.getSize());
    if (!sizeKnown(f))
        return 0;
    mError->print(Util::ErrorBase::DBG,
                  "ComHandler::decodeTALVEN: port %d expecting %d bytes for package of type %d",
                  pkg.getPort().getId(), static_cast<int>(f.required),
                  WireFormat::readI32(static_cast<const char*>(pkg.getData()) +
                                      offsetof(Framing::TalvenHeader, opcode)));
    return static_cast<unsigned long>(f.required);
}

unsigned long ComHandler::decodeSUMO(const NetPackage& pkg)
{
    const Framing::Frame f = Framing::frame(Framing::Protocol::sumo, pkg.getData(), pkg.getSize());
    return sizeKnown(f) ? static_cast<unsigned long>(f.required) : 0;
}

// ---------------------------------------------------------------- binary paths

int ComHandler::receiveMagic(PortBase* port)
{
    NetPackage pkg(nullptr, 0);
    if (!port || !pkg.receiveRaw(port))
        return 0;
    Internal::WalkScope walk(*mIn, Internal::walkBinary);
    const bool debug = mError->getLevel() >= Util::ErrorBase::DBG;
    View view;
    view.setPort(pkg.getPort());
    view.setPortPtr(port);
    view.setDescriptor(pkg.getDescriptor());
    const auto judge = [&](char* at, size_t size) {
        const Framing::Protocol framing = port->getProtocol() == PortBase::protoSUMO
                                              ? Framing::Protocol::sumo
                                              : Framing::protocolByMagic(at, size);
        view.setData(at);
        view.setSize(size);
        view.setProtocol(protocolOf(framing));
        // The header is checked once here; the decoders only report.
        const Framing::Frame frame = Framing::frame(framing, at, size);
        if (debug && frame.status != Framing::Status::invalid)
            reportDecoding(*this, view, framing);
        return frame;
    };
    takeFrames(
        *port, pkg, Framing::kMagicSize, judge,
        [&](char*, size_t size) {
            view.setSize(size);
            dispatchPackage(view, port, true);
            if (mEnableStats)
                mTotalBytesRx += size;
        },
        [&](const Framing::Frame& frame) {
            dropStream(port, frame.reason, static_cast<long long>(frame.found),
                       Framing::protocolName(frame.protocol));
        });
    return 1;
}

int ComHandler::receiveTALVEN(PortBase* port)
{
    if (!port)
        return 0;
    mError->print(Util::ErrorBase::DBG, "ComHandler::receiveTALVEN: called for port <%d>.", port->getId());
    NetPackage pkg(nullptr, 0);
    if (!pkg.receiveRaw(port))
        return 0;
    Internal::WalkScope walk(*mIn, Internal::walkBinary);
    takeFrames(
        *port, pkg, Framing::kTalvenHeaderSize,
        [&](const char* at, size_t size) {
            const Framing::Frame frame = Framing::frame(Framing::Protocol::talven, at, size);
            if (frame.status != Framing::Status::invalid)
                mError->print(Util::ErrorBase::DBG,
                              "ComHandler::receiveTALVEN: remainingBytes = %d, msgSize = %d",
                              static_cast<int>(size), static_cast<int>(frame.required));
            return frame;
        },
        [&](char* at, size_t size) {
            View view;
            view.setData(at);
            view.setSize(size);
            view.setPort(pkg.getPort());
            dispatchPackage(view, port, false);
            if (mEnableStats)
                mTotalBytesRx += size;
        },
        [&](const Framing::Frame& frame) {
            dropStream(port, frame.reason, static_cast<long long>(frame.found), "TALVEN");
        });
    return 1;
}

int ComHandler::receiveRaw(PortBase* port)
{
    NetPackage pkg(nullptr, 0);
    if (!port || !pkg.receiveRaw(port))
        return 0;
    Internal::WalkScope walk(*mIn, Internal::walkRaw);
    // A callback may replace the list (immediateUpdate). The walk then starts the
    // new list again and passes over the registrations it called already, so
    // that it goes on after the current one without a second delivery.
    std::vector<CALLBACK_STRUCT> done;
    std::vector<CALLBACK_STRUCT> skip;
    int resets = 0;
    size_t i = 0;
    while (i < mCbVec.size()) {
        const CALLBACK_STRUCT cb = mCbVec[i++];
        if (!matchesPort(cb, port, true))
            continue;
        std::vector<CALLBACK_STRUCT>::iterator seen = std::find_if(
            skip.begin(), skip.end(), [&](const CALLBACK_STRUCT& c) { return sameRegistration(c, cb); });
        if (seen != skip.end()) {
            skip.erase(seen);
            continue;
        }
        // One package per interface, also when it is registered for this port twice.
        if (std::any_of(done.begin(), done.end(),
                        [&](const CALLBACK_STRUCT& c) { return c.iface == cb.iface; }))
            continue;
        done.push_back(cb);
        cb.iface->incomingPackage(pkg);
        if (Internal::sResetCallbacks) {
            Internal::sResetCallbacks = false;
            if (++resets > kMaxWalkResets) {
                mError->print(
                    Util::ErrorBase::WARN,
                    "ComHandler::receiveRaw: registrations replaced %d times in one walk; ending it.",
                    kMaxWalkResets);
                break;
            }
            skip = done;
            i = 0;
        }
    }
    if (mEnableStats)
        mTotalBytesRx += pkg.getSize();
    return 1;
}

} // namespace Com
