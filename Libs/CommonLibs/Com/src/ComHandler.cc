/*
 * Runs the single communication handler of a process and its table of ports, kept by partner name
 * in one map for sending and one for receiving. The creation methods build a TCP, UDP or multicast
 * port, open it and only then give it to enterPort, after which the maps own it by reference
 * count. Removal takes two steps: deletePorts lowers the count, closes the port at the last
 * reference and queues the partner's name, while the map entry stays for now. Until it is gone,
 * creating a port under that name in the same direction returns false.
 */
#include "ComHandler.hh"

#include "CallbackIface.hh"
#include "Error.hh"
#include "ErrorBase.hh"
#include "PortMultiCastReceive.hh"
#include "PortMultiCastSend.hh"
#include "PortTCPClient.hh"
#include "PortTCPServer.hh"
#include "PortUDP.hh"
#include "PortUDPReceive.hh"
#include "PortUDPSend.hh"
#include "SocketUtil.hh"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>

namespace Com {

// Set by init and cleared by the destructor. The CallbackIface destructor compares its handler
// with it to learn whether that handler still exists before calling it.
ComHandler* ComHandler::sInstance = nullptr;
// Reserved partner names: these two ports sit in the same maps as the partners' ports, and getPort
// looks them up as fallbacks.
const char ComHandler::PUBLIC_PORT[] = "PUBLIC_PORT";
const char ComHandler::MASTER_PORT[] = "MASTER_PORT";

namespace {

constexpr int kDefaultMasterPort = 5211;
constexpr int kDefaultPublicPort = 5213;
constexpr unsigned long kLocalHost = 0x7F000001UL; // 127.0.0.1 in host order
constexpr size_t kMaxListedDescriptors = 99;

} // namespace

// `myError` may be null; init then creates a reporter, which this object owns and deletes. A
// reporter passed in stays the caller's and must outlive the handler, whose destructor still
// prints through it.
ComHandler::ComHandler(const std::string& name, Util::ErrorBase* myError, bool initMaster, bool initPublic,
                       const std::string& interface)
    : mName(name), mError(myError), mMaxPartAge(30.0), mMaxTextLen(800), mNo(1), mPauseObject{"", "", false, false},
      mFilterPublicPort(true), mEnableReHandling(true), mInterface(interface), mTotalBytesTx(0),
      mTotalBytesRx(0), mEnableStats(false), mStatsInterval(0.0), mPortCounter(0), mLocalError(false),
      mConstructing(false), mMaxQueueSize(1000), mPauseTimeout(30.0), mPauseStart(0.0), mRequestRetries(500),
      mWalk(walkNone), mReceiving(false), mDispatchNo(0), mCurrentDispatch(0), mPortCmdDone(0)
{
    init(initMaster, initPublic);
}

ComHandler::ComHandler(const std::string& name, Util::ErrorBase* myError, bool initMaster, bool initPublic)
    : ComHandler(name, myError, initMaster, initPublic, "eth0")
{
}

ComHandler::~ComHandler()
{
    mError->print(Util::ErrorBase::FATAL, "ComHandler::DTOR: called");
    deleteAllPorts();
    // Interfaces that outlive the handler must not reach it any more.
    for (std::vector<CALLBACK_STRUCT>* list : {&mCbVec, &mAddCbVec}) {
        for (CALLBACK_STRUCT& cb : *list) {
            if (cb.iface && cb.iface->mComHandler == this)
                cb.iface->mComHandler = nullptr;
        }
    }
    if (mLocalError)
        delete mError;
    if (sInstance == this)
        sInstance = nullptr;
}

// The order matters: the reporter must exist before the first port is set up, because those steps
// print through it, and mConstructing must be true by then, so that a UDP port that fails to open
// goes through openFailure to the reporter's exit(-1).
void ComHandler::init(bool initMaster, bool initPublic)
{
    if (sInstance) {
        fprintf(stderr, "ComHandler::CTOR: a handler exists in this process already (<%s>).\n",
                sInstance->getName().c_str());
        fflush(stderr);
        abort();
    }
    sInstance = this;
    mConstructing = true;

    if (!mError) {
        mError = new Util::Error(mName, Util::ErrorBase::NOTICE);
        mLocalError = true;
    }
    mMaxTextLen = 800;

    if (initMaster) {
        const int portNo = portFromEnvironment("VADOZA_MASTER_PORT", kDefaultMasterPort);
        // An interface that is missing or has no broadcast address yields 0, which the
        // five-argument initUDPPort turns into a loopback port, so the handler can still start on
        // a machine without a network.
        initUDPPort(MASTER_PORT, PortUDP::getBcastAddrOnIface(mInterface.c_str()), portNo, true, true);
    }

    struct utsname host;
    if (uname(&host) != 0) {
        mError->print(Util::ErrorBase::FATAL, "ComHandler::CTOR: could not get own hostname");
        mError->exit(-1);
    }
    const unsigned int own = PortBase::getHostAddress(host.nodename);
    if (own != 0) {
        char text[32];
        snprintf(text, sizeof(text), "%u.%u.%u.%u", (own >> 24) & 0xFF, (own >> 16) & 0xFF, (own >> 8) & 0xFF,
                 own & 0xFF);
        mAddress = text;
        mError->print(Util::ErrorBase::DBG, "ComHandler::CTOR: own address = %s", mAddress.c_str());
    } else {
        mAddress = "127.0.0.1";
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::CTOR: could not get own host's (<%s>) address, defaulting to %s",
                      host.nodename, mAddress.c_str());
    }

    mPauseObject.active = false;

    if (initPublic)
        initPublicPort(portFromEnvironment("VADOZA_PUB_PORT", kDefaultPublicPort));

    mDescRemoveVec.clear();
    mConstructing = false;
}

// Reads a decimal port number from the environment. An unset variable gives `def` silently, an
// unusable one gives it with a warning.
int ComHandler::portFromEnvironment(const char* variable, int def)
{
    const char* value = getenv(variable);
    if (!value)
        return def;
    // strtol reports overflow through errno but never resets it, so an old value must be cleared
    // first.
    errno = 0;
    char* end = nullptr;
    const long number = strtol(value, &end, 10);
    // The whole text must be a number in range: 5300 passes, while 5300x stops at the x, an empty
    // value converts nothing and 70000 is too large, so these three give `def`.
    if (end == value || *end != '\0' || errno != 0 || number < 1 || number > 65535) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::CTOR: port number <%s> of %s is not within 1..65535, using <%d>.", value,
                      variable, def);
        return def;
    }
    return static_cast<int>(number);
}

// Decides what a failed UDP open means: the reporter's exit while the constructor runs, but a
// plain false for a later caller.
bool ComHandler::openFailure()
{
    if (mConstructing)
        mError->exit(-1);
    return false;
}

// ---------------------------------------------------------------- identity

const std::string& ComHandler::getName() const
{
    return mName;
}

// While the public-port filter is on, handleMessage compares receivers with mName, so a new name
// also changes which messages are accepted.
void ComHandler::setName(const std::string& name)
{
    mName = name;
    mError->setFacility(name);
}

std::string ComHandler::getAddress() const
{
    return mAddress;
}

Util::ErrorBase* ComHandler::getErrorBase() const
{
    return mError;
}

void ComHandler::setNotifyLevel(int level)
{
    mError->setLevel(level);
}

// ---------------------------------------------------------------- port maps

bool ComHandler::addPort(const std::string& partner, PortBase* port)
{
    if (!port)
        return false;
    // A direction the port does not offer counts as done, so a receive-only port needs just the
    // receive map. emplace never replaces an entry: if the partner already has a port in one
    // direction, a two-way port may end up in the other map only, and the result is then false
    // although that map holds it.
    bool sendDone = !port->canSend();
    if (port->canSend()) {
        if (mPortMapSend.emplace(partner, port).second) {
            // The reference count is the number of maps that hold the port: 2 for a two-way port
            // in both, 1 for a one-way port. deletePort relies on this to know when to close.
            port->incRefCount();
            sendDone = true;
        }
    }
    bool rcvDone = !port->canReceive();
    if (port->canReceive()) {
        if (mPortMapReceive.emplace(partner, port).second) {
            port->incRefCount();
            rcvDone = true;
        }
    }
    if (sendDone && rcvDone)
        return true;
    mError->print(Util::ErrorBase::WARN, "ComHandler::addPort: could not add port %d to <%s>", port->getId(),
                  partner.c_str());
    return false;
}

bool ComHandler::addPort(const char* partner, PortBase* port)
{
    return addPort(std::string(partner ? partner : ""), port);
}

// `port` must not be null. A port that no map took is deleted here, so the caller must not use the
// pointer after a false result. False can also mean that just one of two directions was entered,
// and then the port lives on in that map.
bool ComHandler::enterPort(const std::string& partner, PortBase* port)
{
    const bool entered = addPort(partner, port);
    if (port->getRefCount() == 0)
        delete port; // no map took it: nobody else holds it
    return entered;
}

// Tries the partner's own port, then the public port, then the master port, each fallback only if
// its flag is set. The maps keep ownership of the result; null means that no permitted step found
// a port.
PortBase* ComHandler::getPort(PortMap& portMap, const std::string& partner, bool getPublic, bool getMaster)
{
    PortMap::iterator it = portMap.find(partner);
    if (it != portMap.end())
        return it->second;
    mError->print(Util::ErrorBase::DBG, "ComHandler::getPort: no port registered for partner <%s>.",
                  partner.c_str());
    if (getPublic) {
        it = portMap.find(PUBLIC_PORT);
        if (it != portMap.end()) {
            mError->print(Util::ErrorBase::DBG, "ComHandler::getPort: using PUBLIC port.");
            return it->second;
        }
        mError->print(Util::ErrorBase::DBG, "ComHandler::getPort: no public port available.");
    }
    if (getMaster) {
        it = portMap.find(MASTER_PORT);
        if (it != portMap.end()) {
            mError->print(Util::ErrorBase::DBG, "ComHandler::getPort: using MASTER port.");
            return it->second;
        }
    }
    mError->print(Util::ErrorBase::DBG, "ComHandler::getPort: no port available for partner <%s>",
                  partner.c_str());
    return nullptr;
}

PortBase* ComHandler::getSendPort(const std::string& partner, bool getPublic, bool getMaster)
{
    return getPort(mPortMapSend, partner, getPublic, getMaster);
}

PortBase* ComHandler::getReceivePort(const std::string& partner, bool getPublic, bool getMaster)
{
    return getPort(mPortMapReceive, partner, getPublic, getMaster);
}

// With both fallbacks allowed, the master port's id is returned when there is no public port; -1
// means that neither exists.
int ComHandler::getPublicPort()
{
    PortBase* port = getSendPort(PUBLIC_PORT, true, true);
    return port ? port->getId() : -1;
}

bool ComHandler::portExists(const std::string& partner) const
{
    return mPortMapSend.count(partner) > 0 || mPortMapReceive.count(partner) > 0;
}

bool ComHandler::portExists(const std::string& partner, int no) const
{
    PortMap::const_iterator it = mPortMapSend.find(partner);
    if (it != mPortMapSend.end() && it->second->getId() == no)
        return true;
    it = mPortMapReceive.find(partner);
    return it != mPortMapReceive.end() && it->second->getId() == no;
}

bool ComHandler::portExists(int desc) const
{
    for (const PortMap* map : {&mPortMapSend, &mPortMapReceive}) {
        for (const auto& entry : *map) {
            if (entry.second->getDescriptor() == desc)
                return true;
        }
    }
    return false;
}

// The send entry wins if the partner has two different ports, so portIsConnected then reports on
// the send port.
PortBase* ComHandler::getPortFromActiveMaps(const std::string& partner) const
{
    PortMap::const_iterator it = mPortMapSend.find(partner);
    if (it != mPortMapSend.end())
        return it->second;
    it = mPortMapReceive.find(partner);
    return it != mPortMapReceive.end() ? it->second : nullptr;
}

bool ComHandler::portIsConnected(const std::string& partner) const
{
    const PortBase* port = getPortFromActiveMaps(partner);
    return port && port->isConnected();
}

// ---------------------------------------------------------------- removal scheduling and queue

bool ComHandler::deletePort(PortMap& portMap, const std::string& partner)
{
    PortMap::iterator it = portMap.find(partner);
    if (it == portMap.end())
        return false;
    PortBase* port = it->second;
    // Bounds the record of descriptors: once it holds 100 entries it is emptied, and the new one
    // becomes its first.
    if (mDescRemoveVec.size() > kMaxListedDescriptors)
        mDescRemoveVec.clear();
    // Recorded first, before close() may give up the descriptor.
    mDescRemoveVec.push_back(port->getDescriptor());
    // A count of 0 means that an earlier call has scheduled this port already. Returning here
    // keeps the count from falling below zero and the name from being queued again.
    if (port->getRefCount() == 0)
        return true;
    // Only the last reference closes the port. deletePorts reaches a two-way port once per map:
    // the count goes from 2 to 1 with the port still open, then the port is closed and the count
    // goes to 0. The map entry stays in place, and the partner's name is queued for its removal.
    if (port->getRefCount() == 1)
        port->close();
    port->decRefCount();
    mPortVecRemove.push_back(partner);
    return true;
}

bool ComHandler::deletePorts(const std::string& partner)
{
    // Both calls must run, so their results are stored first; joining the calls with || would skip
    // the receive map once the send map had matched.
    const bool sendFound = deletePort(mPortMapSend, partner);
    const bool rcvFound = deletePort(mPortMapReceive, partner);
    return sendFound || rcvFound;
}

bool ComHandler::pushMsg(const NetMessage& msg)
{
    // A limit of 0 means no limit. With 1000, the queue takes 1000 messages and refuses the next,
    // so the oldest are the ones kept.
    if (mMaxQueueSize > 0 && mMsgVec.size() >= mMaxQueueSize) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::pushMsg: queue holds <%zu> messages already, dropping <%s> from <%s>.",
                      mMsgVec.size(), msg.getText().c_str(), msg.getSender().c_str());
        return false;
    }
    mMsgVec.push_back(msg);
    return true;
}

// ---------------------------------------------------------------- settings

bool ComHandler::setProtocol(const std::string& partner, const PortBase::PortProtocol& proto)
{
    PortMap::iterator send = mPortMapSend.find(partner);
    PortMap::iterator rcv = mPortMapReceive.find(partner);
    if (send == mPortMapSend.end() && rcv == mPortMapReceive.end()) {
        mError->print(Util::ErrorBase::DBG, "ComHandler::setProtocol: partner <%s> not found!",
                      partner.c_str());
        return false;
    }
    if (send != mPortMapSend.end())
        send->second->setProtocol(proto);
    if (rcv != mPortMapReceive.end())
        rcv->second->setProtocol(proto);
    else
        mError->print(Util::ErrorBase::DBG, "ComHandler::setProtocol: protocol set for port to <%s>.",
                      partner.c_str());
    return true;
}

// Looks only in the receive map, so a partner with just a send port is reported as not found.
bool ComHandler::setTimeout(const std::string& partner, const int& maxTime)
{
    PortMap::iterator rcv = mPortMapReceive.find(partner);
    if (rcv == mPortMapReceive.end()) {
        mError->print(Util::ErrorBase::WARN, "ComHandler::setTimeout: partner <%s> not found!",
                      partner.c_str());
        return false;
    }
    return rcv->second->setTimeout(maxTime);
}

bool ComHandler::setRcvBufferSize(const std::string& partner, unsigned int size)
{
    PortMap::iterator rcv = mPortMapReceive.find(partner);
    if (rcv == mPortMapReceive.end()) {
        mError->print(Util::ErrorBase::WARN, "ComHandler::setRcvBufferSize: partner <%s> not found!",
                      partner.c_str());
        return false;
    }
    return rcv->second->setRcvBufferSize(size);
}

// ---------------------------------------------------------------- TCP ports

bool ComHandler::createClientPort(const std::string& partner, unsigned long address, int no, bool blockSend,
                                  bool blockRcv)
{
    // A partner that already has a port gets false in either case: with the same number the port
    // is left as it is, with another number it is scheduled for removal, and a call after that
    // removal can create the new one. False therefore does not mean that the partner has no port.
    if (!getPortFromActiveMaps(partner)) {
        mError->print(Util::ErrorBase::DBG, "ComHandler::createClientPort: entered");
        PortTCPClient* port = new PortTCPClient(address, no, blockSend, blockRcv);
        mError->print(Util::ErrorBase::DBG, "ComHandler::createClientPort: after <creation>");
        if (port->open())
            return enterPort(partner, port);
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::createClientPort: could not open client port %d to <%s>", no,
                      partner.c_str());
        delete port;
        mEnableReHandling = true;
        return false;
    }
    if (!portExists(partner, no)) {
        deletePorts(partner);
        mEnableReHandling = true;
    }
    return false;
}

bool ComHandler::createClientPort(const std::string& partner, const std::string& address, int no,
                                  bool blockSend, bool blockRcv)
{
    unsigned long hostOrder = 0;
    // Text made only of digits and dots is parsed as an address; anything else, such as "host1",
    // is resolved as a name. parseIPv4 gives network order, so its result is converted to the host
    // order that the other overload expects.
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
    if (!getPortFromActiveMaps(partner)) {
        PortTCPServer* port = new PortTCPServer(0UL, no, blockSend, blockRcv, noClients);
        // The port joins the maps only after open() succeeds. A failed one is still held by this
        // method alone and is deleted here.
        if (port->open(blockConnect ? 1 : 0)) {
            mError->print(Util::ErrorBase::DBG, "ComHandler::createMultiServerPort: after <open>");
            return enterPort(partner, port);
        }
        mError->print(Util::ErrorBase::DBG,
                      "ComHandler::createMultiServerPort: could not open server port %d to <%s>", no,
                      partner.c_str());
        delete port;
        mEnableReHandling = true;
        return false;
    }
    // An old port is removed in any case; a call after the next update makes it afresh.
    const bool sameNumber = portExists(partner, no);
    deletePorts(partner);
    if (!sameNumber)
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

bool ComHandler::isInterface(const std::string& name) const
{
    return name.find_first_not_of("0123456789.") != std::string::npos;
}

// The send port is created first and is in its map before the receive part starts, so when only
// the receive part returns false, the send port stays in use.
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
        if (!port->open()) {
            mError->print(Util::ErrorBase::FATAL,
                          "ComHandler::initUDPPort: could not open UDP send port <%s>.", name.c_str());
            delete port;
            return openFailure();
        }
        enterPort(name, port);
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
    // Without loopback the port binds address 0, which is every interface, because on Linux a
    // socket bound to one host address does not get broadcast datagrams. With loopback it binds
    // the given address and hears this host only.
    PortUDPReceive* port = new PortUDPReceive(loopback ? address : 0UL, portNo, loopback);
    if (!port->open()) {
        mError->print(Util::ErrorBase::FATAL,
                      "ComHandler::initUDPPort: could not open UDP receive port <%s>.", name.c_str());
        delete port;
        return openFailure();
    }
    enterPort(name, port);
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
    // Remembers whether the name had a send port before, so that a refused creation does not
    // switch off broadcasting on the older port. `result` cannot tell this, because the send port
    // may be new although the receive part failed.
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
    // Only the receive map is checked, so one name can carry a multicast sender and a receiver at
    // the same time.
    if (mPortMapReceive.count(name)) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::createMcastReceiver: receive port to <%s> exists already.", name.c_str());
        return false;
    }
    PortMultiCastReceive* port = new PortMultiCastReceive(iface, address, portNo, block);
    if (!port->open()) {
        mError->print(Util::ErrorBase::FATAL,
                      "ComHandler::createMcastReceiver: could not open MultiCast receive port <%s>.",
                      name.c_str());
        delete port;
        return false;
    }
    const bool entered = enterPort(name, port);
    mError->print(Util::ErrorBase::DBG, "ComHandler::createMcastReceiver: adding receive port <%s>.",
                  name.c_str());
    return entered;
}

bool ComHandler::createMcastSender(const std::string& name, const std::string& iface,
                                   const std::string& address, int portNo, bool loop, int ttl)
{
    if (mPortMapSend.count(name)) {
        mError->print(Util::ErrorBase::WARN,
                      "ComHandler::createMcastSender: send port to <%s> exists already.", name.c_str());
        return false;
    }
    // Until enterPort is called the port belongs to this method, which is why a failed open
    // deletes it directly; afterwards the pointer is the maps' to release.
    PortMultiCastSend* port = new PortMultiCastSend(iface, address, portNo, loop, ttl);
    if (!port->open()) {
        mError->print(Util::ErrorBase::FATAL,
                      "ComHandler::createMcastSender: could not open multicast send port <%s>.",
                      name.c_str());
        delete port;
        return false;
    }
    const bool entered = enterPort(name, port);
    mError->print(Util::ErrorBase::DBG, "ComHandler::createMcastSender: adding send port <%s/%d>.",
                  name.c_str(), portNo);
    return entered;
}

} // namespace Com
