#pragma once

#include <cstddef>

#include "Package.hh"
#include "PortBase.hh"
#include "SorvekExport.hh"

namespace Com {

class NetMessage;

/// A block of bytes that travels over a port: a text message wrapped into the
/// length-prefixed wire format, or bytes read from a port as they came, with a
/// copy of that port's state, the port itself, the framing protocol and the
/// descriptor. The package owns its contents and the block its port read
/// returned (mBuffer).
///
/// Frames and payloads come from peers and are checked before they are read:
/// receive() refuses a frame length below 4 or above 1 MiB (the stream is
/// dropped, see there), unwrapMessage() refuses a payload whose size fields or
/// strings do not lie inside it.
class SORVEK_API NetPackage : public Package
{
public:
    /// Wraps `msg`.
    explicit NetPackage(NetMessage& msg);
    /// Copies `size` bytes from `ptr`; NetPackage(0, 0) is an empty package.
    NetPackage(void* ptr, size_t size);
    /// Releases mBuffer, then the contents.
    ~NetPackage() override;

    /// Replaces the contents by the payload of `msg`; returns true.
    bool wrapMessage(NetMessage& msg);

    /// Fills `msg` from the payload. False, with `msg` unchanged, when the payload
    /// is shorter than its fixed part, a size field is below 1 or reaches past
    /// the payload, or a string has no terminator inside it.
    bool unwrapMessage(NetMessage& msg) const;

    /// Writes one frame (length field and contents) to every client of the port.
    /// False for a null port, contents too large for a frame, or a failed write.
    bool send(PortBase* port) const;
    bool send(PortBase& port) const;

    /// Takes one frame from a stream port; bytes behind it are pushed back into
    /// the port. False when no complete frame is there (all bytes are pushed
    /// back) or the read failed. A frame length below 4 or above 1 MiB is
    /// reported on the standard error stream, the push-back buffer is cleared and
    /// the connection dropped (a datagram is discarded); false.
    bool receive(PortBase* port);
    bool receive(PortBase& port);

    /// Takes whatever bytes the port has, unframed; the protocol is left for the
    /// caller to set. False for a null port or a failed read.
    bool receiveRaw(PortBase* port);

    /// Releases mBuffer.
    void clearBuffer();

    const PortBase& getPort() const;
    void setPort(const PortBase& port);
    const PortBase* getPortPtr() const;
    void setPortPtr(const PortBase* port);
    const PortBase::PortProtocol& getProtocol() const;
    void setProtocol(const PortBase::PortProtocol& protocol);
    int getDescriptor() const;
    void setDescriptor(int desc);

protected:
    PortBase mPort;     ///< state of the port at the time of the read
    PortBase* mPortPtr; ///< the port read from; not owned; null when not read
    void* mBuffer;      ///< owned block of the port's read; released with free
    PortBase::PortProtocol mProtocol;
    int mDescriptor;

private:
    /// Reads once into mBuffer; false (and empty contents) when nothing came.
    bool readPort(PortBase* port);
};

} // namespace Com
