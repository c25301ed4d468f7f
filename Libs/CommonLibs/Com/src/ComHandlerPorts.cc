// Every port the handler makes or removes: creation of TCP, UDP and multicast
// ports (made, opened and entered in one step), scheduled removal at the start
// of an update, the clones of TCP server ports, and the handler's side of the
// port-request exchange with the port server.
#include "ComHandler.hh"

#include "CallbackIface.hh"
#include "ComHandlerInternal.hh"
#include "ErrorBase.hh"
#include "MessageParser.hh"
#include "NetCommand.hh"
#include "PortMultiCastReceive.hh"
#include "PortMultiCastSend.hh"
#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include "PortUDP.hh"
#include "PortUDPReceive.hh"
#include "PortUDPSend.hh"
#include "SocketUtil.hh"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Com {

namespace {

constexpr unsigned long kLocalHost = 0x7F000001UL; // 127.0.0.1 in host order
constexpr size_t kMaxListedDescriptors = 99;

} // namespace

bool ComHandler::openFailure()
{
    if (mIn->constructing)
        mError->exit(-1);
    return false;
}

bool ComHandler::enterPort(const std::string& partner, PortBase* port)
{
    const bool entered = addPort(partner, port);
    if (port->getRefCount() == 0)
        delete port; // no map took it: nobody else holds it
    return entered;
}

bool ComHandler::isInterface(const std::string& name) const
{
    return name.find_first_not_of("0123456789.") != std::string::npos;
}

// ---------------------------------------------------------------- TCP ports

bool ComHandler::createClientPort(const std::string& partner, unsigned long address, int no, bool blockSend,
                                  bool blockRcv)
{
    if (getPortFromActiveMaps(partner)) {
        if (!portExists(partner, no)) {
            deletePorts(partner);
            mEnableReHandling = true;
        }
        return false;
    }
    mError->print(Util::ErrorBase::DBG, "ComHandler::createClientPort: entered");
    PortTCPClient* port = new PortTCPClient(address, no, blockSend, blockRcv);
    mError->print(Util::ErrorBase::DBG, "ComHandler::createClientPort: after <creation>");
    const Internal::Made made = Internal::enterMade(*this, partner, port, port->open());
    if (made != Internal::Made::notOpened)
        return made == Internal::Made::entered;
    mError->print(Util::ErrorBase::WARN,
                  "ComHandler::createClientPort: could not open client port %d to <%s>", no, partner.c_str());
    mEnableReHandling = true;
    return false;
}

bool ComHandler::createClientPort(const std::string& partner, const std::string& address, int no,
                                  bool blockSend, bool blockRcv)
{
    unsigned long hostOrder = 0;
    if (!isInterface(address)) {
        uint32_t netOrder = 0;
        if (!SocketUtil::parseIPv4(address, netOrder)) {
            mError->print(Util::ErrorBase::WARN, "ComHandler::createClientPort: invalid address <%s> of <%s>",
                          address.c_str(), partner.c_str());
            return false;
        }
        hostOrder = ntohl(netOrder);
    } else {
        hostOrder = PortBase::getHostAddress(address.c_str());
        if (hostOrder == 0) {
            // Address 0 would connect to this host: an unknown name is refused instead.
            mError->print(Util::ErrorBase::WARN,
                          "ComHandler::createClientPort: could not resolve host <%s> of <%s>",
                          address.c_str(), partner.c_str());
            return false;
        }
    }
    return createClientPort(partner, hostOrder, no, blockSend, blockRcv);
}

bool ComHandler::createMultiServerPort(const std::string& partner, int no, bool blockSend, bool blockRcv,
                                       bool blockConnect, unsigned int noClients)
{
    if (getPortFromActiveMaps(partner)) {
        // An old port is removed in any case; a call after the next update makes it afresh.
        const bool sameNumber = portExists(partner, no);
        deletePorts(partner);
        if (!sameNumber)
            mEnableReHandling = true;
        return false;
    }
    PortTCPServer* port = new PortTCPServer(0UL, no, blockSend, blockRcv, noClients);
    const bool opened = port->open(blockConnect ? 1 : 0);
    if (opened)
        mError->print(Util::ErrorBase::DBG, "ComHandler::createMultiServerPort: after <open>");
    const Internal::Made made = Internal::enterMade(*this, partner, port, opened);
    if (made != Internal::Made::notOpened)
        return made == Internal::Made::entered;
    mError->print(Util::ErrorBase::DBG,
                  "ComHandler::createMultiServerPort: could not open server port %d to <%s>", no,
                  partner.c_str());
    mEnableReHandling = true;
    return false;
}

bool ComHandler::createMultiServerPort(const std::string& partner, int no, unsigned int noClients)
{
    return createMultiServerPort(partner, no, false, false, false, noClients);
}

bool ComHandler::createServerPort(const std::string& partner, int no, bool blockSend, bool blockRcv,
                                  bool blockConnect)
{
    return createMultiServerPort(partner, no, blockSend, blockRcv, blockConnect, 1);
}

bool ComHandler::createServerPortImmediate(const std::string& partner, int no, bool blockSend, bool blockRcv)
{
    return createMultiServerPort(partner, no, blockSend, blockRcv, false, 1);
}

// ---------------------------------------------------------------- UDP and multicast ports

bool ComHandler::initUDPPort(const std::string& name, unsigned long address, int portNo, bool canSend,
                             bool canRcv, bool loopback)
{
    mError->print(Util::ErrorBase::DBG,
                  "ComHandler::initUDPPort: port address = 0x%x, port=%d, send=%d, rcv=%d, loopback=%d.",
                  static_cast<unsigned int>(address), portNo, canSend, canRcv, loopback);
    if (canSend) {
        if (mPortMapSend.count(name)) {
            mError->print(Util::ErrorBase::WARN, "ComHandler::initUDPPort: send port to <%s> exists already.",
                          name.c_str());
            return false;
        }
        PortUDPSend* port = new PortUDPSend(address, portNo);
        if (Internal::enterMade(*this, name, port, port->open()) == Internal::Made::notOpened) {
            mError->print(Util::ErrorBase::FATAL,
                          "ComHandler::initUDPPort: could not open UDP send port <%s>.", name.c_str());
            return openFailure();
        }
        mError->print(Util::ErrorBase::DBG, "ComHandler::initUDPPort: adding send port <%s/%d>.",
                      name.c_str(), portNo);
    }
    if (!canRcv)
        return true;
    if (mPortMapReceive.count(name)) {
        mError->print(Util::ErrorBase::WARN, "ComHandler::initUDPPort: receive port to <%s> exists already.",
                      name.c_str());
        return false;
    }
    PortUDPReceive* port = new PortUDPReceive(loopback ? address : 0UL, portNo, loopback);
    if (Internal::enterMade(*this, name, port, port->open()) == Internal::Made::notOpened) {
        mError->print(Util::ErrorBase::FATAL,
                      "ComHandler::initUDPPort: could not open UDP receive port <%s>.", name.c_str());
        return openFailure();
    }
    mError->print(Util::ErrorBase::DBG, "ComHandler::initUDPPort: adding receive port <%s>.", name.c_str());
    return true;
}

bool ComHandler::initUDPPort(const std::string& name, unsigned long address, int portNo, bool canSend,
                             bool canRcv)
{
    if (address == 0)
        return initUDPPort(name, kLocalHost, portNo, canSend, canRcv, true);
    return initUDPPort(name, address, portNo, canSend, canRcv, false);
}

bool ComHandler::initUDPSendPort(const std::string& name, unsigned long address, int portNo)
{
    return initUDPPort(name, address, portNo, true, false);
}

bool ComHandler::initUDPRcvPort(const std::string& name, unsigned long address, int portNo)
{
    return initUDPPort(name, address, portNo, false, true);
}

bool ComHandler::initUDPPort(const std::string& name, const std::string& sendSpace, int portNo, bool canSend,
                             bool canRcv)
{
    const bool iface = isInterface(sendSpace);
    unsigned long address = 0;
    if (iface) {
        address = PortUDP::getBcastAddrOnIface(sendSpace.c_str());
    } else {
        uint32_t netOrder = 0;
        if (!SocketUtil::parseIPv4(sendSpace, netOrder)) {
            mError->print(Util::ErrorBase::WARN, "ComHandler::initUDPPort: invalid address <%s> for <%s>.",
                          sendSpace.c_str(), name.c_str());
            return false;
        }
        address = ntohl(netOrder);
    }
    const bool hadSend = mPortMapSend.count(name) > 0;
    const bool result = initUDPPort(name, address, portNo, canSend, canRcv);
    if (!iface && canSend && !hadSend) {
        PortMap::iterator it = mPortMapSend.find(name);
        if (it != mPortMapSend.end()) {
            // The socket was opened with broadcasting allowed: clear the option on
            // it, not only the port's flag, so it sends to that address alone.
            PortBase* port = it->second;
            port->setBroadcast(false);
            if (port->getDescriptor() >= 0 &&
                !SocketUtil::setIntOption(port->getDescriptor(), SOL_SOCKET, SO_BROADCAST, 0))
                mError->print(Util::ErrorBase::WARN,
                              "ComHandler::initUDPPort: could not switch broadcasting off for <%s>.",
                              name.c_str());
        }
    }
    return result;
}

bool ComHandler::initUDPSendPort(const std::string& name, const std::string& sendSpace, int portNo)
{
    return initUDPPort(name, sendSpace, portNo, true, false);
}

bool ComHandler::initUDPRcvPort(const std::string& name, const std::string& sendSpace, int portNo)
{
    return initUDPPort(name, sendSpace, portNo, false, true);
}

bool ComHandler::initPublicPort(int portNo)
{
    mError->print(Util::ErrorBase::DBG, "ComHandler::initPublicPort: setting port to <%d>.", portNo);
    return initUDPPort(PUBLIC_PORT, PortUDP::getBcastAddrOnIface(mInterface.c_str()), portNo, true, true);
}

bool ComHandler::createMcastReceiver(const std::string& name, const std::string& iface,
                                     const std::string& address, int portNo, bool block)
{
    if (mPortMapReceive.count(name)) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::createMcastReceiver: receive port to <%s> exists already.", name.c_str());
        return false;
    }
    PortMultiCastReceive* port = new PortMultiCastReceive(iface, address, portNo, block);
    const Internal::Made made = Internal::enterMade(*this, name, port, port->open());
    if (made == Internal::Made::notOpened) {
        mError->print(Util::ErrorBase::FATAL,
                      "ComHandler::createMcastReceiver: could not open MultiCast receive port <%s>.",
                      name.c_str());
        return false;
    }
    mError->print(Util::ErrorBase::DBG, "ComHandler::createMcastReceiver: adding receive port <%s>.",
                  name.c_str());
    return made == Internal::Made::entered;
}

bool ComHandler::createMcastSender(const std::string& name, const std::string& iface,
                                   const std::string& address, int portNo, bool loop, int ttl)
{
    if (mPortMapSend.count(name)) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::createMcastSender: send port to <%s> exists already.", name.c_str());
        return false;
    }
    PortMultiCastSend* port = new PortMultiCastSend(iface, address, portNo, loop, ttl);
    const Internal::Made made = Internal::enterMade(*this, name, port, port->open());
    if (made == Internal::Made::notOpened) {
        mError->print(Util::ErrorBase::FATAL,
                      "ComHandler::createMcastSender: could not open multicast send port <%s>.",
                      name.c_str());
        return false;
    }
    mError->print(Util::ErrorBase::DBG, "ComHandler::createMcastSender: adding send port <%s/%d>.",
                  name.c_str(), portNo);
    return made == Internal::Made::entered;
}

// ---------------------------------------------------------------- removal

bool ComHandler::deletePort(PortMap& portMap, const std::string& partner)
{
    PortMap::iterator it = portMap.find(partner);
    if (it == portMap.end())
        return false;
    PortBase* port = it->second;
    if (mDescRemoveVec.size() > kMaxListedDescriptors)
        mDescRemoveVec.clear();
    mDescRemoveVec.push_back(port->getDescriptor());
    if (port->getRefCount() == 0)
        return true;
    if (port->getRefCount() == 1) {
        Internal::flushPending(*this, port); // what was sent before goes out before it closes
        port->close();
    }
    port->decRefCount();
    mPortVecRemove.push_back(partner);
    return true;
}

bool ComHandler::deletePorts(const std::string& partner)
{
    const bool sendFound = deletePort(mPortMapSend, partner);
    const bool rcvFound = deletePort(mPortMapReceive, partner);
    return sendFound || rcvFound;
}

void ComHandler::updatePortMaps()
{
    if (mPortVecRemove.empty())
        return;
    std::vector<std::string> names;
    names.swap(mPortVecRemove);
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        PortBase* sendPort = nullptr;
        PortMap::iterator it = mPortMapSend.find(name);
        if (it != mPortMapSend.end()) {
            sendPort = it->second;
            mPortMapSend.erase(it);
        }
        PortBase* rcvPort = nullptr;
        it = mPortMapReceive.find(name);
        if (it != mPortMapReceive.end()) {
            rcvPort = it->second;
            mPortMapReceive.erase(it);
        }
        for (PortBase* port : {sendPort, rcvPort}) {
            if (!port)
                continue;
            // Only the registrations bound to this port object go: one made by
            // port id survives the re-creation of a port with the same number.
            mCbVec.erase(std::remove_if(mCbVec.begin(), mCbVec.end(),
                                        [port](const CALLBACK_STRUCT& cb) { return cb.portPtr == port; }),
                         mCbVec.end());
            // Parts of text messages that came on it can never be completed.
            mMsgBuffer.erase(std::remove_if(mMsgBuffer.begin(), mMsgBuffer.end(),
                                            [port](const PartStruct& part) { return part.port == port; }),
                             mMsgBuffer.end());
            // A server port takes its clones with it.
            if (port->getType() == PortBase::tcpServer && !port->isClone()) {
                for (const auto& entry : mPortMapReceive) {
                    if (entry.second->getParent() == port &&
                        std::find(names.begin(), names.end(), entry.first) == names.end()) {
                        deletePort(mPortMapSend, entry.first);
                        deletePort(mPortMapReceive, entry.first);
                        names.push_back(entry.first);
                    }
                }
            }
        }
        mIn->forgetHeld(sendPort);
        mIn->forgetHeld(rcvPort);
        mIn->forgetPending(sendPort);
        mIn->forgetPending(rcvPort);
        delete sendPort;
        if (rcvPort != sendPort)
            delete rcvPort;
    }
    // The clone removals above may have scheduled names a second time.
    mPortVecRemove.erase(std::remove_if(mPortVecRemove.begin(), mPortVecRemove.end(),
                                        [&](const std::string& n) { return !portExists(n); }),
                         mPortVecRemove.end());
}

bool ComHandler::Internal::partnerGone(const ComHandler& handler, const std::string& name,
                                       const PortBase& port)
{
    // Only a connection of one peer that is not redirected says whom the notice
    // would reach.
    if (!isStream(port) || port.getSendFactor() > 1 || handler.mRedirMap.count(name) > 0)
        return false;
    return !port.isConnected() || SocketUtil::peerClosed(port.getDescriptor());
}

bool ComHandler::deleteAllPorts(PortMap& portMap, bool sendNotification)
{
    while (!portMap.empty()) {
        PortMap::iterator it = portMap.begin();
        const std::string name = it->first;
        PortBase* port = it->second;
        mError->print(Util::ErrorBase::DBG, "ComHandler::deleteAllPorts: deleting port to <%s>",
                      name.c_str());
        if (sendNotification && name != PUBLIC_PORT && name != MASTER_PORT &&
            !Internal::partnerGone(*this, name, *port)) {
            NetCommand cmd("PROC_EXEC_DELETE_PORT");
            cmd.addArg("TGT", mName);
            cmd.setReceiver(name);
            // A partner that went meanwhile is no error worth more than a notice.
            Internal::FailureLevel notice(*mIn, Util::ErrorBase::NOTICE);
            send(cmd, false);
        }
        portMap.erase(name); // before the port goes: the send above may not find it again
        mCbVec.erase(std::remove_if(mCbVec.begin(), mCbVec.end(),
                                    [port](const CALLBACK_STRUCT& cb) { return cb.portPtr == port; }),
                     mCbVec.end());
        if (port->getRefCount() <= 1) {
            Internal::flushPending(*this, port);
            mIn->forgetHeld(port);
            port->close();
            delete port;
        } else {
            port->decRefCount();
        }
    }
    return true;
}

bool ComHandler::deleteAllPorts()
{
    // Scheduled ports first: their counts are 0 already and one object may sit in
    // both maps, so the walk below must not meet them.
    updatePortMaps();
    deleteAllPorts(mPortMapSend, true);
    deleteAllPorts(mPortMapReceive, false);
    mPortVecRemove.clear();
    mMsgBuffer.clear();
    return true;
}

// Finds the receive port by descriptor alone and disconnects it, without erasing anything. The
// entry goes later, when updateServerConnections finds a clone that is no longer connected.
bool ComHandler::deleteClone(PortBase*, int descriptor)
{
    for (auto& entry : mPortMapReceive) {
        if (entry.second->getDescriptor() == descriptor) {
            entry.second->disconnect();
            return true;
        }
    }
    return false;
}

// Hands out the dropped descriptors one per call, oldest first, and -1 once there are none, so a
// caller can loop until -1.
int ComHandler::getRemovedDescriptor()
{
    if (mDescRemoveVec.empty())
        return -1;
    const int desc = mDescRemoveVec.front();
    mDescRemoveVec.erase(mDescRemoveVec.begin());
    return desc;
}

void ComHandler::updateServerConnections()
{
    // While removals are pending, the maps still hold ports that are about to be deleted, so
    // polling waits for a later update.
    if (!mPortVecRemove.empty())
        return;
    // Names are collected first and passed to deletePorts after the walk, so the map is not
    // touched while it is iterated.
    std::vector<std::string> toRemove;
    const std::string* cloneFrom = nullptr;
    for (auto& entry : mPortMapSend) {
        PortBase* port = entry.second;
        if (port->getType() != PortBase::tcpServer)
            continue;
        port->checkForClient();
        if (port->isClone() && (!port->isConnected() || port->isDisabled()))
            toRemove.push_back(entry.first);
        if (port->mustClone() && !cloneFrom)
            cloneFrom = &entry.first;
        const int dropped = port->getRemovedDescriptor(true);
        if (dropped != -1)
            mDescRemoveVec.push_back(dropped);
    }
    for (const std::string& name : toRemove)
        deletePorts(name);
    if (!cloneFrom)
        return;
    // At most one clone per update, from the first port (in name order) that has one.
    for (auto& entry : mPortMapSend) {
        PortBase* port = entry.second;
        if (port->getType() != PortBase::tcpServer || !port->mustClone())
            continue;
        PortBase* clone = port->getClone();
        if (!clone)
            continue;
        // The counter keeps names distinct when the system reuses a descriptor. For port "sim",
        // descriptor 7 and counter 3 the name is "sim - clone - 7 #3".
        char suffix[64];
        snprintf(suffix, sizeof(suffix), "%d #%ld", clone->getDescriptor(), static_cast<long>(mPortCounter));
        const std::string name = entry.first + " - clone - " + suffix;
        ++mPortCounter;
        enterPort(name, clone);
        break;
    }
}

void ComHandler::requestPort(const std::string& partner, const std::string& portServer)
{
    deletePorts(partner);
    mIn->portServer = portServer;
    NetCommand cmd("PROC_EXEC_GET_PORT");
    cmd.addArg("TGT", partner);
    cmd.addArg("ADDRESS", getAddress());
    cmd.setReceiver(portServer);
    if (std::find(mPortVecRemove.begin(), mPortVecRemove.end(), portServer) != mPortVecRemove.end())
        sendPublic(cmd, false);
    else
        send(cmd, false);
}

void ComHandler::setPortServer(const std::string& name)
{
    mIn->portServer = name;
}

const std::string& ComHandler::getPortServer() const
{
    return mIn->portServer;
}

void ComHandler::setPortRequestRetries(unsigned int count)
{
    mIn->requestRetries = count;
}

bool ComHandler::createPort(const NetMessage& msg)
{
    mEnableReHandling = false;
    MessageParser parser(msg);
    int no = 0;
    std::string type, target;
    parser.getArg("NO", no, 0);
    parser.getArg("TYPE", type, "n/a");
    parser.getArg("TGT", target, "n/a");
    bool made = false;
    if (type == "P") {
        made = initPublicPort(no);
    } else if (type == "S") {
        made = createServerPort(target, no, false, false, true);
    } else if (type == "C") {
        std::string addressText;
        parser.getArg("ADDRESS", addressText, "n/a");
        made = createClientPort(target, addressText, no, false, false);
    } else {
        mError->print(Util::ErrorBase::FATAL,
                      "ComHandler::createPort: unclear message content in <%s>. Ignoring",
                      msg.getText().c_str());
        return false;
    }
    const std::string key = msg.getSender() + "\n" + msg.getText();
    if (made) {
        mIn->requestTries.erase(key);
        return true;
    }
    if (!mEnableReHandling) {
        mIn->requestTries.erase(key);
        return false;
    }
    unsigned int& tries = mIn->requestTries[key];
    if (++tries > mIn->requestRetries) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::createPort: giving up <%s> from <%s> after <%u> tries.",
                      msg.getText().c_str(), msg.getSender().c_str(), mIn->requestRetries);
        mIn->requestTries.erase(key);
        return false;
    }
    pushMsg(msg);
    return true;
}

bool ComHandler::deletePort(const NetMessage& msg)
{
    MessageParser parser(msg);
    std::string target;
    parser.getArg("TGT", target, "n/a");
    return deletePorts(target);
}

} // namespace Com
