#pragma once

#include <netinet/in.h>

#include "PortBase.hh"
#include "SorvekExport.hh"

namespace Util {
class Error;
}

namespace Com {

/// Common base of the two multicast ports: owns the port's reporter, the group
/// socket address, the sender's loopback and time-to-live settings and the
/// receiver's group membership. Closing leaves the group first.
class SORVEK_API PortMultiCast : public PortBase
{
public:
    PortMultiCast();
    /// Closes the port (leaving the group) and deletes the reporter.
    ~PortMultiCast() override;

    /// The port owns its reporter, so it cannot be copied; a plain PortBase copy
    /// of it (as a received package keeps) is still possible.
    PortMultiCast(const PortMultiCast&) = delete;
    PortMultiCast& operator=(const PortMultiCast&) = delete;

    bool open() override = 0;

    /// Returns false if the port is not open. Otherwise leaves the group if it was
    /// joined (a failure is written to the standard error stream), forgets the
    /// membership and closes the socket; returns true.
    bool close() override;

protected:
    Util::Error* mError;       ///< owned; facility set to the concrete class name
    sockaddr_in mMcGroup;      ///< sender: the destination; receiver: bind address, then the last sender
    bool mLoop;                ///< sender: datagrams are looped back to this host
    int mTTL;                  ///< sender: time-to-live, 0..255
    unsigned long mOwnAddress; ///< address of the chosen local interface, network order; 0 if none
    bool mHasMembership;       ///< the receiver has joined the group
};

} // namespace Com
