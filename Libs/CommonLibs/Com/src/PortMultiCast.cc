/*
 * Holds what multicast senders and receivers share: the error reporter, the group address and
 * leaving the group on close. A receiver sets mHasMembership after joining, and close() drops that
 * membership before the base class closes the socket.
 */
#include "PortMultiCast.hh"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "Error.hh"

namespace Com {

PortMultiCast::PortMultiCast()
    : mError(new Util::Error("portMultiCast", Util::ErrorBase::NOTICE)), mLoop(false), mTTL(0),
      mOwnAddress(0), mHasMembership(false)
{
    std::memset(&mMcGroup, 0, sizeof(mMcGroup));
    mMcGroup.sin_family = AF_INET;
}

PortMultiCast::~PortMultiCast()
{
    close();
    delete mError;
}

bool PortMultiCast::close()
{
    if (mDescriptor < 0)
        return false;
    if (mHasMembership) {
        struct ip_mreq request;
        std::memset(&request, 0, sizeof(request));
        // Group and interface must match the values used for joining, so mAddress must not change
        // while the membership lasts.
        request.imr_multiaddr.s_addr = static_cast<in_addr_t>(mAddress);
        request.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(mDescriptor, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof(request)) < 0)
            perror("PortMultiCast::close: drop multicast membership");
        // The socket goes now, and the membership with it.
        mHasMembership = false;
    }
    return PortBase::close();
}

} // namespace Com
