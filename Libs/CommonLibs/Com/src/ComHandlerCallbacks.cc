// The handler's callback registry, the dispatch of text messages, the pause and
// the message queue, and the gate of the port commands that peers send.
#include "ComHandler.hh"

#include "CallbackIface.hh"
#include "Clock.hh"
#include "ComHandlerInternal.hh"
#include "DatagramSocket.hh"
#include "ErrorBase.hh"
#include "MessageParser.hh"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace Com {

namespace {

const char kCreatePort[] = "PROC_EXEC_CREATE_PORT";
const char kDeletePort[] = "PROC_EXEC_DELETE_PORT";

/// Whether `text` is `name`: the length is compared first, so that the texts of
/// other commands are passed over without reading their bytes.
template <size_t N> bool isCommand(const std::string& text, const char (&name)[N])
{
    return text.size() == N - 1 && std::char_traits<char>::compare(text.data(), name, N - 1) == 0;
}

unsigned long address(const void* p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// Copies the fields now, because the interface overwrites them at its next registration. An
// interface that registers "A" and then "B" thus gets two entries, each with its own command.
ComHandler::CALLBACK_STRUCT snapshot(CallbackIface* callback, bool single)
{
    ComHandler::CALLBACK_STRUCT cb;
    cb.iface = callback;
    cb.command = callback->getCommand();
    cb.anyCmd = cb.command == NetMessage::ANYCMD;
    cb.portId = callback->getPortId();
    cb.portPtr = callback->getPort();
    cb.single = single;
    return cb;
}

/// "address:port" of the peer a message on `port` came from; "unknown" when the
/// system does not say.
std::string peerText(const PortBase& port)
{
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof(peer));
    bool known = false;
    if (port.getDescriptor() >= 0) {
        if (isStream(port)) {
            socklen_t length = sizeof(peer);
            known = getpeername(port.getDescriptor(), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
        } else {
            known = DatagramSocket::lastSource(port.getDescriptor(), peer);
        }
    }
    char text[INET_ADDRSTRLEN] = "";
    if (!known || !inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)))
        return "unknown";
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

} // namespace

bool ComHandler::Internal::arrivedFrom(const ComHandler& handler, const std::string& partner,
                                       const PortBase& port)
{
    if (partner.empty() || partner == PUBLIC_PORT || partner == MASTER_PORT)
        return false;
    for (const PortMap* map : {&handler.mPortMapSend, &handler.mPortMapReceive}) {
        const PortMap::const_iterator it = map->find(partner);
        if (it == map->end())
            continue;
        const PortBase* own = it->second;
        if (isStream(port)) {
            if (&port == own || (port.getParent() && port.getParent() == own))
                return true;
            continue;
        }
        sockaddr_in source;
        if (!isStream(*own) && own->canSend() && DatagramSocket::lastSource(port.getDescriptor(), source) &&
            source.sin_addr.s_addr == static_cast<in_addr_t>(own->getAddress()))
            return true;
    }
    return false;
}

bool ComHandler::Internal::admitsPortCommand(ComHandler& handler, const NetMessage& msg, const PortBase& port)
{
    const bool create = msg.getCommand() == kCreatePort;
    const std::string& server = handler.mIn->portServer;
    const bool fromServer = !server.empty() && msg.getSender() == server;
    if (fromServer && arrivedFrom(handler, server, port))
        return true;
    std::string claimed = server; // whose connection it should have come on
    if (!create) {
        MessageParser parser(msg);
        std::string target;
        parser.getArg("TGT", target, "n/a");
        // A partner that goes tells of itself, on its own connection; a notice
        // about a partner that has no port here changes nothing.
        if (target == msg.getSender()) {
            if (!handler.portExists(target) || arrivedFrom(handler, target, port))
                return true;
            if (!fromServer)
                claimed = target;
        } else if (!fromServer) {
            return true; // refused by name when it is dispatched
        }
    } else if (!fromServer) {
        return true; // refused by name when it is dispatched
    }
    handler.mError->print(
        Util::ErrorBase::WARN,
        "ComHandler::%s: refused <%s> from <%s> on port #%d, peer <%s>: not a connection of <%s>.",
        create ? "createPort" : "deletePort", msg.getText().c_str(), msg.getSender().c_str(), port.getId(),
        peerText(port).c_str(), claimed.c_str());
    return false;
}

void ComHandler::addCallback(CallbackIface* callback, bool single)
{
    if (!callback)
        return;
    mAddCbVec.push_back(snapshot(callback, single));
}

void ComHandler::deleteCallback(CallbackIface* callback)
{
    if (!callback)
        return;
    // A removal in the `single` field records whether it cancelled a pending
    // addition: an interface registered and unregistered in one frame is never
    // called, and its removal then finds nothing to report.
    CALLBACK_STRUCT request = snapshot(callback, false);
    const size_t before = mAddCbVec.size();
    // A request for ANYCMD cancels each pending entry of the interface, another request just those
    // with the equal command.
    mAddCbVec.erase(std::remove_if(mAddCbVec.begin(), mAddCbVec.end(),
                                   [&](const CALLBACK_STRUCT& cb) {
                                       return cb.iface == callback &&
                                              (request.anyCmd || cb.command == request.command);
                                   }),
                    mAddCbVec.end());
    request.single = mAddCbVec.size() != before;
    mRemoveCbVec.push_back(request);
    mError->print(Util::ErrorBase::DBG, "ComHandler::deleteCallback: scheduled removing %s 0x%lx",
                  request.command.c_str(), address(callback));
}

void ComHandler::forgetCallback(CallbackIface* iface)
{
    // The entries of the active list are only marked: a walk may be running over
    // it. updateCallbackList sweeps them.
    for (CALLBACK_STRUCT& cb : mCbVec) {
        if (cb.iface == iface)
            cb.iface = nullptr;
    }
    auto gone = [iface](const CALLBACK_STRUCT& cb) { return cb.iface == iface; };
    mAddCbVec.erase(std::remove_if(mAddCbVec.begin(), mAddCbVec.end(), gone), mAddCbVec.end());
    mRemoveCbVec.erase(std::remove_if(mRemoveCbVec.begin(), mRemoveCbVec.end(), gone), mRemoveCbVec.end());
}

void ComHandler::updateCallbackList()
{
    mCbVec.erase(std::remove_if(mCbVec.begin(), mCbVec.end(),
                                [](const CALLBACK_STRUCT& cb) { return cb.iface == nullptr; }),
                 mCbVec.end());

    std::vector<CALLBACK_STRUCT> removals;
    removals.swap(mRemoveCbVec);
    for (const CALLBACK_STRUCT& request : removals) {
        const size_t before = mCbVec.size();
        mCbVec.erase(std::remove_if(mCbVec.begin(), mCbVec.end(),
                                    [&](const CALLBACK_STRUCT& cb) {
                                        return cb.iface == request.iface &&
                                               (request.anyCmd || cb.command == request.command);
                                    }),
                     mCbVec.end());
        if (mCbVec.size() == before && !request.anyCmd && !request.single)
            mError->print(
                Util::ErrorBase::WARN,
                "ComHandler::updateCallbackList: request for removing callback <%s> failed. Not registered",
                request.command.c_str());
    }

    std::vector<CALLBACK_STRUCT> additions;
    additions.swap(mAddCbVec);
    for (const CALLBACK_STRUCT& request : additions) {
        // The same registration again is kept once, whether or not it asked to be
        // single: an interface never takes one message or package twice from it.
        if (std::any_of(mCbVec.begin(), mCbVec.end(),
                        [&](const CALLBACK_STRUCT& cb) { return sameRegistration(cb, request); }))
            continue;
        mCbVec.push_back(request);
        mError->print(Util::ErrorBase::DBG,
                      "ComHandler::updateCallbackList: me (0x%lx) adding <%s> for 0x%lx, port %d",
                      address(this), request.command.c_str(), address(request.iface), request.portId);
    }
}

void ComHandler::handleMessage(const NetMessage& msg)
{
    if (mFilterPublicPort && msg.getReceiver() != mName)
        return;
    const bool debug = mError->getLevel() >= Util::ErrorBase::DBG;
    if (debug)
        mError->print(Util::ErrorBase::DBG, "ComHandler::handleMessage: got command <%s> for <%s>",
                      msg.getCommand().c_str(), msg.getReceiver().c_str());
    if (!msgCanBeHandled(msg))
        return;

    const unsigned long dispatchNo = ++mIn->dispatchNo;
    Internal::WalkScope walk(*mIn, Internal::walkText);
    // The list does not change during the walk: additions and removals wait for
    // updateCallbackList, and a destroyed interface only clears its entries.
    for (size_t i = 0; i < mCbVec.size(); ++i) {
        const CALLBACK_STRUCT& cb = mCbVec[i];
        if (debug) {
            // The position of the registration's command in the message's, for the report only.
            const size_t find = msg.getCommand().find(cb.command);
            mError->print(Util::ErrorBase::DBG, "ComHandler::handleMessage: checking <%s> vs. <%s>, find=%d",
                          cb.command.c_str(), msg.getCommand().c_str(),
                          find == std::string::npos ? -1 : static_cast<int>(find));
        }
        if (!cb.iface || !(cb.anyCmd || cb.command == msg.getCommand()))
            continue;
        if (debug)
            mError->print(Util::ErrorBase::DBG,
                          "ComHandler::handleMessage: calling interface function for command <%s>",
                          msg.getCommand().c_str());
        CallbackIface* iface = cb.iface;
        mIn->currentDispatch = dispatchNo; // again after a nested dispatch from a callback
        iface->incomingMessageBasic(msg);
    }
    mIn->currentDispatch = 0;
}

bool ComHandler::isPortCommand(const NetMessage& msg) const
{
    return (isCommand(msg.getCommand(), kCreatePort) || isCommand(msg.getCommand(), kDeletePort)) &&
           msg.getReceiver() == mName;
}

void ComHandler::executePortCommand(const NetMessage& msg)
{
    // Once per dispatched message, whatever number of registrations matched it.
    if (mIn->walk == Internal::walkText) {
        if (mIn->portCmdDone == mIn->currentDispatch)
            return;
        mIn->portCmdDone = mIn->currentDispatch;
    }
    const bool create = msg.getCommand() == kCreatePort;
    bool accepted = !mIn->portServer.empty() && msg.getSender() == mIn->portServer;
    if (!create && !accepted) {
        MessageParser parser(msg);
        std::string target;
        parser.getArg("TGT", target, "n/a");
        accepted = target == msg.getSender(); // a partner that goes tells of itself
    }
    if (!accepted) {
        // A module must not open servers or connect anywhere because any host asked.
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::%s: refused <%s> from <%s>: the port server is <%s>.",
                      create ? "createPort" : "deletePort", msg.getText().c_str(), msg.getSender().c_str(),
                      mIn->portServer.c_str());
        return;
    }
    if (create)
        createPort(msg);
    else
        deletePort(msg);
}

bool ComHandler::msgCanBeHandled(const NetMessage& msg)
{
    if (!mPauseObject.active)
        return true;
    // Both must match: while waiting for "READY" from "nav", a "READY" from "gui" is held back.
    // The awaited message ends the pause and is itself dispatched.
    if (msg.getCommand() == mPauseObject.cmd && msg.getSender() == mPauseObject.sender) {
        mPauseObject.active = false;
        return true;
    }
    // Without keepQueue the message is lost, as it also is when pushMsg finds the queue full.
    if (mPauseObject.keepQueue)
        pushMsg(msg);
    return false;
}

bool ComHandler::pauseForCommand(const std::string& cmd, const std::string& sender, bool queueMsg)
{
    if (mPauseObject.active) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::pauseForCommand: still waiting for another command.");
        return false;
    }
    mPauseObject.cmd = cmd;
    mPauseObject.sender = sender;
    mPauseObject.keepQueue = queueMsg;
    mPauseObject.active = true;
    mIn->pauseStart = Util::Clock::getTime();
    return true;
}

bool ComHandler::paused() const
{
    return mPauseObject.active;
}

void ComHandler::filterPublicPort(bool enabled)
{
    mFilterPublicPort = enabled;
}

void ComHandler::setMaxQueueSize(size_t size)
{
    mIn->maxQueueSize = size;
}

void ComHandler::setPauseTimeout(double seconds)
{
    mIn->pauseTimeout = seconds;
}

void ComHandler::handleQueuedMessages()
{
    if (mPauseObject.active) {
        const double waited = Util::Clock::getTime() - mIn->pauseStart;
        if (mIn->pauseTimeout <= 0.0 || waited < mIn->pauseTimeout)
            return;
        mError->print(
            Util::ErrorBase::WARN,
            "ComHandler::handleQueuedMessages: pause for <%s> from <%s> ended after <%.1f> s without it.",
            mPauseObject.cmd.c_str(), mPauseObject.sender.c_str(), waited);
        mPauseObject.active = false;
    }
    const size_t count = mMsgVec.size();
    for (size_t i = 0; i < count && !mMsgVec.empty(); ++i) {
        NetMessage msg = mMsgVec.front();
        msg.setFlag(NetMessage::FLAG_FROM_QUEUE);
        mMsgVec.erase(mMsgVec.begin());
        mError->print(Util::ErrorBase::DBG, "ComHandler::handleQueuedMessages: re-handling message <%s>",
                      msg.getText().c_str());
        handleMessage(msg);
    }
}

void ComHandler::clearMsgQueue()
{
    mMsgVec.clear();
}

bool ComHandler::pushMsg(const NetMessage& msg)
{
    if (mIn->maxQueueSize > 0 && mMsgVec.size() >= mIn->maxQueueSize) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::pushMsg: queue holds <%zu> messages already, dropping <%s> from <%s>.",
                      mMsgVec.size(), msg.getText().c_str(), msg.getSender().c_str());
        return false;
    }
    mMsgVec.push_back(msg);
    return true;
}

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
        if (matchesPort(mCbVec[i], port, withParent) && !Internal::calledBefore(mCbVec, i, port, withParent))
            mCbVec[i].iface->incomingPackage(pkg);
    }
}

bool ComHandler::Internal::calledBefore(const std::vector<CALLBACK_STRUCT>& list, size_t i,
                                        const PortBase* port, bool withParent)
{
    // An interface registered for the same port in two forms (by the port and by
    // its number) takes each package once.
    for (size_t j = 0; j < i; ++j) {
        if (list[j].iface == list[i].iface && matchesPort(list[j], port, withParent))
            return true;
    }
    return false;
}

} // namespace Com
