#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Clock.hh"
#include "NetMessage.hh"
#include "PortBase.hh"
#include "SorvekExport.hh"

namespace Util {
class ErrorBase;
}

namespace Com {

class CallbackIface;
class NetPackage;

/// The one message handler of a process. It owns every port of the process and
/// files each one under the name of the partner it leads to, in a send map and a
/// receive map; callers address partners by name and never see a socket. Lookups
/// fall back to the public broadcast port ("PUBLIC_PORT") and the master port
/// ("MASTER_PORT"). Text messages are numbered, cut into frames of at most 800
/// characters and written in the length-prefixed wire format; raw blocks go out
/// as they are. Ports are removed in two steps: scheduled at once, taken out of
/// the maps and deleted at the start of the next update, so that no map changes
/// under a walk.
///
/// One handler per process (sInstance): making a second one stops the process.
/// Everything runs in the thread that drives the handler; nothing is locked.
/// Failures return false, null or 0 and are reported through the handler's
/// reporter; only the construction ends the process when it cannot open its own
/// broadcast ports or find its host name.
class SORVEK_API ComHandler
{
public:
    /// One callback registration: for a command (portId -1) or for a port.
    struct CALLBACK_STRUCT
    {
        CallbackIface* iface; ///< not owned
        std::string command;  ///< command name, "ANY_CMD", or "unknown" for port registrations
        bool anyCmd;
        int portId;
        PortBase* portPtr; ///< port to match; null to match by id
        bool single;       ///< add only if no identical registration exists
    };

    /// A pause that waits for one command from one sender.
    struct PauseObject
    {
        std::string cmd;
        std::string sender;
        bool keepQueue;
        bool active;
    };

    /// GSI header (versions up to 3 use the first 24 bytes).
    struct GsiMsgHeaderStruct0004
    {
        uint16_t magicNo; ///< 0x3977
        uint16_t version;
        uint32_t simFrame;
        double simTime;
        uint16_t pkgType;
        uint16_t pkgVersion;
        uint32_t dataSize;
        uint32_t elementSize; ///< version 4 and above
        uint32_t headerSize;  ///< version 4 and above
    };
    /// KW header.
    struct KwMsgHeaderStruct
    {
        uint16_t magicNo; ///< 0x397A
        uint16_t version;
        uint32_t frameNo;
        double simTime;
        uint32_t hdrSize;
        uint32_t dataSize;
    };
    /// TALVEN header (no magic number).
    struct TalvenMsgHeaderStruct
    {
        int32_t sender;
        int32_t receiver;
        int32_t opcode;
        int32_t len;
    };
    /// SCP header.
    struct ScpMsgHeaderStruct
    {
        uint16_t magicNo; ///< 0x9CAC
        uint16_t version;
        char sender[64];
        char receiver[64];
        uint32_t dataSize;
    };
    /// RDB message header.
    struct RdbMsgHeaderStruct
    {
        uint16_t magicNo; ///< 0x8B80
        uint16_t version;
        uint32_t headerSize;
        uint32_t dataSize;
        uint32_t simFrame;
        double simTime;
    };

    static ComHandler* sInstance;
    static const char PUBLIC_PORT[];
    static const char MASTER_PORT[];

    /// `myError` may be null: the handler then makes its own reporter (facility
    /// `name`, level NOTICE) and deletes it. The broadcast ports use the
    /// broadcast address of `interface` (127.0.0.1 when it has none) and the port
    /// numbers of VADOZA_MASTER_PORT and VADOZA_PUB_PORT (5211 and 5213 by
    /// default; a value outside 1..65535 is reported and the default used).
    ComHandler(const std::string& name, Util::ErrorBase* myError, bool initMaster, bool initPublic,
               const std::string& interface);
    /// Uses the interface "eth0".
    ComHandler(const std::string& name, Util::ErrorBase* myError, bool initMaster, bool initPublic);
    /// Closes and deletes every port; clears sInstance.
    virtual ~ComHandler();

    ComHandler(const ComHandler&) = delete;
    ComHandler& operator=(const ComHandler&) = delete;

    // ---- identity ----
    const std::string& getName() const;
    /// Renames the handler and sets the reporter's facility.
    void setName(const std::string& name);
    std::string getAddress() const;
    Util::ErrorBase* getErrorBase() const;
    void setNotifyLevel(int level);

    // ---- port creation; each returns true when the port was made and entered ----
    /// Enters a port the caller made. The handler owns it once a map took it
    /// (also when only one did); a port that no map took stays the caller's.
    /// False for a null port or a taken name.
    bool addPort(const std::string& partner, PortBase* port);
    bool addPort(const char* partner, PortBase* port);

    /// `address` in host order.
    bool createClientPort(const std::string& partner, unsigned long address, int no, bool blockSend,
                          bool blockRcv);
    /// `address` dotted or a host name; a name that cannot be resolved is
    /// reported and refused.
    bool createClientPort(const std::string& partner, const std::string& address, int no, bool blockSend,
                          bool blockRcv);
    bool createMultiServerPort(const std::string& partner, int no, bool blockSend, bool blockRcv,
                               bool blockConnect, unsigned int noClients);
    bool createMultiServerPort(const std::string& partner, int no, unsigned int noClients);
    bool createServerPort(const std::string& partner, int no, bool blockSend, bool blockRcv,
                          bool blockConnect);
    bool createServerPortImmediate(const std::string& partner, int no, bool blockSend, bool blockRcv);

    /// `address` in host order; 0 means the local host (127.0.0.1, receiving on
    /// 127.0.0.1 only).
    bool initUDPPort(const std::string& name, unsigned long address, int portNo, bool canSend, bool canRcv);
    bool initUDPSendPort(const std::string& name, unsigned long address, int portNo);
    bool initUDPRcvPort(const std::string& name, unsigned long address, int portNo);
    /// `sendSpace` is an interface name (broadcast on it) or a dotted address
    /// (sent to that address alone, broadcasting off on the socket).
    bool initUDPPort(const std::string& name, const std::string& sendSpace, int portNo, bool canSend,
                     bool canRcv);
    bool initUDPSendPort(const std::string& name, const std::string& sendSpace, int portNo);
    bool initUDPRcvPort(const std::string& name, const std::string& sendSpace, int portNo);

    bool createMcastSender(const std::string& name, const std::string& iface, const std::string& address,
                           int portNo, bool loop, int ttl);
    bool createMcastReceiver(const std::string& name, const std::string& iface, const std::string& address,
                             int portNo, bool block);

    bool initPublicPort(int portNo);

    // ---- lookup ----
    /// The partner's port, else (when allowed) the public port, else the master
    /// port; null when none. Not owned by the caller.
    PortBase* getSendPort(const std::string& partner, bool getPublic, bool getMaster);
    PortBase* getReceivePort(const std::string& partner, bool getPublic, bool getMaster);
    /// Id of the port found for "PUBLIC_PORT" with both fallbacks; -1 when none.
    int getPublicPort();
    bool portExists(const std::string& partner) const;
    bool portExists(const std::string& partner, int no) const;
    bool portExists(int desc) const;
    bool portIsConnected(const std::string& partner) const;

    // ---- removal scheduling and the queue entry ----
    /// Schedules the partner's ports in both maps; they are taken out and
    /// deleted at the start of the next update. True if either map had one.
    bool deletePorts(const std::string& partner);
    /// Appends a copy of the message to the queue; returns true.
    bool pushMsg(const NetMessage& msg);

    // ---- settings ----
    bool setProtocol(const std::string& partner, const PortBase::PortProtocol& proto);
    bool setTimeout(const std::string& partner, const int& maxTime);
    bool setRcvBufferSize(const std::string& partner, unsigned int size);

    // ---- sending ----
    /// Applies redirection, then sends to the receiver's port (falling back to
    /// the public and master ports). Returns the message number, or 0 when there
    /// is no port, the text is empty or a frame could not be written. The message
    /// is changed: sender (unless fake), number, flags and the text, which holds
    /// the last part sent.
    int send(NetMessage& message, bool needsReceipt);
    /// Builds a message from this handler; no redirection on this path.
    int send(const std::string& receiver, const std::string& msgText, bool needsReceipt);
    int sendPublic(NetMessage& message, bool needsReceipt);
    int sendMaster(NetMessage& message, bool needsReceipt);
    /// The common core. A text in several frames stops at the first frame that
    /// fails and returns 0; its number is used up all the same.
    int sendViaPort(NetMessage& message, PortBase* port, bool needsReceipt);
    /// 1 on a successful write, else 0. `desc` selects a client of a server port
    /// (-1 all).
    int sendRaw(const std::string& receiver, void* data, size_t size, short desc);
    int sendRaw(const std::string& receiver, void* data, size_t size);
    int sendViaPortRaw(PortBase* port, void* data, size_t size, short desc);

    /// Coalescing of sends (off by default): with it on, what the handler sends to
    /// a TCP port to all its peers waits and goes out in one write, at the end of
    /// the next update(), at flushSends(), or at once when the bytes waiting for
    /// the port would exceed `byteBound`; the bytes on the wire are the same.
    /// A send then returns what it would have, and a failed write is reported
    /// when it happens. Switching it off writes out what waits.
    void setSendCoalescing(bool enable, size_t byteBound = 64u * 1024u);
    bool getSendCoalescing() const;
    /// Writes out what waits for every port; false when a write failed.
    bool flushSends();

    bool enableRedirection(const std::string& tgt, const std::string& newTgt);
    bool disableRedirection(const std::string& tgt);

    /// Counts the bytes in both directions; with an interval above 0 the rates
    /// are reported every `timeInt` seconds (three lines on the standard error
    /// stream) and the counts reset.
    void configTransferStats(bool enable, const double& timeInt);
    /// False when statistics are off (the arguments stay untouched).
    bool getStatistics(unsigned int& bytesRx, unsigned int& bytesTx) const;
    void resetStatistics();

    // ---- callbacks, dispatch, queue and pause ----
    /// Queue a registration change; the list changes at the next update (or
    /// immediateUpdate). A removal also cancels a matching pending addition.
    void addCallback(CallbackIface* callback, bool single);
    void deleteCallback(CallbackIface* callback);
    /// Dispatches a complete text message to the matching registrations.
    void handleMessage(const NetMessage& msg);
    /// Hands the queued messages on again (nothing while paused). A pause that
    /// waited longer than its bound ends here with a report.
    void handleQueuedMessages();
    void clearMsgQueue();
    /// Holds messages back until `cmd` arrives from `sender` (queued with
    /// `queueMsg`, else dropped). False while another pause is active.
    bool pauseForCommand(const std::string& cmd, const std::string& sender, bool queueMsg);
    bool paused() const;
    /// With the filter on (the default) messages not addressed to this handler are dropped.
    void filterPublicPort(bool enabled);
    /// Bound of the message queue (default 1000 messages); pushMsg beyond it is
    /// reported and refused.
    void setMaxQueueSize(size_t size);
    /// Bound of a pause in seconds (default 30; 0 or less: none).
    void setPauseTimeout(double seconds);

    // ---- receiving and the update cycle ----
    /// Reads every receive port once, in name order; 1 if any yielded something.
    int receive();
    int receive(const std::string& partner);
    /// Reads once from the port and handles what came by the port's protocol.
    /// Every path takes all complete frames or messages of the read and pushes
    /// the incomplete tail back; the result is 1 when one was consumed (also one
    /// that was dropped or delivered nothing), 0 otherwise. A frame length or
    /// header that no message can have drops the stream (see docs).
    int receive(PortBase* port);
    int receiveMagic(PortBase* port);
    int receiveTALVEN(PortBase* port);
    int receiveRaw(PortBase* port);
    /// Bytes of the whole message at the start of `pkg`; 0 while its header is
    /// incomplete or when the header is invalid (a total below the header's own
    /// size or above 64 MiB, a negative length).
    unsigned long decodeGSI(const NetPackage& pkg);
    unsigned long decodeKW(const NetPackage& pkg);
    unsigned long decodeRDB(const NetPackage& pkg);
    unsigned long decodeSCP(const NetPackage& pkg);
    unsigned long decodeTALVEN(const NetPackage& pkg);
    unsigned long decodeSUMO(const NetPackage& pkg);
    /// Budget of the bytes that all ports together hold of messages that have not
    /// fully arrived (256 MiB by default; 0: none). After a read, a connection
    /// whose held bytes would take the total beyond it is reported and dropped.
    void setMaxHeldBytes(size_t bytes);
    size_t getMaxHeldBytes() const;
    /// The per-frame cycle: removals, registration changes, the queue, flushing,
    /// new clients, reading (at most 16 passes over the receive ports), statistics.
    void update();
    /// Applies pending registration changes at once (and removals when no port
    /// is being read). Refused with a report from the text and binary walks.
    void immediateUpdate();

    // ---- removal, clones and port requests ----
    /// Removes every port at once; partners with a send port are told.
    bool deleteAllPorts();
    /// Disconnects the receive-map port with `descriptor`; the next update removes it.
    bool deleteClone(PortBase* port, int descriptor);
    /// The oldest listed descriptor of a removed port or a dropped client; -1 if none.
    int getRemovedDescriptor();
    /// Asks `portServer` for a port to `partner` (the partner's ports are
    /// scheduled for removal). `portServer` becomes the port server.
    void requestPort(const std::string& partner, const std::string& portServer);
    /// The partner whose "PROC_EXEC_CREATE_PORT" and "PROC_EXEC_DELETE_PORT"
    /// commands are carried out; empty until set or until requestPort.
    void setPortServer(const std::string& name);
    const std::string& getPortServer() const;
    /// Retries of a port-creation request that keeps failing (default 500).
    void setPortRequestRetries(unsigned int count);
    bool createPort(const NetMessage& msg);
    bool deletePort(const NetMessage& msg);

protected:
    typedef std::map<std::string, PortBase*> PortMap;

    /// One part of a text message waiting for its last frame.
    struct PartStruct
    {
        NetMessage msg;
        const PortBase* port; ///< the port it came on; compared, never used
        double time;          ///< arrival
    };

    bool deleteAllPorts(PortMap& portMap, bool sendNotification);
    void updatePortMaps();
    void updateServerConnections();
    void updateCallbackList();
    bool msgCanBeHandled(const NetMessage& msg);
    /// Joins `msg` with its buffered parts (same sender, number and port).
    bool completeMessage(NetMessage& msg, const PortBase* port);
    void bufferMessage(NetMessage& msg, const PortBase* port);

    PortBase* getPort(PortMap& portMap, const std::string& partner, bool getPublic, bool getMaster);
    bool deletePort(PortMap& portMap, const std::string& partner);
    /// The send-map entry of the partner, else its receive-map entry; null if none.
    PortBase* getPortFromActiveMaps(const std::string& partner) const;

    /// Writes out what the send buffers of the send map's ports hold.
    void flushSendBuffers();
    /// Reports and resets the transfer counts once the interval has passed.
    void updateStatistics();

    std::string mName;
    Util::ErrorBase* mError;
    std::vector<CALLBACK_STRUCT> mCbVec;
    std::vector<CALLBACK_STRUCT> mAddCbVec;
    std::vector<CALLBACK_STRUCT> mRemoveCbVec;
    PortMap mPortMapSend;
    PortMap mPortMapReceive;
    std::vector<std::string> mPortVecRemove;
    std::vector<int> mDescRemoveVec;
    std::vector<NetMessage> mMsgVec;
    std::vector<PartStruct> mMsgBuffer;
    double mMaxPartAge; ///< seconds a part of a text message waits for the rest (30)
    std::map<std::string, std::string> mRedirMap;
    unsigned int mMaxTextLen;
    unsigned int mNo;
    std::string mAddress;
    PauseObject mPauseObject;
    bool mFilterPublicPort;
    bool mEnableReHandling;
    std::string mInterface;
    unsigned long mTotalBytesTx;
    unsigned long mTotalBytesRx;
    bool mEnableStats;
    double mStatsInterval;
    Util::Clock mStatsClock;
    unsigned long mPortCounter;
    bool mLocalError;

private:
    void init(bool initMaster, bool initPublic);
    bool initUDPPort(const std::string& name, unsigned long address, int portNo, bool canSend, bool canRcv,
                     bool loopback);
    bool isInterface(const std::string& name) const;
    /// Port number from an environment variable, or `def` when it is unset or
    /// outside 1..65535 (reported).
    int portFromEnvironment(const char* variable, int def);
    /// Fails a port that could not be opened: ends the process during the
    /// construction (the handler cannot work without its broadcast ports),
    /// otherwise returns false.
    bool openFailure();
    /// addPort for a port the handler made: one that no map took is deleted.
    bool enterPort(const std::string& partner, PortBase* port);

    friend class CallbackIface;

    /// A message addressed to this handler with one of the two port commands.
    bool isPortCommand(const NetMessage& msg) const;
    /// Runs a port command once per dispatched message, from an accepted sender.
    void executePortCommand(const NetMessage& msg);
    /// Takes every registration of `iface` out at once (the interface is going).
    void forgetCallback(CallbackIface* iface);
    /// Unwraps, joins and dispatches one text frame's payload.
    void handleTextFrame(const NetPackage& pkg, PortBase* port);
    /// Drops the parts of text messages that are too old or too many.
    void pruneMessageBuffer();
    /// Drops a stream whose framing is broken (disconnects a TCP port); `found`
    /// is the value of the refused header field.
    void dropStream(PortBase* port, const char* what, long long found, const char* protocol);
    /// Calls incomingPackage of every matching registration.
    void dispatchPackage(const NetPackage& pkg, PortBase* port, bool withParent);
    static bool matchesPort(const CALLBACK_STRUCT& cb, const PortBase* port, bool withParent);

    /// State of the handler's own workings (walks, the port server, bounds of
    /// the queue, pause and requests); kept out of this declaration.
    struct Internal;
    std::unique_ptr<Internal> mIn;
};

} // namespace Com
