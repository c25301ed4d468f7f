#pragma once

#include <cstddef>
#include <vector>

#include "Package.hh"
#include "PortBase.hh"
#include "SorvekExport.hh"

namespace Util {
class Error;
}

namespace Com {

/// Abstract base of the TCP ports: a byte stream with a receive area, a
/// push-back buffer (bytes the reader hands back are delivered again, before new
/// bytes, by the next read), a send buffer that keeps what a non-blocking socket
/// does not take at once and sends it before any newer bytes, a blocking send
/// mode bounded by the send time-out, readiness tests, and the reconnect flag
/// through which a lost client connection is re-opened by the next read or write.
///
/// The port owns its descriptor, receive area, buffers and reporter. Reads never
/// wait unless blocking receive was chosen; a non-blocking write waits at most
/// once for the socket. Every disconnect empties the send and push-back buffers.
class SORVEK_API PortTCP : public PortBase
{
public:
    PortTCP();
    /// Closes the descriptor and releases the buffers and the reporter.
    ~PortTCP() override;

    PortTCP(const PortTCP&) = delete;
    PortTCP& operator=(const PortTCP&) = delete;

    bool open() override = 0;

    /// Closes the port; it stays closed (no re-connect). Empties both buffers.
    void disconnect() override;

    /// Sends or buffers the bytes on the port's own connection (`desc` is
    /// ignored). True when they were sent or buffered; false when the port is
    /// closed, is re-connecting (this call's bytes are dropped), or the send failed
    /// for good, in which case all buffered bytes are dropped and the port is
    /// disconnected.
    bool write(void* msg, size_t size, short desc) override;

    /// On true `tgt` is a new block (release with free) with the pushed-back bytes
    /// followed by the new ones, getTransmitSize() bytes long. False when nothing
    /// is to be delivered or the connection was found lost (then disconnected).
    bool read(void*& tgt) override;

    /// Replaces the push-back content with a copy of the bytes; false for size < 1.
    bool pushBack(void* data, int size) override;
    int getPushBackSize() const override;
    void clearPushBack() override;

    /// Readiness of one descriptor within `usec` microseconds; -1 means the port's
    /// own descriptor. 1 ready, 0 not ready (also for a negative descriptor),
    /// negative when the wait itself failed (errno tells why).
    int getNoReady(int usec, int descriptor, bool readWrite);
    int getNoReadyRead(int usec, int descriptor);
    int getNoReadyWrite(int usec, int descriptor);

    /// New receive area of `size` bytes, at least 1024; false (old area kept)
    /// only when memory runs out.
    bool setRcvBufferSize(unsigned int size) override;
    /// Limit of the send buffer (0: none); ignored while more bytes wait.
    bool setSendBufferSize(unsigned int size) override;
    /// Send time-out in milliseconds.
    bool setTimeout(const int& maxTime) override;

    /// Sends what waits in the send buffer (through write).
    void flush() override;

protected:
    /// Send core for `descriptor` with its `sendBuffer` (used by write and by the
    /// server for each client). False means the bytes could not be sent or kept:
    /// the buffer overflowed its limit or a blocking send timed out.
    virtual bool writeIntern(void* msg, size_t size, int descriptor, Com::Package* sendBuffer);

    /// Buffer that holds the unsent bytes of the port's own connection.
    virtual Package* streamSendBuffer();

    /// Empties the send and push-back buffers and forgets the push-back count;
    /// every disconnect does so.
    void dropStreamBuffers();

    /// Reports a failed buffering step once per port; returns !sizeError().
    bool bufferingResult(int step, size_t lost, int descriptor, Package* sendBuffer);

    int mTimeout;               ///< connect setting of a client; not read here
    bool mReconnect;            ///< re-open on the next read or write
    bool mMultiClient;          ///< always false
    int mListenFd;              ///< listening socket of a server port, else -1
    int mMaxFd;                 ///< highest descriptor in mTheState
    std::vector<int> mTheState; ///< descriptors a server port watches (any value)
    unsigned int mBufferSize;   ///< size of mRcvBuffer
    Package mSendBuffer;        ///< accepted by write, not yet sent
    Package mPushBackBuffer;    ///< handed back by the reader
    unsigned int mHasNoNewData; ///< consecutive reads that offered an unconsumed tail alone
    bool mSizeWarning;          ///< a send-buffer overflow was reported
    Util::Error* mError;        ///< owned reporter
    char* mRcvBuffer;           ///< owned receive area, from the C allocator
    int mTimeoutSend;           ///< send time-out in microseconds
    size_t mLastDeliveredSize;  ///< bytes delivered by the last successful read
    size_t mMaxPushBackSize;    ///< pushed-back bytes beyond this drop the connection

private:
    // ---- steps of writeIntern ----
    /// One wait for the socket to take bytes and one send without blocking; the
    /// bytes sent (0 when none). `ready` is the wait's result, `sendErr` the
    /// error of a send that failed (else 0).
    size_t sendOnce(const void* data, size_t size, int descriptor, int waitUs, int& ready, int& sendErr);
    /// Non-blocking: sends what the socket takes now, older buffered bytes first,
    /// and keeps the rest in `sendBuffer`.
    bool writeOrBuffer(void* msg, size_t size, int descriptor, Package* sendBuffer, int waitUs);
    /// Blocking: sends until every byte is out or the time-out since the last
    /// progress has passed.
    bool writeAll(const char* data, size_t size, int descriptor, Package* sendBuffer, int waitUs);

    // ---- steps of read ----
    /// The port can be read now (a reconnect pending or a lost socket: no);
    /// `ready` is 1 when the socket has bytes.
    bool readable(int& ready);
    /// Receives the socket's new bytes: behind a held tail in its block when
    /// `inPlace`, else into the receive area. `lost` when the peer has gone.
    size_t receiveNewBytes(size_t held, bool inPlace, bool ready, bool& lost);
    /// Whether this read delivers anything: not while a large tail is held back,
    /// not without new bytes once a tail came back unconsumed too often.
    bool offersBytes(size_t held, size_t count, bool inPlace);
    /// The block handed to the reader (held tail, then the new bytes, which start
    /// at `raw`); null when memory runs out.
    char* deliveredBlock(size_t held, size_t count, bool inPlace, const char*& raw);

    /// Makes room for `bytes` in the push-back block (geometric growth); false when
    /// memory runs out (the block is then unchanged).
    bool reservePushBack(size_t bytes);
    /// True while a large tail that the reader handed back whole is held back from
    /// delivery until it has grown enough (see read).
    bool deferDelivery(size_t have) const;
    /// The debug report of a read that delivers `held` pushed-back bytes.
    void reportPushBackDelivery(size_t held) const;

    // New bytes behind a pushed-back tail are received into the push-back block itself,
    // which grows geometrically; a read hands that block over. A large tail handed back
    // whole (an incomplete frame) is delivered again only once it has doubled, or once
    // the time since it came back is several times what copying it cost, so that an
    // incomplete frame costs time linear in its size however it arrives.
    size_t mPushBackCapacity = 0;              ///< bytes allocated for mPushBackBuffer's block
    const void* mLastDeliveredBlock = nullptr; ///< block of the last successful read (not owned)
    size_t mDeferFrom = 0;                     ///< size of a large tail handed back whole; 0: none
    double mHandBackAt = 0.0;                  ///< monotonic time that tail came back, seconds
    double mHandBackCost = 0.0;                ///< seconds its copy took
};

} // namespace Com
