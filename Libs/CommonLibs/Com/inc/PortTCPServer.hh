#pragma once

#include <string>
#include <vector>

#include "PortTCP.hh"
#include "SorvekExport.hh"

namespace Com {

/// TCP port that listens on a port number and accepts clients up to a maximum.
/// The first client is served by the port itself; for each further client the
/// port asks (mustClone) for a clone: a second PortTCPServer, made by getClone
/// and owned by the caller, that serves only that client's connection.
///
/// Writes through the port itself address clients by code: -1 every client, -2
/// the clients not yet written to as new, -3 the first client, or one client's
/// descriptor. Every client has one send buffer, kept by this port; a clone
/// writes its client's bytes through that same buffer, so partial writes of a
/// port and its clones never interleave on a connection. Clones detach from
/// the port when they are closed or destroyed, and the port detaches its clones
/// when it goes; a clone without its port goes on with a buffer of its own.
class SORVEK_API PortTCPServer : public PortTCP
{
public:
    /// One accepted client; the entry owns its send buffer.
    struct ClientStruct_t
    {
        int mDescriptor;
        Com::Package* mSendBuffer;
        bool mNew; ///< not yet reached by a write addressed to new clients (-2)
    };

    /// `address` in host order, 0 for every local interface. Port number 0
    /// makes open() choose a free port, which getId() reports afterwards.
    PortTCPServer(unsigned long address, int port, bool blockSend, bool blockRcv, unsigned int maxClients);
    /// `address` in dotted IPv4 form; other text is refused with a warning and
    /// the port never opens.
    PortTCPServer(std::string address, int port, bool blockSend, bool blockRcv, unsigned int maxClients);
    /// Clone of `rhs` for one further client: address, port number, connected
    /// state, kind, protocol and always-send flag are copied; it never accepts.
    explicit PortTCPServer(PortTCPServer* rhs);

    /// Closes the listening socket and the connections no clone serves, and
    /// releases the client entries.
    ~PortTCPServer() override;

    bool init(int port, bool blockSend, bool blockRcv);

    /// open(0).
    bool open() override;
    /// Binds and listens; `timeout` (microseconds) bounds the wait of checkForClient.
    bool open(int timeout);

    /// Closes the connection the port itself serves and takes it out of the
    /// client list (a clone takes it out of its parent's list and detaches).
    /// The listening socket stays open.
    bool close() override;

    /// Accepts at most one waiting client unless the maximum is reached or this
    /// is a clone. Returns whether the port is connected.
    bool checkForClient() override;

    /// A clone (owned by the caller) for the oldest client that neither the port
    /// itself nor a clone serves yet; null if there is none. mustClone() stays
    /// set while further clients wait for a clone.
    PortBase* getClone() override;

    void setClone();

    /// Writes to the clients selected by `desc` (see the class). A port without
    /// clients writes on its own connection. False when no selected write
    /// succeeded; clients whose write then failed are dropped as lost.
    bool write(void* msg, size_t size, short desc) override;

    /// Sends what waits in the client buffers (or the port's own buffer).
    void flush() override;

    /// Drops the connection the port serves: the client leaves the list (a
    /// clone's client leaves its parent's list), the descriptor is closed and
    /// remembered for getRemovedDescriptor. The listening socket stays open.
    void disconnect() override;

    /// Removes the client `fd` from the list and releases its buffer; with
    /// `clear` it is no longer watched. The descriptor is not closed.
    void disconnectChild(int fd, bool clear);

    PortBase* getParent() const override;

    /// Number of connected clients (a clone counts its single client).
    unsigned int getSendFactor() const override;

    /// Limit of the port's own buffer and of every client's buffer.
    bool setSendBufferSize(unsigned int size) override;

    /// Descriptor of the client at `index` in order of acceptance; -1 if none.
    int getClientByIndex(unsigned int index) const;

    bool clientListChanged() const;

protected:
    Package* streamSendBuffer() override;

    std::vector<ClientStruct_t*> mClients; ///< owned entries, in order of acceptance
    unsigned int mNoConnections;
    unsigned int mMaxConnections; ///< also the listen backlog
    unsigned int mTimeout;        ///< wait of checkForClient in microseconds
    PortTCPServer* mParent;       ///< a clone's server port; not owned
    unsigned int mTmpDescriptor;  ///< spare descriptor, closed when not 0
    bool mClientListChanged;

private:
    void clearClients();
    ClientStruct_t* findClient(int fd) const;
    PortTCPServer* cloneServing(int fd) const;
    void unwatch(int fd);
    void detachFromParent();
    void dropLostClient(int fd);
    bool writeClients(void* msg, size_t size, int desc);
    void reportInvalidAddress(const std::string& address);

    std::vector<PortTCPServer*> mClones; ///< live clones made from this port; not owned
};

} // namespace Com
