// Receiving of the message handler: the text path (join, parse, dispatch), the
// binary framings by magic number or port protocol, raw packages, and the
// per-frame update cycle.
#include "ComHandler.hh"

#include "CallbackIface.hh"
#include "Clock.hh"
#include "ErrorBase.hh"
#include "MessageParser.hh"
#include "NetPackage.hh"
#include "WireFormat.hh"

#include <algorithm>

namespace Com {

namespace {

/// Set by immediateUpdate: the raw receive walk finds the registration list replaced.
bool sResetCallbacks = false;

constexpr int kMaxReceivePasses = 16; ///< passes over the receive ports per update
constexpr int kMaxWalkResets = 16;    ///< list replacements one raw walk follows
constexpr size_t kMaxParts = 64;      ///< parts of text messages waiting for their last frame
constexpr size_t kMaxPartBytes = 1024u * 1024u;

/// A package that lends another package's bytes; it never releases them.
class View : public NetPackage
{
public:
    View() : NetPackage(nullptr, 0) {}
    ~View() override
    {
        setData(nullptr);
        setSize(0);
    }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
};

bool isStream(const PortBase& port)
{
    const PortBase::PortType type = port.getType();
    return type == PortBase::tcpServer || type == PortBase::tcpClient || type == PortBase::tcp;
}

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

bool sameRegistration(const ComHandler::CALLBACK_STRUCT& a, const ComHandler::CALLBACK_STRUCT& b)
{
    return a.iface == b.iface && a.command == b.command && a.anyCmd == b.anyCmd && a.portId == b.portId &&
           a.portPtr == b.portPtr;
}

} // namespace

// ---------------------------------------------------------------- matching and dispatch

bool ComHandler::matchesPort(const CALLBACK_STRUCT& cb, const PortBase* port, bool withParent)
{
    // Only port registrations: a command registration carries whatever port its
    // interface last held and must not receive that port's packages.
    if (!cb.iface || cb.portId == -1 || cb.command != "unknown")
        return false;
    if (cb.portPtr)
        return cb.portPtr == port || (withParent && port->getParent() && cb.portPtr == port->getParent());
    return cb.portId == port->getId();
}

void ComHandler::dispatchPackage(const NetPackage& pkg, PortBase* port, bool withParent)
{
    // Changes of the list are deferred (immediateUpdate is refused here) and a
    // destroyed interface only clears its entries, so indices stay valid.
    const bool debug = mError->getLevel() >= Util::ErrorBase::DBG;
    for (size_t i = 0; i < mCbVec.size(); ++i) {
        if (debug)
            mError->print(Util::ErrorBase::DBG,
                          withParent ? "ComHandler::receiveMagic: checking <%d> vs. <%d>."
                                     : "ComHandler::receiveTALVEN: checking <%d> vs. <%d>.",
                          mCbVec[i].portId, port->getId());
        if (matchesPort(mCbVec[i], port, withParent))
            mCbVec[i].iface->incomingPackage(pkg);
    }
}

void ComHandler::dropStream(PortBase* port, const char* what, unsigned long long total, const char* protocol)
{
    mError->print(Util::ErrorBase::WARN,
                  "ComHandler::receive: %s header on port #%d declares <%llu> bytes: %s. Dropping the %s.",
                  protocol, port->getId(), total, what, isStream(*port) ? "connection" : "datagram");
    port->clearPushBack();
    if (isStream(*port))
        port->disconnect();
}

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
    switch (port->getProtocol()) {
    case PortBase::protoRaw:
        return receiveRaw(port);
    case PortBase::protoTALVEN:
        return receiveTALVEN(port);
    case PortBase::protoSCP:
    case PortBase::protoMagic:
    case PortBase::protoSUMO:
        return receiveMagic(port);
    default:
        break;
    }

    // All complete frames of one read are taken: a peer that sends faster than
    // one frame per read would otherwise make the pushed-back tail grow with
    // every read until the connection is dropped.
    NetPackage pkg(nullptr, 0);
    if (!pkg.receiveRaw(port))
        return 0;
    const char* cursor = static_cast<const char*>(pkg.getData());
    size_t remaining = pkg.getSize();
    int consumed = 0;
    while (remaining >= Framing::kTextHeaderSize) {
        const Framing::Frame frame = Framing::frame(Framing::Protocol::text, cursor, remaining);
        const uint32_t total = static_cast<uint32_t>(frame.required);
        if (frame.status == Framing::Status::invalid) {
            mError->print(Util::ErrorBase::WARN,
                          "ComHandler::receive: frame length <%u> on port #%d outside <%u>..<%u> bytes. "
                          "Dropping the %s.",
                          total, port->getId(), WireFormat::kMinFrameSize, WireFormat::kMaxFrameSize,
                          isStream(*port) ? "connection" : "datagram");
            port->clearPushBack();
            if (isStream(*port))
                port->disconnect();
            return 1;
        }
        if (frame.status == Framing::Status::needMore)
            break;
        View payload;
        payload.setData(const_cast<char*>(cursor) + Framing::kTextHeaderSize);
        payload.setSize(total - Framing::kTextHeaderSize);
        handleTextFrame(payload, port);
        consumed = 1;
        cursor += total;
        remaining -= total;
    }
    if (remaining > 0)
        port->pushBack(const_cast<char*>(cursor), static_cast<int>(remaining));
    return consumed;
}

void ComHandler::handleTextFrame(const NetPackage& pkg, PortBase* port)
{
    if (mEnableStats)
        mTotalBytesRx += pkg.getSize();
    NetMessage msg;
    if (!pkg.unwrapMessage(msg)) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::receive: malformed message of <%zu> bytes on port #%d dropped.",
                      pkg.getSize(), port->getId());
        return;
    }
    mError->print(Util::ErrorBase::DBG, "ComHandler::receive: unwrapped message:");
    if (msg.getSender() == mName && msg.getReceiver() != mName)
        return; // a broadcast of this handler that came back
    if (!msg.hasFlag(NetMessage::FLAG_COMPLETE)) {
        bufferMessage(msg, port);
        mError->print(Util::ErrorBase::DBG, "ComHandler::receive: got incomplete message.");
        return;
    }
    completeMessage(msg, port);
    if (mError->getLevel() >= Util::ErrorBase::DBG)
        msg.print();
    MessageParser parser(msg);
    if (parser.getCommand().empty())
        return;
    msg.setCommand(parser.getCommand());
    mError->print(Util::ErrorBase::DBG, "ComHandler::receive: got command <%s>.", msg.getCommand().c_str());
    msg.setTime(Util::Clock::getTime());
    handleMessage(msg);
}

// ---------------------------------------------------------------- parts of text messages

void ComHandler::pruneMessageBuffer()
{
    const double now = Util::Clock::getTime();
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
        bytes -= oldest.msg.getText().size();
        mMsgBuffer.erase(mMsgBuffer.begin());
    }
}

void ComHandler::bufferMessage(NetMessage& msg, const PortBase* port)
{
    double since = Util::Clock::getTime();
    for (std::vector<PartStruct>::iterator it = mMsgBuffer.begin(); it != mMsgBuffer.end(); ++it) {
        if (it->port == port && it->msg.getSender() == msg.getSender() && it->msg.getNo() == msg.getNo()) {
            msg.setText(it->msg.getText() + msg.getText());
            since = it->time;
            mMsgBuffer.erase(it);
            break;
        }
    }
    mMsgBuffer.push_back(PartStruct{msg, port, since});
    pruneMessageBuffer();
}

bool ComHandler::completeMessage(NetMessage& msg, const PortBase* port)
{
    mError->print(Util::ErrorBase::DBG, "ComHandler::completeMessage: buffer holds %d messages",
                  static_cast<int>(mMsgBuffer.size()));
    for (std::vector<PartStruct>::iterator it = mMsgBuffer.begin(); it != mMsgBuffer.end(); ++it) {
        if (it->port == port && it->msg.getSender() == msg.getSender() && it->msg.getNo() == msg.getNo()) {
            msg.setText(it->msg.getText() + msg.getText());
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
    const Walk outer = mWalk;
    mWalk = walkBinary;
    char* cursor = static_cast<char*>(pkg.getData());
    size_t remaining = pkg.getSize();
    const bool debug = mError->getLevel() >= Util::ErrorBase::DBG;
    View view;
    view.setPort(pkg.getPort());
    view.setPortPtr(port);
    view.setDescriptor(pkg.getDescriptor());
    while (remaining >= 2) {
        view.setData(cursor);
        view.setSize(remaining);
        const Framing::Protocol framing = port->getProtocol() == PortBase::protoSUMO
                                              ? Framing::Protocol::sumo
                                              : Framing::protocolByMagic(cursor, remaining);
        view.setProtocol(protocolOf(framing));
        // The header is checked once here; the decoders below only report.
        const Framing::Frame frame = Framing::frame(framing, cursor, remaining);
        if (frame.status == Framing::Status::invalid) {
            dropStream(port, frame.reason, static_cast<unsigned long long>(frame.required),
                       Framing::protocolName(framing));
            mWalk = outer;
            return 1;
        }
        if (debug) {
            switch (framing) {
            case Framing::Protocol::gsi:
                decodeGSI(view);
                break;
            case Framing::Protocol::kw:
                decodeKW(view);
                break;
            case Framing::Protocol::rdb:
                decodeRDB(view);
                break;
            case Framing::Protocol::talven:
                decodeTALVEN(view);
                break;
            default:
                break;
            }
        }
        if (frame.status == Framing::Status::needMore) {
            port->pushBack(cursor, static_cast<int>(remaining));
            mWalk = outer;
            return 1;
        }
        const size_t required = static_cast<size_t>(frame.required);
        view.setSize(required);
        dispatchPackage(view, port, true);
        if (mEnableStats)
            mTotalBytesRx += required;
        cursor += required;
        remaining -= required;
    }
    if (remaining == 1)
        port->pushBack(cursor, 1);
    mWalk = outer;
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
    const Walk outer = mWalk;
    mWalk = walkBinary;
    char* cursor = static_cast<char*>(pkg.getData());
    size_t remaining = pkg.getSize();
    while (remaining >= Framing::kTalvenHeaderSize) {
        const Framing::Frame frame = Framing::frame(Framing::Protocol::talven, cursor, remaining);
        if (frame.status == Framing::Status::invalid) {
            dropStream(port, frame.reason, static_cast<unsigned long long>(frame.required), "TALVEN");
            mWalk = outer;
            return 1;
        }
        mError->print(Util::ErrorBase::DBG, "ComHandler::receiveTALVEN: remainingBytes = %d, msgSize = %d",
                      static_cast<int>(remaining), static_cast<int>(frame.required));
        if (frame.status == Framing::Status::needMore) {
            port->pushBack(cursor, static_cast<int>(remaining));
            mWalk = outer;
            return 1;
        }
        const size_t required = static_cast<size_t>(frame.required);
        View view;
        view.setData(cursor);
        view.setSize(required);
        view.setPort(pkg.getPort());
        dispatchPackage(view, port, false);
        if (mEnableStats)
            mTotalBytesRx += required;
        cursor += required;
        remaining -= required;
    }
    if (remaining > 0)
        port->pushBack(cursor, static_cast<int>(remaining));
    mWalk = outer;
    return 1;
}

int ComHandler::receiveRaw(PortBase* port)
{
    NetPackage pkg(nullptr, 0);
    if (!port || !pkg.receiveRaw(port))
        return 0;
    const Walk outer = mWalk;
    mWalk = walkRaw;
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
        done.push_back(cb);
        cb.iface->incomingPackage(pkg);
        if (sResetCallbacks) {
            sResetCallbacks = false;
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
    mWalk = outer;
    return 1;
}

// ---------------------------------------------------------------- the update cycle

void ComHandler::update()
{
    sResetCallbacks = false;
    updatePortMaps();
    updateCallbackList();
    handleQueuedMessages();
    flushSendBuffers();
    updateServerConnections();
    // Bounded, so that a flooding peer cannot stall the frame; what is left is
    // read by the next update.
    mReceiving = true;
    for (int pass = 0; pass < kMaxReceivePasses; ++pass) {
        if (!receive())
            break;
    }
    mReceiving = false;
    pruneMessageBuffer();
    updateStatistics();
}

void ComHandler::immediateUpdate()
{
    if (mWalk == walkText || mWalk == walkBinary) {
        mError->print(
            Util::ErrorBase::WARN,
            "ComHandler::immediateUpdate: refused during the dispatch of %s; the changes take effect at "
            "the next update.",
            mWalk == walkText ? "a text message" : "a binary package");
        return;
    }
    // A port that the receive walk may be reading is never deleted under it.
    if (!mReceiving && mWalk == walkNone)
        updatePortMaps();
    sResetCallbacks = true;
    updateCallbackList();
}

} // namespace Com
