// The message handler's life and its per-frame cycle: construction with the
// broadcast ports, the port maps and their lookups, the update cycle.
#include "ComHandler.hh"

#include "CallbackIface.hh"
#include "ComHandlerInternal.hh"
#include "Error.hh"
#include "ErrorBase.hh"
#include "PortUDP.hh"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/utsname.h>

namespace Com {

ComHandler* ComHandler::sInstance = nullptr;
const char ComHandler::PUBLIC_PORT[] = "PUBLIC_PORT";
const char ComHandler::MASTER_PORT[] = "MASTER_PORT";
bool ComHandler::Internal::sResetCallbacks = false;

namespace {

constexpr int kDefaultMasterPort = 5211;
constexpr int kDefaultPublicPort = 5213;
constexpr int kMaxReceivePasses = 16; ///< passes over the receive ports per update

} // namespace

ComHandler::ComHandler(const std::string& name, Util::ErrorBase* myError, bool initMaster, bool initPublic,
                       const std::string& interface)
    : mName(name), mError(myError), mMaxPartAge(30.0), mMaxTextLen(800),
      mNo(1), mPauseObject{"", "", false, false}, mFilterPublicPort(true), mEnableReHandling(true),
      mInterface(interface), mTotalBytesTx(0), mTotalBytesRx(0), mEnableStats(false), mStatsInterval(0.0),
      mPortCounter(0), mLocalError(false), mIn(new Internal)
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

void ComHandler::init(bool initMaster, bool initPublic)
{
    if (sInstance) {
        fprintf(stderr, "ComHandler::CTOR: a handler exists in this process already (<%s>).\n",
                sInstance->getName().c_str());
        fflush(stderr);
        abort();
    }
    sInstance = this;
    mIn->constructing = true;

    if (!mError) {
        mError = new Util::Error(mName, Util::ErrorBase::NOTICE);
        mLocalError = true;
    }
    mMaxTextLen = 800;

    if (initMaster) {
        const int portNo = portFromEnvironment("VADOZA_MASTER_PORT", kDefaultMasterPort);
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
    mIn->constructing = false;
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

// ---------------------------------------------------------------- the update cycle

void ComHandler::update()
{
    Internal::sResetCallbacks = false;
    updatePortMaps();
    updateCallbackList();
    handleQueuedMessages();
    flushSendBuffers();
    updateServerConnections();
    // Bounded, so that a flooding peer cannot stall the frame; what is left is
    // read by the next update.
    mIn->receiving = true;
    for (int pass = 0; pass < kMaxReceivePasses; ++pass) {
        if (!receive())
            break;
    }
    mIn->receiving = false;
    if (!mIn->pending.empty())
        flushSends();
    pruneMessageBuffer();
    updateStatistics();
}

void ComHandler::immediateUpdate()
{
    if (mIn->walk == Internal::walkText || mIn->walk == Internal::walkBinary) {
        mError->print(
            Util::ErrorBase::WARN,
            "ComHandler::immediateUpdate: refused during the dispatch of %s; the changes take effect at "
            "the next update.",
            mIn->walk == Internal::walkText ? "a text message" : "a binary package");
        return;
    }
    // A port that the receive walk may be reading is never deleted under it.
    if (!mIn->receiving && mIn->walk == Internal::walkNone)
        updatePortMaps();
    Internal::sResetCallbacks = true;
    updateCallbackList();
}

} // namespace Com
