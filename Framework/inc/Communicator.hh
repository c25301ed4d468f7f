#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BaseClass.hh"
#include "CallbackIface.hh"
#include "PortBase.hh"
#include "SorvekExport.hh"

namespace Com {
class ComHandler;
class NetPackage;
} // namespace Com

namespace Framework {

class Controller;
class RDBShmLoan;
class ShdMem;

/// A module's named connections to its peers: TCP servers and clients, UDP and
/// multicast senders and receivers, a loopback sender, and System V shared-memory
/// segments laid out as RDB buffers. Network connections are ports of the process's
/// Com::ComHandler, filed under the connection's name as partner name; the
/// communicator keeps one record per connection, re-tries unconnected TCP clients
/// every mCheckFreq frames and sends data by connection name: at once, into shared
/// memory, or delayed to a later simulation time. As the handler's callback interface
/// for its receiving connections (TCP servers with their clients, TCP clients made by
/// createConnection or the periodic check, UDP and multicast receivers) it hands every
/// package that arrives on them to its controller.
///
/// A host derives its communicator and creates its connections in
/// establishConnections(); the controller's frame loop calls init() once and
/// update() every frame. The handler belongs to the process (Com::ComHandler::sInstance):
/// the communicator uses the existing one or creates it, and never deletes it. The
/// shared-memory segments that createConnectionShm() maps belong to the communicator
/// and are detached when it is destroyed (a segment is removed only by the last
/// process attached to it). Everything runs in the host's thread.
class SORVEK_API Communicator : public Com::CallbackIface, public BaseClass
{
public:
    /// Connection type codes of the records.
    enum ConnType
    {
        connUDP = 1,              ///< UDP send or UDP receive
        connTCPServer = 2,        ///< TCP server
        connLoopback = 3,         ///< UDP send on the interface "lo"
        connTCPClient = 4,        ///< TCP client
        connShm = 5,              ///< shared memory
        connUDPReceive = 6,       ///< request for a UDP receiver (createConnection only; recorded as 1)
        connMulticastSend = 8,    ///< multicast sender
        connMulticastReceive = 9, ///< multicast receiver
    };

    /// One connection record.
    struct ConnStruct
    {
        uint32_t mPortNo; ///< port number; 0 for shared memory
        Com::PortBase::PortProtocol mProtocol;
        uint32_t mType;      ///< a ConnType code
        std::string mServer; ///< server of a TCP client; "127.0.0.1" for other network types; "0" for SHM
        std::string mName;   ///< connection name = partner name of its ports
        bool mConnected;     ///< TCP clients start unconnected
        uint32_t mShmKey;
        uint32_t mShmSize;          ///< the segment's real size
        uint32_t mShmCurrentBuffer; ///< index of the buffer written last; starts at 0
        uint32_t mShmReleaseMask;   ///< readers' flag bits set after each message
        Framework::ShdMem* mpShm;   ///< the mapped segment; null for network connections
        bool mCanSend;              ///< writing into the segment allowed
        bool mCanReceive;           ///< recorded only
    };

    /// One delayed message.
    struct MsgBufferEntry_t
    {
        std::string mConnName;
        double mTgtSimTime;   ///< sent in the first frame whose simulation time reaches it
        unsigned char* mData; ///< own copy (C allocator); released once sent or at destruction
        uint32_t mSize;
    };

    /// Default time-out of a write into shared memory, in seconds: how long a send
    /// waits for the readers to release the buffer (the shared-memory writer's own
    /// default).
    static constexpr double sDefaultShmTimeout = 1.0;

    /// The most recently constructed communicator that still exists; null otherwise.
    static Communicator* sInstance;

    /// Uses Com::ComHandler::sInstance or, when the process has no handler, creates one
    /// (named `name`, with the reporter `myError` or, without one, a reporter of its
    /// own, without master and public ports, on `interface`), which the communicator
    /// does not delete. Check interval
    /// 100 frames, simulation time 0. `ctrlr` receives the incoming packages (may be
    /// null); it is not owned.
    Communicator(const std::string& name, Framework::Controller* ctrlr, Util::ErrorBase* myError,
                 const std::string& interface);
    /// Releases the records and the delayed messages (which are not sent), detaches the
    /// segments it mapped, and clears sInstance when it points to this communicator.
    ~Communicator() override;

    /// The first call calls establishConnections(); later calls do nothing. True.
    bool init();
    bool isInitialized() const { return mInitialized; }

    /// One frame: stores `simTime`, checkConnections(), the handler's update (which
    /// reads every port and calls incomingPackage for each package of a registered
    /// port), then checkDelayedMessages().
    void update(const double& simTime);

    /// Hands a package to the controller: SCP packages to handleSCPMessage, all others
    /// to handleMessage with their protocol. Dropped without a controller. The bytes
    /// are the handler's and valid only during the call.
    void incomingPackage(const Com::NetPackage& pkg) override;

    /// Sends `size` bytes through connection `name`. With `delay` > 0 (seconds of
    /// simulation time) a copy is queued and sent in the first frame whose simulation
    /// time reaches the current one plus `delay`; true. Otherwise, for a shared-memory
    /// connection that may send, `data` must hold a complete RDB message: its header
    /// gives the length, which must lie between 24 and `size`; it is written into the
    /// next buffer once the readers have released it (waiting at most getShmTimeout()).
    /// Every other name goes to the handler's raw send to that partner. True when the
    /// data was queued, written into shared memory, or accepted by the handler. False
    /// for null data, a length out of bounds, a message too large for its buffer and a
    /// time-out (the last three reported at WARN).
    virtual bool sendViaConnection(const std::string& name, void* data, unsigned int size,
                                   const double& delay);
    /// Sends a frame composed in place through the shared-memory connection `name`:
    /// lends the connection's next buffer (waiting at most getShmTimeout(), as a write
    /// does), hands the loan to `compose`, which builds the RDB message in it
    /// (RDBShmLoan::addPackage), and publishes it with the connection's release mask
    /// when `compose` returns true; otherwise the buffer is given back unpublished.
    /// True when the frame was published. False, reported at WARN, for a name that is
    /// no shared-memory connection that may send, when no buffer could be lent, and
    /// when `compose` left no message; false without a report when `compose` returned
    /// false.
    bool sendComposed(const std::string& name, const std::function<bool(RDBShmLoan& loan)>& compose);

    /// Connection check interval in frames: `freq` when positive, else 1.
    void setCheckFrequency(int freq);
    unsigned int getCheckFrequency() const { return mCheckFreq; }

    /// Time-out of a write into shared memory in seconds; a negative value waits
    /// without limit (a reader that never releases its buffer then stops the frame loop).
    void setShmTimeout(double seconds) { mShmTimeout = seconds; }
    double getShmTimeout() const { return mShmTimeout; }

    /// "UDP", "TCP server", "loopback", "TCP client", "Shared Memory"; "UDP" for other codes.
    std::string connType2string(unsigned int type) const;

    // ---- creating connections ----
    // Each returns false without doing anything when the handler already has a port
    // for this name and port number. A record is kept only when the connection was
    // made (a TCP client is recorded in any case); a second record under a taken name
    // is refused silently.

    /// A TCP server for up to 5 clients on port `no`, never blocking; protocol raw.
    /// False (reported) when the port cannot be opened.
    bool createConnectionTCPServer(const std::string& name, unsigned int no);
    /// A non-blocking TCP client to `server`:`no` (dotted address or host name);
    /// protocol raw. Recorded unconnected and true even when the server is not there
    /// yet: checkConnections() re-tries it.
    bool createConnectionTCPClient(const std::string& name, unsigned int no, const std::string& server);
    /// A UDP sender to `targetAddress` (dotted, or an interface name for its broadcast
    /// address) or, when it is empty, to the broadcast address of the communicator's
    /// interface; false (reported) when that interface has none. Protocol raw.
    bool createConnectionUDPSend(const std::string& name, unsigned int no, const std::string& targetAddress);
    /// A UDP receiver on the communicator's interface; protocol raw.
    bool createConnectionUDPReceive(const std::string& name, unsigned int no);
    /// A UDP sender on the interface "lo" (to 127.0.0.1); protocol raw.
    bool createConnectionLoopbackSend(const std::string& name, unsigned int no);
    /// A multicast sender to group `targetAddress` on `interface`; `ttl` is the
    /// datagrams' time-to-live (2 by default). Protocol raw.
    bool createConnectionMulticastSend(const std::string& name, unsigned int no,
                                       const std::string& targetAddress, std::string interface, bool loop,
                                       int ttl = 2);
    /// A non-blocking multicast receiver for group `targetAddress` on `interface`; the
    /// port frames by protoMagic, the record says raw.
    bool createConnectionMulticastReceive(const std::string& name, unsigned int no,
                                          const std::string& targetAddress, std::string interface);
    /// Creates or attaches to the segment `shmKey` (`shmSize` bytes when it is made
    /// here) and lays it out as RDB shared memory with 2 buffers (`shmDoubleBuffer`) or
    /// 1 over the size the segment really has; this clears it, also when another
    /// process made it. `shmReleaseMask` is written into a buffer's flags after each
    /// message. False for key or size 0 (silently) and when the segment cannot be
    /// obtained (WARN).
    bool createConnectionShm(const std::string& name, const unsigned int& shmKey, const unsigned int& shmSize,
                             const bool& shmDoubleBuffer, const unsigned int& shmReleaseMask, bool canSend,
                             bool canReceive);
    /// The general entry by type code: 2 TCP server, 4 TCP client to `server`, 3
    /// loopback sender, 5 shared memory, 6 UDP receiver, any other code a UDP sender to
    /// `server` (empty for broadcast). Then the caller's `protocol` is set on port and
    /// record. Multicast is not reachable here.
    bool createConnection(const std::string& name, unsigned int portNo, unsigned int type,
                          Com::PortBase::PortProtocol protocol, const std::string& server,
                          const unsigned int& shmKey, const unsigned int& shmSize,
                          const bool& shmDoubleBuffer, const unsigned int& shmReleaseMask, bool canSend,
                          bool canReceive);

    // ---- maintaining connections ----

    /// Deletes all the handler's ports of `name` and removes its record.
    void terminateConnection(const std::string& name);
    /// Sets the protocol of the handler's ports of `name` and of its record.
    void setProtocol(const std::string& name, const Com::PortBase::PortProtocol& protocol);
    /// True only at the moment the partner's port is found newly connected (then
    /// `connected` becomes true and the port's protocol `protocol`). A port not
    /// connected sets `connected` false and reports "waiting for <name>...." unless it
    /// was unconnected before and `showMsg` is false.
    bool checkConnection(const std::string& portName, bool& connected, bool showMsg,
                         const Com::PortBase::PortProtocol& protocol);

    /// The first record of that name; null if none. Valid until records change.
    const ConnStruct* getConnection(const std::string& name) const;
    const std::vector<ConnStruct>& getConnections() const { return mConnVec; }
    /// Number of delayed messages waiting.
    size_t getNoDelayedMessages() const { return mMsgBufferOut.size(); }

protected:
    /// Creates the host's connections; called once by init(). The base only reports
    /// that it should have been re-implemented.
    virtual void establishConnections();
    /// Every mCheckFreq-th call: re-tries each TCP client connection that is not connected.
    virtual void checkConnections();
    /// Sends the delayed messages that are due, in queue order. They leave the queue
    /// before the first is sent, so a send that queues again does not disturb the walk.
    virtual void checkDelayedMessages();

    /// The value of the environment variable `envName` read as a base-10 integer, or
    /// `defaultValue` when `envName` is null or the variable is unset.
    int getPortFromEnv(int defaultValue, const char* envName);

    /// Appends a record (false if the name is taken) and notes it on the standard error
    /// stream. `shmPtr` is not taken over.
    bool registerConnection(const std::string& name, unsigned int portNo, unsigned int type, bool connected,
                            Com::PortBase::PortProtocol protocol, const std::string& server,
                            const unsigned int& shmKey, const unsigned int& shmSize,
                            Framework::ShdMem* shmPtr, const unsigned int& shmReleaseMask, bool canSend,
                            bool canReceive);
    /// Removes the first record of that name; false if none. Ports are not touched.
    bool removeConnection(const std::string& name);

    Com::ComHandler* mComHandler;       ///< the process's handler; not owned
    Framework::Controller* mController; ///< not owned; may be null
    bool mInitialized;
    std::string mInterface;
    std::vector<ConnStruct> mConnVec; ///< in creation order; names unique
    uint32_t mCheckCount;             ///< frames since the last check
    uint32_t mCheckFreq;              ///< check interval in frames; never 0
    double mSimTime;                  ///< simulation time of the current frame

private:
    struct ShmSegment;

    ConnStruct* findConnection(const std::string& name);
    /// The writing side of segment `shm`, made on first use for a segment registered by the host.
    ShmSegment* segmentFor(Framework::ShdMem* shm);
    bool sendToShm(ConnStruct& conn, void* data, unsigned int size);
    /// The writing side of a connection that may write into shared memory, or null (reported).
    ShmSegment* shmSegmentOf(const std::string& name, ConnStruct*& conn);

    std::vector<MsgBufferEntry_t> mMsgBufferOut; ///< in queue order; owns the copies
    std::vector<std::unique_ptr<ShmSegment>> mShmSegments;
    double mShmTimeout;
};

} // namespace Framework
