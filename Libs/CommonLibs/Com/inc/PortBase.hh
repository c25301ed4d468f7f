#pragma once

#include <cstddef>
#include <string>

#include "SorvekExport.hh"

namespace Com {

/// Common base of every network port: identity (address, port number, socket
/// descriptor, kind, framing protocol), the flags that steer sending and
/// receiving, the registration count of the message handler, and the virtual
/// operations through which the handler drives a port without knowing its kind.
///
/// The class is instantiable and copyable: a received package keeps a plain copy
/// of the port it came from. Copies take every field as it is; no descriptor is
/// duplicated or closed by copying or by destroying a PortBase.
class SORVEK_API PortBase
{
public:
    /// Kind of a port.
    enum PortType
    {
        udpSend = 0,
        udpReceive = 1,
        tcpServer = 2,
        tcpClient = 3,
        udp = 4,
        tcp = 5,
        mcSend = 6,
        mcReceive = 7,
        mc = 8
    };

    /// Framing of the bytes carried by a port or found in a package.
    enum PortProtocol
    {
        protoRaw = 0,
        protoVadoza = 1,
        protoTALVEN = 2,
        protoSCP = 3,
        protoMagic = 4,
        protoGSI = 5,
        protoKWP = 6,
        protoRDB = 7,
        protoSUMO = 8
    };

    PortBase();
    PortBase(const PortBase&) = default;
    PortBase& operator=(const PortBase&) = default;

    /// Does not close the descriptor; the derived ports do.
    virtual ~PortBase();

    /// Opens the port; the base returns false.
    virtual bool open();

    /// Closes a descriptor greater than 0, then marks the port closed and not
    /// connected. Returns true.
    virtual bool close();

    virtual void disconnect();

    /// Sends `size` bytes; `desc` selects clients on a multi-client server and is
    /// ignored elsewhere. The base returns false.
    virtual bool write(void* msg, size_t size, short desc);

    /// On true, `tgt` is a new block from the C allocator (the caller releases it
    /// with free) and getTransmitSize() its length. The base returns false.
    virtual bool read(void*& tgt);

    /// Bytes delivered by the last read (moved by the last write on datagram ports).
    virtual int getTransmitSize() const;

    virtual bool pushBack(void* data, int size);
    virtual int getPushBackSize() const;
    virtual void clearPushBack();

    /// False only for the receive-only kinds udpReceive and mcReceive.
    virtual bool canSend() const;
    /// False only for the send-only kinds udpSend and mcSend.
    virtual bool canReceive() const;

    /// The port number, which also identifies the port in messages.
    virtual int getId() const;

    virtual bool checkForClient();

    /// A new port serving a further client (owned by the caller), or null.
    virtual PortBase* getClone();

    /// The three settings below are not supported by the base: each writes one
    /// "not supported by this port" line to the standard error stream and returns false.
    virtual bool setRcvBufferSize(unsigned int size);
    virtual bool setSendBufferSize(unsigned int size);
    /// `maxTime` in milliseconds.
    virtual bool setTimeout(const int& maxTime);

    virtual void flush();

    /// The server port a clone was made from; null for every other port.
    virtual PortBase* getParent() const;

    /// Number of peers one write reaches (1 here).
    virtual unsigned int getSendFactor() const;

    virtual void alwaysSend(bool enable);

    int getDescriptor() const;
    void setDescriptor(int desc);
    PortType getType() const;
    void setType(const PortType& type);
    const PortProtocol& getProtocol() const;
    void setProtocol(const PortProtocol& proto);
    bool isConnected() const;
    bool isClone() const;
    bool mustClone() const;
    void setPort(int port);
    void setLoopback(bool enable);
    void setBroadcast(bool enable);
    void disable();
    bool isDisabled() const;

    /// Descriptor of the last client connection a TCP server port dropped, -1 if
    /// none; with `reset` it is forgotten afterwards.
    int getRemovedDescriptor(bool reset);

    /// Whether a new peer connected since the flag was last reset; with `reset`
    /// the flag is cleared afterwards. A new port reports true once.
    bool hasNewPartner(bool reset);

    int getRefCount() const;
    void incRefCount();
    void decRefCount();

    /// Sets the address from dotted IPv4 text. Text that is not a dotted IPv4
    /// address is refused: the address stays as it was, hasValidAddress() turns
    /// false (the derived ports then refuse to open) and false is returned.
    bool setAddress(const std::string& address);

    /// Sets the address from a host-order value (first octet most significant).
    void setAddress(unsigned long address);

    /// The address in host order.
    unsigned long getAddress() const;

    /// False after a text address was refused, until a valid one is set.
    bool hasValidAddress() const;

    /// The four low bytes of a network-order address, first octet first, as "%d.%d.%d.%d".
    std::string address2string(unsigned long address) const;
    /// The same for the port's own address.
    std::string address2string() const;

    /// First IPv4 address of a host name, in host order; 0 if it cannot be resolved.
    static unsigned int getHostAddress(const char* name);

    /// IPv4 address of a local network interface, in host order; 0 if not found.
    static unsigned int getAddrOnIface(const char* ifName);

    /// Hardware address of a local interface as "XX:XX:XX:XX:XX:XX" (upper-case
    /// hexadecimal); "invalid" if it cannot be read.
    static std::string getHwAddrOnIface(const char* ifName);

private:
    int mRefCount;

protected:
    unsigned long mAddress; ///< IPv4 address in network byte order, widened
    int mId;                ///< port number and identifier
    int mDescriptor;        ///< socket descriptor; -1 when closed
    int mNoBytes;
    PortType mType;
    bool mConnected;
    PortProtocol mProtocol;
    bool mBlockSend;
    bool mBlockRcv;
    bool mIsClone;
    bool mMustClone;
    bool mLoopback;
    bool mBroadcast;
    bool mAlwaysSend;
    bool mDisabled;
    bool mNewPartner;
    int mRemovedDescriptor;
    bool mAddressValid; ///< false after a refused text address
};

} // namespace Com
