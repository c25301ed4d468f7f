#include "Communicator.hh"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ComHandler.hh"
#include "Controller.hh"
#include "ErrorBase.hh"
#include "NetPackage.hh"
#include "PortUDP.hh"
#include "RDBHandler.hh"
#include "RDBShmLoan.hh"
#include "ShdMem.hh"
#include "qzRDBIcd.h"

namespace Framework {

// The communicator constructed last; null again once that one is destroyed.
Communicator* Communicator::sInstance = nullptr;

/// The writer side of one shared-memory segment: the RDB handler that laid it out and
/// remembers what it wrote there, and, for a segment this communicator mapped, the
/// segment itself.
struct Communicator::ShmSegment
{
    std::unique_ptr<ShdMem> owned; ///< null for a segment the host registered
    ShdMem* shm = nullptr;
    RDBHandler rdb;
};

// Uses the ComHandler that exists already, if there is one, so several communicators can share the
// same ports; only without one is a new handler created.
Communicator::Communicator(const std::string& name, Framework::Controller* ctrlr, Util::ErrorBase* myError,
                           const std::string& interface)
    : BaseClass(name, myError), mComHandler(nullptr), mController(ctrlr), mInitialized(false),
      mInterface(interface), mCheckCount(0), mCheckFreq(100), mSimTime(0.0), mShmTimeout(sDefaultShmTimeout)
{
    mComHandler = Com::ComHandler::sInstance;
    // The handler outlives the communicator: it shares the host's reporter, but one
    // the communicator made for itself (and deletes) would be left dangling, so then
    // the handler makes its own.
    if (!mComHandler)
        mComHandler = new Com::ComHandler(name, mLocalError ? nullptr : mError, false, false, interface);
    setComHandler(mComHandler);
    sInstance = this;
    mError->print(Util::ErrorBase::NOTICE, "Framework::Communicator::Communicator: working on interface <%s>",
                  interface.c_str());
}

// Delayed messages still waiting are dropped, not sent; their buffers came from malloc() and are
// owned by the queue. The handler is not deleted here. sInstance is cleared only if no later
// communicator has taken it over.
Communicator::~Communicator()
{
    for (MsgBufferEntry_t& entry : mMsgBufferOut)
        std::free(entry.mData);
    mMsgBufferOut.clear();
    if (sInstance == this)
        sInstance = nullptr;
}

// The flag is set before the connections are made, so a further init(), even one called from
// within establishConnections(), does not open them again. The result is true in either case and
// says nothing about whether a connection succeeded.
bool Communicator::init()
{
    if (!mInitialized) {
        mInitialized = true;
        establishConnections();
    }
    return true;
}

// This version opens nothing and only prints a notice; a derived class makes its createConnection
// calls here.
void Communicator::establishConnections()
{
    mError->print(
        Util::ErrorBase::NOTICE,
        "Framework::Communicator::establishConnections: you should have re-implemented this method");
}

// The order matters: the time is stored first because checkDelayedMessages() compares against it,
// and connections are checked and the handler run before the due messages go out, so these meet
// the current state of the ports.
void Communicator::update(const double& simTime)
{
    mSimTime = simTime;
    checkConnections();
    mComHandler->update();
    checkDelayedMessages();
}

// Packages are dropped while there is no controller. SCP has a handler method of its own, which is
// not told the protocol; for the others the protocol goes along so that the controller can tell
// them apart.
void Communicator::incomingPackage(const Com::NetPackage& pkg)
{
    if (!mController)
        return;
    if (pkg.getProtocol() == Com::PortBase::protoSCP)
        mController->handleSCPMessage(pkg.getData(), pkg.getSize());
    else
        mController->handleMessage(pkg.getData(), pkg.getSize(), pkg.getProtocol());
}

// The frequency counts calls of update(), not seconds. Zero and negative values become 1, a check
// on every call, which also keeps the modulo in checkConnections() from dividing by zero.
void Communicator::setCheckFrequency(int freq)
{
    mCheckFreq = freq > 0 ? static_cast<uint32_t>(freq) : 1u;
}

// The default applies only when the variable is not set. A value that is set is read as decimal up
// to the first character that does not fit: "5000x" gives 5000, and text without leading digits
// gives 0.
int Communicator::getPortFromEnv(int defaultValue, const char* envName)
{
    if (!envName)
        return defaultValue;
    const char* value = std::getenv(envName);
    if (!value)
        return defaultValue;
    return static_cast<int>(std::strtol(value, nullptr, 10));
}

// Types without a case of their own, multicast among them, are reported as UDP.
std::string Communicator::connType2string(unsigned int type) const
{
    switch (type) {
    case connTCPServer:
        return "TCP server";
    case connLoopback:
        return "loopback";
    case connTCPClient:
        return "TCP client";
    case connShm:
        return "Shared Memory";
    default:
        return "UDP";
    }
}

// ---- records ----

Communicator::ConnStruct* Communicator::findConnection(const std::string& name)
{
    // The pointer returned leads into mConnVec, so it must not be kept across a call that adds or
    // removes a record.
    for (ConnStruct& conn : mConnVec)
        if (conn.mName == name)
            return &conn;
    return nullptr;
}

const Communicator::ConnStruct* Communicator::getConnection(const std::string& name) const
{
    for (const ConnStruct& conn : mConnVec)
        if (conn.mName == name)
            return &conn;
    return nullptr;
}

bool Communicator::registerConnection(const std::string& name, unsigned int portNo, unsigned int type,
                                      bool connected, Com::PortBase::PortProtocol protocol,
                                      const std::string& server, const unsigned int& shmKey,
                                      const unsigned int& shmSize, Framework::ShdMem* shmPtr,
                                      const unsigned int& shmReleaseMask, bool canSend, bool canReceive)
{
    // Names are unique, and a record under a taken name stays as it is. The retry of a TCP client
    // relies on this: it registers again under the same name without losing the stored protocol.
    if (findConnection(name))
        return false;
    ConnStruct conn;
    conn.mPortNo = portNo;
    conn.mProtocol = protocol;
    conn.mType = type;
    conn.mServer = server;
    conn.mName = name;
    conn.mConnected = connected;
    conn.mShmKey = shmKey;
    conn.mShmSize = shmSize;
    conn.mShmCurrentBuffer = 0;
    conn.mShmReleaseMask = shmReleaseMask;
    // The record only refers to the segment. One opened by createConnectionShm() is owned by its
    // entry in mShmWriters; one passed in from outside must outlive the record.
    conn.mpShm = shmPtr;
    conn.mCanSend = canSend;
    conn.mCanReceive = canReceive;
    mConnVec.push_back(conn);
    std::fprintf(stderr, "Communicator::registerConnection: registered connection <%s>\n", name.c_str());
    return true;
}

// Removes the record only. Ports are closed by terminateConnection(), and the writer of a segment
// stays in mShmWriters.
bool Communicator::removeConnection(const std::string& name)
{
    // Returning straight after erase() matters because the iterator is no longer valid then; one
    // match is enough since names are unique.
    for (auto it = mConnVec.begin(); it != mConnVec.end(); ++it) {
        if (it->mName == name) {
            mConnVec.erase(it);
            return true;
        }
    }
    return false;
}

void Communicator::terminateConnection(const std::string& name)
{
    mError->print(Util::ErrorBase::NOTICE,
                  "Framework::Communicator::terminateConnection: terminating connections of <%s>",
                  name.c_str());
    mComHandler->deletePorts(name);
    removeConnection(name);
}

// Sets the protocol in the handler for the existing ports and in the record for later ones:
// checkConnections() applies the record's value again after a reconnect.
void Communicator::setProtocol(const std::string& name, const Com::PortBase::PortProtocol& protocol)
{
    mComHandler->setProtocol(name, protocol);
    if (ConnStruct* conn = findConnection(name))
        conn->mProtocol = protocol;
}

// ---- creating connections ----

bool Communicator::createConnectionTCPServer(const std::string& name, unsigned int no)
{
    const int portNo = static_cast<int>(no);
    if (mComHandler->portExists(name, portNo))
        return false;
    if (!mComHandler->createMultiServerPort(name, portNo, false, false, false, 5)) {
        mError->print(Util::ErrorBase::WARN,
                      "Communicator::createConnectionTCPServer: could not open TCP server <%s> on port %u",
                      name.c_str(), no);
        return false;
    }
    mComHandler->setProtocol(name, Com::PortBase::protoRaw);
    // Registered by the server port itself: the clones of its clients are matched
    // through their parent, so that what a client sends reaches the controller.
    registerPortCallback(mComHandler->getReceivePort(name, false, false), true);
    registerConnection(name, no, connTCPServer, true, Com::PortBase::protoRaw, "127.0.0.1", 0, 0, nullptr, 0,
                       false, false);
    return true;
}

bool Communicator::createConnectionTCPClient(const std::string& name, unsigned int no,
                                             const std::string& server)
{
    // A failed connect is not an error here: the record is made with mConnected false and the
    // result is true, so that checkConnections() keeps trying. False means only that the port
    // exists already. The caller has to register the port callback, unlike with the receiving
    // types below.
    const int portNo = static_cast<int>(no);
    if (mComHandler->portExists(name, portNo))
        return false;
    if (mComHandler->createClientPort(name, server, portNo, false, false))
        mComHandler->setProtocol(name, Com::PortBase::protoRaw);
    registerConnection(name, no, connTCPClient, false, Com::PortBase::protoRaw, server, 0, 0, nullptr, 0,
                       false, false);
    return true;
}

bool Communicator::createConnectionUDPSend(const std::string& name, unsigned int no,
                                           const std::string& targetAddress)
{
    const int portNo = static_cast<int>(no);
    if (mComHandler->portExists(name, portNo))
        return false;
    bool made;
    // An empty target asks for a broadcast on mInterface; any other text goes to the handler as
    // the destination.
    if (targetAddress.empty()) {
        const unsigned long bcast = Com::PortUDP::getBcastAddrOnIface(mInterface.c_str());
        if (bcast == 0) {
            // The handler would take address 0 for the local host: a broadcast asked
            // for on an interface without one must not quietly go elsewhere.
            mError->print(Util::ErrorBase::WARN,
                          "Communicator::createConnectionUDPSend: interface <%s> has no broadcast address, "
                          "no connection <%s>",
                          mInterface.c_str(), name.c_str());
            return false;
        }
        made = mComHandler->initUDPSendPort(name, bcast, portNo);
    } else {
        made = mComHandler->initUDPSendPort(name, targetAddress, portNo);
    }
    if (!made)
        return false;
    mComHandler->setProtocol(name, Com::PortBase::protoRaw);
    registerConnection(name, no, connUDP, true, Com::PortBase::protoRaw, "127.0.0.1", 0, 0, nullptr, 0, false,
                       false);
    return true;
}

// Listens on mInterface. The callback is registered last, when the port exists, and is what brings
// received packages to this communicator.
bool Communicator::createConnectionUDPReceive(const std::string& name, unsigned int no)
{
    const int portNo = static_cast<int>(no);
    if (mComHandler->portExists(name, portNo))
        return false;
    if (!mComHandler->initUDPRcvPort(name, mInterface, portNo))
        return false;
    mComHandler->setProtocol(name, Com::PortBase::protoRaw);
    registerConnection(name, no, connUDP, true, Com::PortBase::protoRaw, "127.0.0.1", 0, 0, nullptr, 0, false,
                       false);
    registerPortCallback(portNo);
    return true;
}

bool Communicator::createConnectionLoopbackSend(const std::string& name, unsigned int no)
{
    const int portNo = static_cast<int>(no);
    if (mComHandler->portExists(name, portNo))
        return false;
    if (!mComHandler->initUDPSendPort(name, std::string("lo"), portNo))
        return false;
    mComHandler->setProtocol(name, Com::PortBase::protoRaw);
    registerConnection(name, no, connLoopback, true, Com::PortBase::protoRaw, "127.0.0.1", 0, 0, nullptr, 0,
                       false, false);
    return true;
}

// Uses the interface given here rather than mInterface, as does the receiving counterpart; loop
// and ttl go to the handler unchanged.
bool Communicator::createConnectionMulticastSend(const std::string& name, unsigned int no,
                                                 const std::string& targetAddress, std::string interface,
                                                 bool loop, int ttl)
{
    const int portNo = static_cast<int>(no);
    if (mComHandler->portExists(name, portNo))
        return false;
    if (!mComHandler->createMcastSender(name, interface, targetAddress, portNo, loop, ttl))
        return false;
    mComHandler->setProtocol(name, Com::PortBase::protoRaw);
    registerConnection(name, no, connMulticastSend, true, Com::PortBase::protoRaw, "127.0.0.1", 0, 0, nullptr,
                       0, false, false);
    return true;
}

bool Communicator::createConnectionMulticastReceive(const std::string& name, unsigned int no,
                                                    const std::string& targetAddress, std::string interface)
{
    const int portNo = static_cast<int>(no);
    if (mComHandler->portExists(name, portNo))
        return false;
    if (!mComHandler->createMcastReceiver(name, interface, targetAddress, portNo, false))
        return false;
    mComHandler->setProtocol(name, Com::PortBase::protoMagic);
    registerConnection(name, no, connMulticastReceive, true, Com::PortBase::protoRaw, "127.0.0.1", 0, 0,
                       nullptr, 0, false, false);
    registerPortCallback(portNo);
    return true;
}

bool Communicator::createConnectionShm(const std::string& name, const unsigned int& shmKey,
                                       const unsigned int& shmSize, const bool& shmDoubleBuffer,
                                       const unsigned int& shmReleaseMask, bool canSend, bool canReceive)
{
    if (shmKey == 0 || shmSize == 0)
        return false;

    auto writer = std::make_unique<ShmSegment>();
    writer->owned = std::make_unique<ShdMem>(shmKey, shmSize, true);
    // An object that mapped nothing detaches and removes nothing when it goes.
    if (!writer->owned->getStart()) {
        mError->print(
            Util::ErrorBase::WARN,
            "Communicator::createConnectionShm: could not open or attach to SHM <%s>, key = %d, size = %d",
            name.c_str(), static_cast<int>(shmKey), static_cast<int>(shmSize));
        return false;
    }
    writer->shm = writer->owned.get();

    // An existing segment keeps its size: the layout covers exactly what is mapped.
    const unsigned long realSize = writer->shm->getSize();
    const uint32_t recordSize = realSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(realSize);
    mError->print(Util::ErrorBase::NOTICE,
                  "Communicator::createConnectionShm: opened or attached to SHM <%s>, key = %d, size = %d",
                  name.c_str(), static_cast<int>(shmKey), static_cast<int>(recordSize));

    writer->rdb.shmConfigure(writer->shm->getStart(), shmDoubleBuffer ? 2 : 1, realSize);
    mError->print(
        Util::ErrorBase::NOTICE,
        "Communicator::createConnectionShm: configured SHM <%s>, key = %d, size = %d, releaseMask = 0x%x",
        name.c_str(), static_cast<int>(shmKey), static_cast<int>(recordSize), shmReleaseMask);

    ShdMem* shm = writer->shm;
    mShmSegments.push_back(std::move(writer));
    registerConnection(name, 0, connShm, true, Com::PortBase::protoRDB, "0", shmKey, recordSize, shm,
                       shmReleaseMask, canSend, canReceive);
    return true;
}

// Chooses the method for the type, then completes what it leaves open: the callback of a TCP
// client and the requested protocol in place of the default one. Multicast types have no case, so
// those connections are made through their own methods.
bool Communicator::createConnection(const std::string& name, unsigned int portNo, unsigned int type,
                                    Com::PortBase::PortProtocol protocol, const std::string& server,
                                    const unsigned int& shmKey, const unsigned int& shmSize,
                                    const bool& shmDoubleBuffer, const unsigned int& shmReleaseMask,
                                    bool canSend, bool canReceive)
{
    bool made;
    switch (type) {
    case connTCPServer:
        made = createConnectionTCPServer(name, portNo);
        break;
    case connTCPClient:
        made = createConnectionTCPClient(name, portNo, server);
        break;
    case connLoopback:
        made = createConnectionLoopbackSend(name, portNo);
        break;
    case connShm:
        made =
            createConnectionShm(name, shmKey, shmSize, shmDoubleBuffer, shmReleaseMask, canSend, canReceive);
        break;
    case connUDPReceive:
        made = createConnectionUDPReceive(name, portNo);
        break;
    // For a UDP sender, server is the target address, and an empty one means broadcast.
    default:
        made = createConnectionUDPSend(name, portNo, server);
        break;
    }
    if (!made)
        return false;
    // Needed only for this type: createConnectionTCPClient() leaves the callback to its caller,
    // here and in checkConnections().
    if (type == connTCPClient)
        registerPortCallback(static_cast<int>(portNo));
    setProtocol(name, protocol);
    return true;
}

// ---- checking connections ----

bool Communicator::checkConnection(const std::string& portName, bool& connected, bool showMsg,
                                   const Com::PortBase::PortProtocol& protocol)
{
    // Returns true only when the port has changed from not connected to connected since the last
    // check; connected carries that state in and out. The protocol is applied at this moment,
    // because it belongs to the port that has just come up.
    if (!mComHandler->portIsConnected(portName)) {
        // Without showMsg, a port that stays unconnected is silent, but the loss of a connection
        // is still reported once.
        if (!connected && !showMsg)
            return false;
        mError->print(Util::ErrorBase::NOTICE, "waiting for <%s>....", portName.c_str());
        connected = false;
        return false;
    }
    if (connected)
        return false;
    connected = true;
    mComHandler->setProtocol(portName, protocol);
    mError->print(Util::ErrorBase::NOTICE, "<%s> connected", portName.c_str());
    return true;
}

void Communicator::checkConnections()
{
    // With the default frequency of 100, calls 1 to 99 return here and call 100 does the check and
    // starts the count again.
    if (++mCheckCount % mCheckFreq != 0)
        return;
    mCheckCount = 0;

    // By index: a record is never added or removed here, but the vector may be
    // touched by the calls below (a record under a taken name is refused).
    for (size_t i = 0; i < mConnVec.size(); ++i) {
        if (mConnVec[i].mType != connTCPClient)
            continue;
        // Copies, not references into the record: the calls below take them by reference, and a
        // change to the vector could leave such references dangling.
        const std::string name = mConnVec[i].mName;
        const unsigned int portNo = mConnVec[i].mPortNo;
        const std::string server = mConnVec[i].mServer;
        const Com::PortBase::PortProtocol protocol = mConnVec[i].mProtocol;
        bool connected = mConnVec[i].mConnected;
        const bool newlyConnected = checkConnection(name, connected, true, protocol);
        mConnVec[i].mConnected = connected;
        if (newlyConnected)
            continue;
        // While the handler still has a port of this name and number, this returns false, so
        // neither a second port nor a second callback is made.
        if (createConnectionTCPClient(name, portNo, server))
            registerPortCallback(static_cast<int>(portNo));
        // A newly created client port has the raw protocol, so the recorded one is set again.
        setProtocol(name, protocol);
    }
}

// ---- sending ----

bool Communicator::sendViaConnection(const std::string& name, void* data, unsigned int size,
                                     const double& delay)
{
    if (!data)
        return false;

    // A delayed message is copied, so the caller may reuse its buffer at once. At simulation time
    // 10.0 a delay of 0.5 gives the target 10.5, and the first update() with at least that time
    // sends it. True here means queued; whether the connection exists is only found out when it is
    // sent.
    if (delay > 0.0) {
        MsgBufferEntry_t entry;
        entry.mConnName = name;
        entry.mTgtSimTime = mSimTime + delay;
        // malloc(0) may return null, which would look like a lack of memory; hence at least one
        // byte.
        entry.mData = static_cast<unsigned char*>(std::malloc(size ? size : 1));
        if (!entry.mData) {
            mError->print(
                Util::ErrorBase::WARN,
                "Communicator::sendViaConnection: no memory for a delayed message of %u bytes to <%s>", size,
                name.c_str());
            return false;
        }
        std::memcpy(entry.mData, data, size);
        entry.mSize = size;
        mMsgBufferOut.push_back(entry);
        return true;
    }

    // Only a segment opened for sending is written directly. Other names, including ones without a
    // record, go to the handler, which finds its ports by name; a result of 1 counts as success.
    ConnStruct* conn = findConnection(name);
    if (!conn || conn->mType != connShm || !conn->mpShm || !conn->mCanSend)
        return mComHandler->sendRaw(name, data, size) == 1;
    return sendToShm(*conn, data, size);
}

Communicator::ShmSegment* Communicator::segmentFor(Framework::ShdMem* shm)
{
    for (auto& writer : mShmSegments)
        if (writer->shm == shm)
            return writer.get();
    // A segment the host registered itself: it keeps its layout; the writer only
    // learns where it lies.
    if (!shm->getStart())
        return nullptr;
    auto writer = std::make_unique<ShmSegment>();
    writer->shm = shm;
    if (!writer->rdb.shmSetAddress(shm->getStart(), shm->getSize()))
        return nullptr;
    mShmSegments.push_back(std::move(writer));
    return mShmSegments.back().get();
}

bool Communicator::sendToShm(ConnStruct& conn, void* data, unsigned int size)
{
    // The caller's header gives the message's length; it must lie within the bytes
    // given, so that the copy never reads past the caller's buffer.
    RDB_MSG_HDR_t hdr;
    uint64_t length = 0;
    if (size >= sizeof(RDB_MSG_HDR_t)) {
        std::memcpy(&hdr, data, sizeof(hdr));
        length = uint64_t(hdr.headerSize) + hdr.dataSize;
    }
    if (length < sizeof(RDB_MSG_HDR_t) || length > size) {
        mError->print(
            Util::ErrorBase::WARN,
            "Communicator::sendViaConnection: <%s>: message length <%llu> does not lie between %u and "
            "the %u bytes given",
            conn.mName.c_str(), static_cast<unsigned long long>(length),
            static_cast<unsigned int>(sizeof(RDB_MSG_HDR_t)), size);
        return false;
    }

    ShmSegment* writer = segmentFor(conn.mpShm);
    if (!writer) {
        mError->print(Util::ErrorBase::WARN, "Communicator::sendViaConnection: <%s>: segment is not mapped",
                      conn.mName.c_str());
        return false;
    }

    // The writer reads the header in place: give it an aligned copy when the
    // caller's bytes are not aligned for it.
    RDB_MSG_t* msg = static_cast<RDB_MSG_t*>(data);
    std::vector<uint32_t> aligned;
    if (reinterpret_cast<uintptr_t>(data) % alignof(RDB_MSG_t) != 0) {
        aligned.resize((length + sizeof(uint32_t) - 1) / sizeof(uint32_t));
        std::memcpy(aligned.data(), data, length);
        msg = reinterpret_cast<RDB_MSG_t*>(aligned.data());
    }

    int lastBuffer = static_cast<int>(conn.mShmCurrentBuffer);
    const bool written = writer->rdb.shmWriteMsg(msg, conn.mShmReleaseMask, lastBuffer, mShmTimeout);
    if (lastBuffer >= 0)
        conn.mShmCurrentBuffer = static_cast<uint32_t>(lastBuffer);
    if (!written) {
        const RDBHandler::ShmResult result = writer->rdb.shmLastResult();
        mError->print(
            Util::ErrorBase::WARN,
            "Communicator::sendViaConnection: <%s>: message of %llu bytes not written to SHM (key = %d): %s",
            conn.mName.c_str(), static_cast<unsigned long long>(length), static_cast<int>(conn.mShmKey),
            RDBHandler::shmResultName(result));
        return false;
    }
    return true;
}

Communicator::ShmSegment* Communicator::shmSegmentOf(const std::string& name, ConnStruct*& conn)
{
    conn = findConnection(name);
    if (!conn || conn->mType != connShm || !conn->mpShm || !conn->mCanSend) {
        mError->print(Util::ErrorBase::WARN,
                      "Communicator::sendComposed: <%s> is no shared-memory connection that may send",
                      name.c_str());
        return nullptr;
    }
    ShmSegment* segment = segmentFor(conn->mpShm);
    if (!segment)
        mError->print(Util::ErrorBase::WARN, "Communicator::sendComposed: <%s>: segment is not mapped",
                      name.c_str());
    return segment;
}

bool Communicator::sendComposed(const std::string& name, const std::function<bool(RDBShmLoan& loan)>& compose)
{
    ConnStruct* conn = nullptr;
    ShmSegment* segment = shmSegmentOf(name, conn);
    if (!segment)
        return false;
    int lastBuffer = static_cast<int>(conn->mShmCurrentBuffer);
    RDBShmLoan loan = segment->rdb.shmLoan(lastBuffer, mShmTimeout);
    if (!loan.valid()) {
        mError->print(
            Util::ErrorBase::WARN, "Communicator::sendComposed: <%s>: no buffer lent from SHM (key = %d): %s",
            name.c_str(), static_cast<int>(conn->mShmKey), RDBHandler::shmResultName(loan.result()));
        return false;
    }
    if (!compose(loan))
        return false; // the loan gives the buffer back
    if (!loan.commit(conn->mShmReleaseMask)) {
        mError->print(Util::ErrorBase::WARN, "Communicator::sendComposed: <%s>: nothing composed: %s",
                      name.c_str(), RDBHandler::shmResultName(loan.result()));
        return false;
    }
    conn->mShmCurrentBuffer = static_cast<uint32_t>(lastBuffer);
    return true;
}

void Communicator::checkDelayedMessages()
{
    // The due messages leave the queue first, in order: a send that queues a message
    // again (an override of sendViaConnection) then only appends to the queue.
    std::vector<MsgBufferEntry_t> due;
    for (auto it = mMsgBufferOut.begin(); it != mMsgBufferOut.end();) {
        if (it->mTgtSimTime <= mSimTime) {
            // This copies the entry with its pointer, so ownership of the bytes passes to due, and
            // erasing the queue entry frees nothing.
            due.push_back(*it);
            it = mMsgBufferOut.erase(it);
        } else {
            ++it;
        }
    }
    for (MsgBufferEntry_t& entry : due) {
        // A delay of 0 takes the direct path instead of queueing again. The bytes are freed
        // whatever the result, so a message that could not be sent is not tried a second time.
        sendViaConnection(entry.mConnName, entry.mData, entry.mSize, 0.0);
        std::free(entry.mData);
        entry.mData = nullptr;
    }
}

} // namespace Framework
