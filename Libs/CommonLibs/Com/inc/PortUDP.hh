#pragma once

#include "PortBase.hh"
#include "SorvekExport.hh"

namespace Util {
class Error;
}

namespace Com {

/// Common base of the two UDP ports: owns the port's reporter and offers the
/// broadcast-address lookup of a local interface. Datagram ports are never
/// connected, never buffer and never reconnect; each read or write is one
/// datagram. The descriptor is closed when the port is destroyed.
class SORVEK_API PortUDP : public PortBase
{
public:
    PortUDP();
    ~PortUDP() override;

    /// The port owns its reporter, so it cannot be copied; a plain PortBase copy
    /// of it (as a received package keeps) is still possible.
    PortUDP(const PortUDP&) = delete;
    PortUDP& operator=(const PortUDP&) = delete;

    bool open() override = 0;

    /// Broadcast address of the local IPv4 interface `ifName`, in host order; 0 if
    /// there is no such interface, the name is too long or it has no broadcast address.
    static unsigned long getBcastAddrOnIface(const char* ifName);

protected:
    Util::Error* mError; ///< owned; facility set to the concrete class name
    bool mLoopback;      ///< the receive port's loopback argument; stored only
};

} // namespace Com
