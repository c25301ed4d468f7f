/*
 * Listens on one TCP port and spreads the accepted connections over port objects that each serve a
 * single client. After open, checkForClient accepts one waiting client per call: the server serves
 * it through its own mDescriptor if it is the only one, otherwise mMustClone asks the caller to
 * fetch a child from getClone. The server keeps the client list, with a send buffer per client,
 * for itself and its clones, so a clone reaches its buffer and reports its end through mParent.
 * Writing, flushing and disconnecting all go through that list, and an entry has to leave it
 * before its descriptor number can be reused.
 */
#include "PortTCPServer.hh"

#include "ComHandler.hh"

#include "Error.hh"
#include "SocketUtil.hh"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace Com {

namespace {

/// Server ports whose accept fails for want of descriptors or memory, reported
/// once for the burst: until a client is accepted again or none is waiting.
std::set<const PortTCPServer*>& failingAccepts()
{
    static std::set<const PortTCPServer*> ports;
    return ports;
}

void endAcceptFailure(const PortTCPServer* port)
{
    if (!failingAccepts().empty())
        failingAccepts().erase(port);
}

} // namespace

namespace {
// The codes are negative so that they can never equal a real descriptor in the desc argument of a
// write: -1 selects each client, -2 those still marked new, -3 the head of the list.
constexpr int kCodeAll = -1;
constexpr int kCodeNew = -2;
constexpr int kCodeFirst = -3;
} // namespace

PortTCPServer::PortTCPServer(unsigned long address, int port, bool blockSend, bool blockRcv,
                             unsigned int maxClients)
    : mNoConnections(0), mMaxConnections(maxClients), mTimeout(0), mParent(nullptr), mTmpDescriptor(0),
      mClientListChanged(false)
{
    setAddress(address);
    init(port, blockSend, blockRcv);
}

PortTCPServer::PortTCPServer(std::string address, int port, bool blockSend, bool blockRcv,
                             unsigned int maxClients)
    : mNoConnections(0), mMaxConnections(maxClients), mTimeout(0), mParent(nullptr), mTmpDescriptor(0),
      mClientListChanged(false)
{
    // The result is kept until init has set the facility on mError, so the warning is printed
    // under the right name.
    bool valid = setAddress(address);
    init(port, blockSend, blockRcv);
    if (!valid)
        reportInvalidAddress(address);
}

// Builds a child for one connection, hence the count of 1. Registering in the parent's mClones
// lets cloneServing find it and lets the parent's destructor cut the link; getClone then completes
// it with init, setClone and a descriptor.
PortTCPServer::PortTCPServer(PortTCPServer* rhs)
    : mNoConnections(1), mMaxConnections(1), mTimeout(0), mParent(rhs), mTmpDescriptor(0),
      mClientListChanged(false)
{
    mError->setFacility("PortTCPServer");
    mType = tcpServer;
    if (rhs) {
        mAddress = rhs->mAddress;
        mAddressValid = rhs->mAddressValid;
        mId = rhs->getId();
        mConnected = rhs->mConnected;
        mType = rhs->mType;
        mProtocol = rhs->mProtocol;
        mAlwaysSend = rhs->mAlwaysSend;
        mMaxConnections = rhs->mMaxConnections;
        rhs->mClones.push_back(this);
    }
}

PortTCPServer::~PortTCPServer()
{
    // The set is keyed by address, so a stale entry would silence the first report of a later port
    // created at the same address.
    endAcceptFailure(this);
    // The connection served by this port itself (a clone: its client, taken out
    // of the parent's list; the clone then detaches).
    close();
    detachFromParent();
    // Connections accepted but not yet given to a clone go with the port.
    for (ClientStruct_t* client : mClients) {
        // A descriptor that a clone serves stays open here, because the clone closes it itself.
        if (!cloneServing(client->mDescriptor))
            SocketUtil::closeFd(client->mDescriptor);
    }
    clearClients();
    // Clones may outlive the server. With a null mParent their later close or disconnect skips the
    // client list, which no longer exists.
    for (PortTCPServer* clone : mClones)
        clone->mParent = nullptr;
    mClones.clear();
    if (mListenFd >= 0)
        ::close(mListenFd);
    mListenFd = -1;
}

void PortTCPServer::reportInvalidAddress(const std::string& address)
{
    mError->print(Util::ErrorBase::WARN, "PortTCPServer::PortTCPServer: not a dotted IPv4 address <%s>",
                  address.c_str());
}

bool PortTCPServer::init(int port, bool blockSend, bool blockRcv)
{
    mError->setFacility("PortTCPServer");
    mTimeout = 1;
    mBlockSend = blockSend;
    mBlockRcv = blockRcv;
    mId = port;
    mType = tcpServer;
    return true;
}

bool PortTCPServer::open()
{
    return open(0);
}

bool PortTCPServer::open(int timeout)
{
    mDescriptor = -1;
    if (!mAddressValid) {
        mError->print(Util::ErrorBase::FATAL, "open: no valid address for port #%d", mId);
        return false;
    }
    if (mIsClone)
        return false;
    // Re-opening replaces the listening socket instead of leaking it.
    if (mListenFd >= 0) {
        // The number leaves the watch set at once because mTheState is rebuilt only when open
        // succeeds; after a failure further down, the set would still hold a closed descriptor.
        unwatch(mListenFd);
        ::close(mListenFd);
        mListenFd = -1;
    }
    int sd = socket(AF_INET, SOCK_STREAM, 0);
    if (sd < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not open send socket");
        return false;
    }
    // Each early return below leaves sd to the guard; release passes it to mListenFd once bind and
    // listen have succeeded.
    SocketUtil::FdGuard guard(sd);
    // Lets bind succeed while connections of an earlier server on this port are still in
    // TIME_WAIT.
    if (!SocketUtil::setIntOption(sd, SOL_SOCKET, SO_REUSEADDR, 1)) {
        mError->print(Util::ErrorBase::FATAL, "open: could not set socket to reuse of address");
        return false;
    }
    struct sockaddr_in local;
    std::memset(&local, 0, sizeof(local));
    local.sin_family = AF_INET;
    // There is no htonl here, so mAddress must already be in network byte order, unlike the port
    // number.
    local.sin_addr.s_addr = static_cast<in_addr_t>(mAddress);
    local.sin_port = htons(static_cast<uint16_t>(mId));
    if (bind(sd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: could not bind socket");
        return false;
    }
    // The backlog follows the client limit up to 1024: a limit of 8 gives 8, a limit of 5000 gives
    // 1024.
    int backlog = mMaxConnections > 1024 ? 1024 : static_cast<int>(mMaxConnections);
    if (listen(sd, backlog) < 0) {
        mError->print(Util::ErrorBase::FATAL, "open: failure in listen");
        return false;
    }
    // Port 0 lets the kernel choose a free port. Storing the chosen number makes clones and
    // messages show the real port, and a later re-open binds the same one.
    if (mId == 0) {
        socklen_t len = sizeof(local);
        if (getsockname(sd, reinterpret_cast<struct sockaddr*>(&local), &len) == 0)
            mId = ntohs(local.sin_port);
    }
    mListenFd = guard.release();
    mMaxFd = mListenFd;
    mTheState.clear();
    mTheState.push_back(mListenFd);
    mTimeout = timeout < 0 ? 0u : static_cast<unsigned int>(timeout);
    SocketUtil::setIntOption(mListenFd, IPPROTO_TCP, TCP_NODELAY, 1);
    mConnected = false;
    mError->print(Util::ErrorBase::DBG,
                  "open: client connect to port %d. Number of clients = %d of %d, mTmpDescriptor = %d", mId,
                  static_cast<int>(mNoConnections), static_cast<int>(mMaxConnections),
                  static_cast<int>(mTmpDescriptor));
    return true;
}

bool PortTCPServer::close()
{
    if (mTmpDescriptor != 0) {
        ::close(static_cast<int>(mTmpDescriptor));
        mTmpDescriptor = 0;
    }
    // A closed connection never stays in a client list, where its descriptor
    // number could later name another connection.
    if (mDescriptor >= 0) {
        if (!mIsClone)
            disconnectChild(mDescriptor, true);
        else if (mParent)
            mParent->disconnectChild(mDescriptor, true);
    }
    // Comes after the list removal above, which a clone can only reach while mParent is set.
    detachFromParent();
    return PortBase::close();
}

void PortTCPServer::detachFromParent()
{
    if (!mParent)
        return;
    std::vector<PortTCPServer*>& siblings = mParent->mClones;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    mParent = nullptr;
}

bool PortTCPServer::checkForClient()
{
    // A full server does not accept, so further clients wait in the listen backlog until a place
    // is free.
    if (mIsClone || mNoConnections >= mMaxConnections || mListenFd < 0)
        return false;

    int ready = SocketUtil::waitSetReadable(mTheState, static_cast<int>(mTimeout), mListenFd);
    if (ready < 0) {
        if (errno != EINTR)
            perror("PortTCPServer::checkForClient: select failed\n");
        return false;
    }
    // With nobody waiting, the result is the present connection state. True therefore does not
    // prove that a client has just arrived; mNewPartner is what marks that.
    if (ready == 0) {
        endAcceptFailure(this);
        return mConnected;
    }
    // The waiting client can vanish between the readiness check and accept, and a blocking accept
    // would then hang until another one came.
    if (!SocketUtil::setNonBlocking(mListenFd, true))
        return false;

    struct sockaddr_in peer;
    std::memset(&peer, 0, sizeof(peer));
    socklen_t len = sizeof(peer);
    int fd = accept(mListenFd, reinterpret_cast<struct sockaddr*>(&peer), &len);
    if (fd < 0) {
        // Saved first, because the set insertion and the printing below may change errno.
        const int err = errno;
        // Without a free descriptor the client waits in the backlog and every
        // update fails again: one report for the burst.
        if ((err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) &&
            failingAccepts().insert(this).second)
            mError->print(
                Util::ErrorBase::WARN,
                "PortTCPServer::checkForClient: could not accept a client on port %d: %s. Reported once "
                "until a client is accepted again.",
                mId, strerror(err));
        return false;
    }
    endAcceptFailure(this);
    // A client that vanishes without closing (its host cut off) would otherwise hold
    // its place among the clients for ever, and a full server accepts nobody.
    SocketUtil::enableKeepAlive(fd);

    const unsigned char* octets = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
    mError->print(
        Util::ErrorBase::NOTICE,
        "PortTCPServer::checkForClient: client connected on port %d, desc %d from address (%d.%d.%d.%d)", mId,
        fd, octets[0], octets[1], octets[2], octets[3]);

    mNewPartner = true;
    mTheState.push_back(fd);
    if (fd > mMaxFd)
        mMaxFd = fd;
    ++mNoConnections;
    // Example: client 7 arrives first and is served by this port; client 8 makes the count 2 and
    // needs a clone. If 7 then leaves and 9 arrives, the count is again 2, so 9 also goes to a
    // clone and mDescriptor stays -1.
    if (mNoConnections == 1)
        mDescriptor = fd;
    mConnected = true;

    ClientStruct_t* client = new ClientStruct_t;
    client->mDescriptor = fd;
    client->mSendBuffer = new Package();
    client->mSendBuffer->setMaxSize(mSendBuffer.getMaxSize());
    client->mNew = true;
    mClients.push_back(client);
    mClientListChanged = true;
    if (mNoConnections > 1)
        mMustClone = true;
    return mConnected;
}

PortBase* PortTCPServer::getClone()
{
    mMustClone = false;
    if (mClients.empty())
        return nullptr;

    // The oldest client that nobody serves yet, so that no accepted client is
    // left unread when several arrived between two calls.
    std::vector<int> waiting;
    // New clients are appended and removals keep the order, so the front of waiting is the one
    // accepted earliest.
    for (const ClientStruct_t* client : mClients) {
        if (client->mDescriptor != mDescriptor && !cloneServing(client->mDescriptor))
            waiting.push_back(client->mDescriptor);
    }
    if (waiting.empty())
        return nullptr;

    // The server only records this pointer in mClones and does not delete it in its destructor;
    // the object belongs to the caller.
    PortTCPServer* clone = new PortTCPServer(this);
    clone->init(mId, mBlockSend, mBlockRcv);
    clone->setClone();
    clone->mDescriptor = waiting.front();
    // Keeps the request alive for the rest: with 8 and 9 waiting, this call serves 8 and the next
    // one serves 9 and leaves the flag cleared.
    if (waiting.size() > 1)
        mMustClone = true;
    mError->print(Util::ErrorBase::DBG, "PortTCPServer::getClone: cloning server port %d", mId);
    return clone;
}

void PortTCPServer::setClone()
{
    mIsClone = true;
}

// The returned buffer is deleted when disconnectChild removes the client, so the pointer must not
// be kept across a disconnect. Without a parent entry the port's own buffer is used.
Package* PortTCPServer::streamSendBuffer()
{
    // A clone writes through its client's buffer in the parent, the one the
    // parent's own writes to that client use.
    if (mIsClone && mParent && mDescriptor >= 0) {
        ClientStruct_t* client = mParent->findClient(mDescriptor);
        if (client)
            return client->mSendBuffer;
    }
    return &mSendBuffer;
}

bool PortTCPServer::write(void* msg, size_t size, short desc)
{
    // While a reconnect is due the message is not sent, even if open succeeds; the flag stays set
    // until it does.
    if (mReconnect) {
        mReconnect = !open();
        return false;
    }
    // A clone never fills its own mClients, so its writes take this path.
    if (mClients.empty())
        return PortTCP::write(msg, size, desc);
    return writeClients(msg, size, desc);
}

// Returns true as soon as one selected client took the bytes: with clients 7 and 8 and a failure
// on 8, the result is still true. Failed descriptors are collected first, because dropping a
// client inside the loop would shift the indexes.
bool PortTCPServer::writeClients(void* msg, size_t size, int desc)
{
    bool anySent = false;
    std::vector<int> failed;
    for (size_t i = 0; i < mClients.size(); ++i) {
        ClientStruct_t* client = mClients[i];
        bool selected = desc == kCodeAll || desc == kCodeFirst || (desc == kCodeNew && client->mNew) ||
                        (desc >= 0 && client->mDescriptor == desc);
        if (selected) {
            if (writeIntern(msg, size, client->mDescriptor, client->mSendBuffer))
                anySent = true;
            else
                failed.push_back(client->mDescriptor);
            // Only a write to the new clients clears the mark, and does so even if it fails; a
            // write to all leaves them new.
            if (desc == kCodeNew)
                client->mNew = false;
        }
        if (desc == kCodeFirst)
            break;
    }
    if (anySent) {
        // Some clients took the bytes: the handler drops the ports that serve the
        // others, and its next update removes them.
        if (ComHandler::sInstance) {
            for (int fd : failed)
                ComHandler::sInstance->deleteClone(this, fd);
        }
        return true;
    }
    // Nobody took the bytes: the clients whose write failed are lost.
    for (int fd : failed)
        dropLostClient(fd);
    return false;
}

void PortTCPServer::dropLostClient(int fd)
{
    if (!findClient(fd))
        return;
    mError->print(Util::ErrorBase::WARN, "PortTCPServer::write: client <%d> on port #%d no longer available.",
                  fd, mId);
    // The object that serves the connection has to end it, so that its own mDescriptor is reset
    // too. A client nobody serves yet is closed directly below.
    if (fd == mDescriptor) {
        disconnect();
        return;
    }
    PortTCPServer* clone = cloneServing(fd);
    if (clone) {
        clone->disconnect();
        return;
    }
    disconnectChild(fd, true);
    ::close(fd);
    mRemovedDescriptor = fd;
    if (mNoConnections == 0)
        mConnected = false;
}

void PortTCPServer::flush()
{
    if (mClients.empty()) {
        PortTCP::flush();
        return;
    }
    // Descriptors are copied because writeClients can erase entries and would invalidate an
    // iteration over mClients.
    std::vector<int> pending;
    for (const ClientStruct_t* client : mClients) {
        if (client->mSendBuffer->getSize() > 0)
            pending.push_back(client->mDescriptor);
    }
    for (int fd : pending) {
        ClientStruct_t* client = findClient(fd); // an earlier flush may have dropped it
        if (client && client->mSendBuffer->getSize() > 0)
            writeClients(client->mSendBuffer->getData(), client->mSendBuffer->getSize(), fd);
    }
}

void PortTCPServer::disconnect()
{
    mError->print(Util::ErrorBase::NOTICE, "PortTCPServer::disconnect: disconnecting %s %d.",
                  mIsClone ? "child socket" : "parent socket", mDescriptor);
    // Recorded before mDescriptor becomes -1, so the lost number can still be asked for.
    mRemovedDescriptor = mDescriptor;
    if (mIsClone) {
        if (mParent) {
            mParent->disconnectChild(mDescriptor, true);
            if (mDescriptor >= 0 && mParent->mDescriptor == mDescriptor)
                mError->print(Util::ErrorBase::FATAL,
                              "PortTCPServer::disconnect: <%d>: parent %p has same descriptor.", mDescriptor,
                              static_cast<void*>(mParent));
        }
        if (mNoConnections > 0)
            --mNoConnections;
    } else {
        // Clearing the watch set is left to unwatch below. With clones still active the count
        // stays above zero, so the server remains connected.
        disconnectChild(mDescriptor, false);
    }
    if (mNoConnections == 0)
        mConnected = false;
    dropStreamBuffers();
    if (mDescriptor >= 0) {
        ::close(mDescriptor);
        unwatch(mDescriptor);
        mDescriptor = -1;
    }
}

// Removes the entry and its buffer but does not close fd, which is the caller's task. An unknown
// fd changes nothing, so a repeated call cannot lower the count twice.
void PortTCPServer::disconnectChild(int fd, bool clear)
{
    auto it = std::find_if(mClients.begin(), mClients.end(),
                           [fd](const ClientStruct_t* client) { return client->mDescriptor == fd; });
    if (it == mClients.end())
        return;
    if (mNoConnections > 0)
        --mNoConnections;
    if (mNoConnections == 0)
        mConnected = false; // the last client of the port and its clones is gone
    mClientListChanged = true;
    delete (*it)->mSendBuffer;
    delete *it;
    mClients.erase(it);
    if (clear)
        unwatch(fd);
}

void PortTCPServer::unwatch(int fd)
{
    mTheState.erase(std::remove(mTheState.begin(), mTheState.end(), fd), mTheState.end());
    // The maximum is searched again because the removed descriptor may have been the highest: 4,
    // 7, 9 without 9 gives 7, and an empty set gives -1.
    mMaxFd = mTheState.empty() ? -1 : *std::max_element(mTheState.begin(), mTheState.end());
}

// Frees the entries only; descriptors and mNoConnections are left as they are, so sockets must be
// dealt with beforehand.
void PortTCPServer::clearClients()
{
    for (ClientStruct_t* client : mClients) {
        delete client->mSendBuffer;
        delete client;
    }
    mClients.clear();
    mClientListChanged = true;
}

PortTCPServer::ClientStruct_t* PortTCPServer::findClient(int fd) const
{
    for (ClientStruct_t* client : mClients) {
        if (client->mDescriptor == fd)
            return client;
    }
    return nullptr;
}

PortTCPServer* PortTCPServer::cloneServing(int fd) const
{
    for (PortTCPServer* clone : mClones) {
        if (clone->mDescriptor == fd)
            return clone;
    }
    return nullptr;
}

PortBase* PortTCPServer::getParent() const
{
    return mParent;
}

unsigned int PortTCPServer::getSendFactor() const
{
    // On the server this also counts the clients served by clones; a clone starts with 1.
    return mNoConnections;
}

bool PortTCPServer::setSendBufferSize(unsigned int size)
{
    // Clients accepted later copy their limit from this buffer, so it is set along with the
    // existing ones.
    mSendBuffer.setMaxSize(size);
    for (ClientStruct_t* client : mClients)
        client->mSendBuffer->setMaxSize(size);
    return true;
}

// An index is only a current position: with 7, 8, 9 listed, removing 7 makes index 0 return 8.
// Past the end the result is -1, which is no valid descriptor.
int PortTCPServer::getClientByIndex(unsigned int index) const
{
    if (index >= mClients.size())
        return -1;
    return mClients[index]->mDescriptor;
}

bool PortTCPServer::clientListChanged() const
{
    // Set when a client is added or removed or the list is cleared; reading it does not reset it.
    return mClientListChanged;
}

} // namespace Com
