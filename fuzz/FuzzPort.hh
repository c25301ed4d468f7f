#pragma once
// A stream port over one end of a Unix socket pair, for the harnesses of the
// receive paths: the harness writes a peer's bytes into the other end and the
// library reads them through the ordinary TCP port code (receive area, push-back
// buffer, lost-connection handling). It never opens anything by itself.

#include "PortTCP.hh"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace SorvekFuzz {

/// A connected stream port whose peer is the harness. A dropped connection stays
/// dropped (open() refuses), as the port of a peer that went away.
class SocketPairPort : public Com::PortTCP
{
public:
    explicit SocketPairPort(PortProtocol protocol, int id = 4711)
    {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            mDescriptor = fds[0];
            mPeer = fds[1];
        }
        mType = tcp;
        mConnected = mDescriptor >= 0;
        mBlockRcv = false;
        mBlockSend = false;
        mId = id;
        mProtocol = protocol;
    }
    ~SocketPairPort() override
    {
        if (mPeer >= 0)
            ::close(mPeer);
    }
    bool open() override { return false; }

    /// Small receive areas make a peer's bytes arrive in several reads.
    void setArea(unsigned int size) { setRcvBufferSize(size); }

    /// Writes `size` bytes as the peer; false when the port dropped the connection
    /// or the socket took fewer.
    bool feed(const void* data, size_t size)
    {
        if (mDescriptor < 0 || mPeer < 0)
            return false;
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t put = ::send(mPeer, at, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            at += put;
            size -= static_cast<size_t>(put);
        }
        return true;
    }

    /// The peer goes away: the next read sees the end of the stream.
    void hangUp()
    {
        if (mPeer >= 0)
            ::close(mPeer);
        mPeer = -1;
    }

    bool dropped() const { return mDescriptor < 0; }

private:
    int mPeer = -1;
};

/// The sizes in which a peer's bytes arrive, chosen by one byte of the input: 0
/// sends everything at once, any other value n pieces of 3 n bytes.
inline size_t pieceSize(uint8_t choice, size_t total)
{
    return choice == 0 ? (total ? total : 1) : size_t(choice) * 3;
}

} // namespace SorvekFuzz
