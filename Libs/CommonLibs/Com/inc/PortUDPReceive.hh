#pragma once

#include <string>

#include "PortUDP.hh"
#include "SorvekExport.hh"

namespace Com {

/// Receives datagrams on a local address and port without ever waiting.
class SORVEK_API PortUDPReceive : public PortUDP
{
public:
    /// `address` is the local address to bind in dotted IPv4 form ("0.0.0.0" binds
    /// every interface); any other text is refused with a warning and the port
    /// will not open. `loopback` is stored only.
    PortUDPReceive(const std::string& address, int port, bool loopback);
    /// `address` in host order; 0 binds every interface.
    PortUDPReceive(unsigned long address, int port, bool loopback);

    /// Creates the socket, binds it and makes it non-blocking. On failure the
    /// socket is closed again and false is returned.
    bool open() override;

    /// Takes one waiting datagram. On true, `tgt` is a new block from the C
    /// allocator holding exactly the datagram (the caller releases it with free)
    /// and getTransmitSize() is its length. With nothing waiting, on an error or
    /// for an empty datagram it returns false at once with `tgt` null.
    bool read(void*& tgt) override;

private:
    void init(bool addressValid, const std::string& addressText);
};

} // namespace Com
