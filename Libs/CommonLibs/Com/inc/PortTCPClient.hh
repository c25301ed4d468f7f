#pragma once

#include <string>

#include "PortTCP.hh"
#include "SorvekExport.hh"

namespace Com {

/// TCP port that connects to a listening peer. Once the connection is lost the
/// port re-connects by itself: each later read or write tries to open it once
/// (and returns false for that call) until a connection succeeds.
class SORVEK_API PortTCPClient : public PortTCP
{
public:
    /// `address` in dotted IPv4 form; other text is refused with a warning and
    /// the port never opens (hasValidAddress() is false).
    PortTCPClient(std::string address, int port, bool blockSend, bool blockRcv);
    /// `address` in host order.
    PortTCPClient(unsigned long address, int port, bool blockSend, bool blockRcv);

    /// Names the reporter, sets the blocking modes, the port number and the kind.
    bool init(int port, bool blockSend, bool blockRcv);

    /// Connects. With blocking receive the connect waits as long as the system
    /// takes; otherwise at most 0.1 s. False (socket closed) on every failure.
    bool open() override;

    /// Closes the connection, empties the buffers and arms the re-connect.
    void disconnect() override;
};

} // namespace Com
