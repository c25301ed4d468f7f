#pragma once

#include <string>

#include "PortMultiCast.hh"
#include "SorvekExport.hh"

namespace Com {

/// Joins a multicast group on the default interface and receives its datagrams
/// on a port, without waiting unless a blocking receiver was requested.
class SORVEK_API PortMultiCastReceive : public PortMultiCast
{
public:
    /// `address` is the group in dotted IPv4 form; any other text is refused with
    /// a warning and the port will not open. With `block` a read waits until a
    /// datagram arrives. `iface` names the local interface used for the socket's
    /// multicast interface option (its address, 0 if there is none).
    PortMultiCastReceive(const std::string& iface, const std::string& address, int port, bool block);

    /// Creates the socket, binds it to the port on every local address and joins
    /// the group. On failure the socket is closed again and false is returned.
    bool open() override;

    /// Takes one datagram (waiting for it on a blocking receiver) and records its
    /// sender. On true, `tgt` is a new block from the C allocator holding exactly
    /// the datagram (the caller releases it with free) and getTransmitSize() is its
    /// length. Otherwise false with `tgt` null.
    bool read(void*& tgt) override;

private:
    void init(bool addressValid, const std::string& addressText);
};

} // namespace Com
