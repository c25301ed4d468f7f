#pragma once

#include <string>

#include "PortUDP.hh"
#include "SorvekExport.hh"

namespace Com {

/// Sends each write as one datagram to a fixed address and port. Broadcast is
/// allowed unless setBroadcast(false) is called before open().
class SORVEK_API PortUDPSend : public PortUDP
{
public:
    /// `address` in dotted IPv4 form; any other text is refused with a warning and
    /// the port will not open.
    PortUDPSend(const std::string& address, int port);
    /// `address` in host order (first octet most significant).
    PortUDPSend(unsigned long address, int port);

    /// Creates the socket and connects it to the destination, so that every write
    /// goes there. On failure the socket is closed again and false is returned.
    bool open() override;

    /// Sends `size` bytes as one datagram (`desc` is ignored). getTransmitSize()
    /// is the result of the send; true if it is greater than 0.
    bool write(void* msg, size_t size, short desc) override;

private:
    void init(bool addressValid, const std::string& addressText);
};

} // namespace Com
