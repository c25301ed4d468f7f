// Removal of ports at the start of an update, the clones of TCP server ports,
// and the handler's side of the port-request exchange with the port server.
#include "ComHandler.hh"

#include "CallbackIface.hh"
#include "ErrorBase.hh"
#include "MessageParser.hh"
#include "NetCommand.hh"

#include <algorithm>
#include <cstdio>

namespace Com {

// Keeps the handler's send and receive port maps in step with ports that come and go. Removal
// takes two steps: names are collected in mPortVecRemove, and updatePortMaps later takes them out
// of both maps, drops the registrations and message parts tied to the port objects and deletes the
// objects. Server ports are polled for clients, and the clones that result are entered under names
// of their own. Port requests go out as commands; createPort turns the answers into ports and can
// queue a failed one again for a limited number of tries.
void ComHandler::updatePortMaps()
{
    if (mPortVecRemove.empty())
        return;
    std::vector<std::string> names;
    // The swap leaves the member empty, so names scheduled while this runs land there and not in
    // the list being walked.
    names.swap(mPortVecRemove);
    // The size is read anew on each round because clones found below are appended to names and
    // must be handled in the same run.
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
                    // A clone already listed is passed over, so no name is handled twice. The walk
                    // relies on deletePort leaving the map entries in place; they are erased when
                    // the outer loop reaches the appended name.
                    if (entry.second->getParent() == port &&
                        std::find(names.begin(), names.end(), entry.first) == names.end()) {
                        deletePort(mPortMapSend, entry.first);
                        deletePort(mPortMapReceive, entry.first);
                        names.push_back(entry.first);
                    }
                }
            }
        }
        // Both maps may hold the same object under one name, so the second delete runs only when
        // the pointers differ.
        delete sendPort;
        if (rcvPort != sendPort)
            delete rcvPort;
    }
    // The clone removals above may have scheduled names a second time.
    mPortVecRemove.erase(std::remove_if(mPortVecRemove.begin(), mPortVecRemove.end(),
                                        [&](const std::string& n) { return !portExists(n); }),
                         mPortVecRemove.end());
}

bool ComHandler::deleteAllPorts(PortMap& portMap, bool sendNotification)
{
    while (!portMap.empty()) {
        PortMap::iterator it = portMap.begin();
        // A copy, since the key in the map dies with the entry while the name is still needed.
        const std::string name = it->first;
        PortBase* port = it->second;
        mError->print(Util::ErrorBase::DBG, "ComHandler::deleteAllPorts: deleting port to <%s>",
                      name.c_str());
        // The partner is told to delete its side while the entry is still in the map. The public
        // and master ports are not partners of their own, so no command goes to them.
        if (sendNotification && name != PUBLIC_PORT && name != MASTER_PORT) {
            NetCommand cmd("PROC_EXEC_DELETE_PORT");
            cmd.addArg("TGT", mName);
            cmd.setReceiver(name);
            send(cmd, false);
        }
        portMap.erase(name); // before the port goes: the send above may not find it again
        mCbVec.erase(std::remove_if(mCbVec.begin(), mCbVec.end(),
                                    [port](const CALLBACK_STRUCT& cb) { return cb.portPtr == port; }),
                     mCbVec.end());
        // An object held by both maps has a count above 1: the walk over the first map only lowers
        // it, and the walk over the second closes and deletes the port.
        if (port->getRefCount() <= 1) {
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
    mPortServer = portServer;
    NetCommand cmd("PROC_EXEC_GET_PORT");
    cmd.addArg("TGT", partner);
    cmd.addArg("ADDRESS", getAddress());
    cmd.setReceiver(portServer);
    // If the port server's own port is scheduled for removal, which deletePorts may just have
    // caused, the request goes over the public port instead.
    if (std::find(mPortVecRemove.begin(), mPortVecRemove.end(), portServer) != mPortVecRemove.end())
        sendPublic(cmd, false);
    else
        send(cmd, false);
}

void ComHandler::setPortServer(const std::string& name)
{
    mPortServer = name;
}

const std::string& ComHandler::getPortServer() const
{
    return mPortServer;
}

void ComHandler::setPortRequestRetries(unsigned int count)
{
    mRequestRetries = count;
}

// Returns true when the port was made and also when the request was queued for another try, so
// true does not prove that the port exists.
bool ComHandler::createPort(const NetMessage& msg)
{
    // Cleared first, so that its value after the creation call speaks for this request and not for
    // an earlier one.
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
    // Sender and full text identify a request, so a repeated message continues its own count of
    // tries.
    const std::string key = msg.getSender() + "\n" + msg.getText();
    if (made) {
        mRequestTries.erase(key);
        return true;
    }
    if (!mEnableReHandling) {
        mRequestTries.erase(key);
        return false;
    }
    unsigned int& tries = mRequestTries[key];
    // With mRequestRetries at 2, the first and second failures are queued again and the third
    // gives up. With 0, the first failure is final.
    if (++tries > mRequestRetries) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::createPort: giving up <%s> from <%s> after <%u> tries.",
                      msg.getText().c_str(), msg.getSender().c_str(), mRequestRetries);
        mRequestTries.erase(key);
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
