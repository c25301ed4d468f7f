#pragma once

#include <string>

#include "PortMultiCast.hh"
#include "SorvekExport.hh"

namespace Com {

/// Sends each write as one datagram to a multicast group and port, with a chosen
/// time-to-live and loopback setting. The outgoing interface is chosen by the
/// system's routing.
class SORVEK_API PortMultiCastSend : public PortMultiCast
{
public:
    /// `address` is the group in dotted IPv4 form; any other text is refused with
    /// a warning and the port will not open. `ttl` is clamped to 0..255. `iface`
    /// names the local interface whose address is recorded (0 if there is none).
    PortMultiCastSend(const std::string& iface, const std::string& address, int port, bool loop, int ttl);

    /// Creates the socket and sets loopback, time-to-live and address reuse. On
    /// failure the socket is closed again and false is returned.
    bool open() override;

    /// Sends `size` bytes as one datagram to the group (`desc` is ignored).
    /// getTransmitSize() is the result of the send; true if it is greater than 0.
    bool write(void* msg, size_t size, short desc) override;

private:
    void init(bool addressValid, const std::string& addressText);
};

} // namespace Com
