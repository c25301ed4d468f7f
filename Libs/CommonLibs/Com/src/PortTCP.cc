#include "PortTCP.hh"

#include "BoundedWait.hh"
#include "Clock.hh"
#include "Error.hh"
#include "SocketUtil.hh"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace Com {

namespace {

/// Bound of a blocking send that makes no progress when no positive send
/// time-out is set (microseconds).
constexpr int kDefaultBlockingBoundUs = 1000000;

/// Longest pause between two attempts of a blocking send that made no progress
/// (microseconds); keeps the retries from spinning.
constexpr int kRetryPauseUs = 1000;

/// Largest tail the reader may hand back (pushed-back bytes). A frame that
/// would need more can never complete: the connection is dropped instead of
/// growing the push-back buffer without end.
constexpr size_t kDefaultMaxPushBack = 64u * 1024u * 1024u;

constexpr int kPushBackReadLimit = 20;

/// From this many new bytes on (and without pushed-back bytes) a read hands its
/// receive area over instead of copying it into a new block.
constexpr size_t kHandOverMin = 16384;

/// Tails handed back whole from this size on are held back from delivery until they
/// have doubled (or until kRedeliveryPause times their copy has passed); smaller tails
/// are delivered by every read.
constexpr size_t kDeferMin = 1024u * 1024u;

/// A held-back tail is delivered at the latest once this many times the duration of its
/// copy has passed since it came back: re-delivering takes at most about 1/8 of the time.
constexpr double kRedeliveryPause = 8.0;

/// Blocks of the push-back from this size on are backed by huge pages where the system
/// offers them on request: a large frame then costs few page faults.
constexpr size_t kHugePagesMin = 4u * 1024u * 1024u;

void adviseHugePages(void* block, size_t size)
{
    if (size < kHugePagesMin)
        return;
    const uintptr_t page = 2u * 1024u * 1024u;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // advice only
}

double monotonicSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

PortTCP::PortTCP()
    : mTimeout(0), mReconnect(false), mMultiClient(false), mListenFd(-1), mMaxFd(-1), mBufferSize(100000),
      mHasNoNewData(0), mSizeWarning(false), mError(new Util::Error("PortTCP", Util::ErrorBase::NOTICE)),
      mRcvBuffer(static_cast<char*>(malloc(100000))), mTimeoutSend(10000), mLastDeliveredSize(0),
      mMaxPushBackSize(kDefaultMaxPushBack)
{
    if (!mRcvBuffer)
        mBufferSize = 0;
}

PortTCP::~PortTCP()
{
    PortBase::close();
    free(mRcvBuffer);
    delete mError;
}

void PortTCP::disconnect()
{
    mError->print(Util::ErrorBase::WARN, "PortTCP::disconnect: disconnecting port #%d, descriptor = %d. ",
                  mId, mDescriptor);
    close();
    mReconnect = false;
    dropStreamBuffers();
}

void PortTCP::dropStreamBuffers()
{
    // A stale partial frame must never precede the bytes of a later connection.
    mSendBuffer.clear();
    mPushBackBuffer.clear();
    mPushBackCapacity = 0;
    mDeferFrom = 0;
    mHasNoNewData = 0;
    mLastDeliveredSize = 0;
    mLastDeliveredBlock = nullptr;
}

Package* PortTCP::streamSendBuffer()
{
    return &mSendBuffer;
}

bool PortTCP::write(void* msg, size_t size, short)
{
    if (mReconnect) {
        mReconnect = !open();
        return false;
    }
    if (mDescriptor < 0)
        return false;
    Package* buffer = streamSendBuffer();
    if (writeIntern(msg, size, mDescriptor, buffer))
        return true;
    mError->print(Util::ErrorBase::FATAL, "write: port #%d no longer available. Waiting for re-connect.",
                  mId);
    buffer->clear();
    clearPushBack();
    disconnect();
    return false;
}

bool PortTCP::bufferingResult(int step, size_t lost, int descriptor, Package* sendBuffer)
{
    if (lost > 0 && sendBuffer->sizeError() && !mSizeWarning) {
        mError->print(
            Util::ErrorBase::FATAL,
            "PortTCP::writeIntern: %d: failed buffering %d bytes of remaining new data, decriptor = %d, "
            "port = %d",
            step, static_cast<int>(lost), descriptor, mId);
        sendBuffer->print(false);
        mSizeWarning = true;
    }
    return !sendBuffer->sizeError();
}

bool PortTCP::writeIntern(void* msg, size_t size, int descriptor, Com::Package* sendBuffer)
{
    if (size == 0 || !msg)
        return true;
    if (!sendBuffer)
        return false;
    const int waitUs = mAlwaysSend ? 0 : mTimeoutSend;
    if (mBlockSend)
        return writeAll(static_cast<const char*>(msg), size, descriptor, sendBuffer, waitUs);
    return writeOrBuffer(msg, size, descriptor, sendBuffer, waitUs);
}

size_t PortTCP::sendOnce(const void* data, size_t size, int descriptor, int waitUs, int& ready, int& sendErr)
{
    sendErr = 0;
    ready = getNoReadyWrite(waitUs, descriptor);
    if (ready < 0)
        perror("PortTCP::writeIntern: select()");
    if (!(ready > 0 || (ready == 0 && mAlwaysSend)))
        return 0;
    const ssize_t res = send(descriptor, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (res > 0)
        return static_cast<size_t>(res);
    sendErr = errno;
    return 0;
}

bool PortTCP::writeOrBuffer(void* msg, size_t size, int descriptor, Package* sendBuffer, int waitUs)
{
    const bool own = (msg == sendBuffer->getData());
    // Older bytes first: new bytes wait behind what is still buffered.
    if (!own && sendBuffer->getSize() > 0) {
        if (!writeIntern(sendBuffer->getData(), sendBuffer->getSize(), descriptor, sendBuffer))
            return false;
        if (sendBuffer->getSize() > 0) {
            const bool added = sendBuffer->addData(msg, size);
            return bufferingResult(1, added ? 0 : size, descriptor, sendBuffer);
        }
    }

    int ready = 0;
    int sendErr = 0;
    const size_t sent = sendOnce(msg, size, descriptor, waitUs, ready, sendErr);
    if (sent == size) {
        sendBuffer->clear();
        return true;
    }
    if (own) {
        // Drop what went out even when the flag is set: no byte is sent twice.
        if (sent > 0)
            sendBuffer->removeData(sent);
        return !sendBuffer->sizeError();
    }
    const bool added = sendBuffer->addData(static_cast<char*>(msg) + sent, size - sent);
    return bufferingResult(2, added ? 0 : size - sent, descriptor, sendBuffer);
}

bool PortTCP::writeAll(const char* rest, size_t left, int descriptor, Package* sendBuffer, int waitUs)
{
    // Repeat until every byte is out. Every repetition that makes no progress
    // (failed wait, not writable, failed send) counts against the send time-out
    // measured from the last progress, or against a default bound when no
    // positive time-out is set, so that no write can spin forever. The bound is
    // measured on the monotonic clock, from the first repetition without progress
    // (again after every progress).
    const double limit = (mTimeoutSend > 0 ? mTimeoutSend : kDefaultBlockingBoundUs) * 1e-6;
    Util::BoundedWait bound(limit);
    bool waiting = false;
    for (;;) {
        int ready = 0;
        int sendErr = 0;
        const size_t sent = sendOnce(rest, left, descriptor, waitUs, ready, sendErr);
        if (sent > 0) {
            left -= sent;
            rest += sent;
            if (left == 0)
                return !sendBuffer->sizeError();
            waiting = false;
            continue;
        }
        if (!waiting) {
            bound.restart();
            waiting = true;
        }
        if (bound.expired()) {
            mError->print(Util::ErrorBase::FATAL, "writeIntern: port #%d timed out during sending.", mId);
            return false;
        }
        const int remainingUs = static_cast<int>(bound.remaining() * 1e6) + 1;
        const int pauseUs = std::min(remainingUs, kRetryPauseUs);
        if (sendErr == EAGAIN || sendErr == EWOULDBLOCK)
            SocketUtil::waitReady(descriptor, pauseUs, true);
        else if (ready < 0 || waitUs < pauseUs || sendErr != 0)
            usleep(static_cast<useconds_t>(pauseUs)); // a failed wait returns at once
    }
}

int PortTCP::getNoReady(int usec, int descriptor, bool readWrite)
{
    if (descriptor == -1)
        descriptor = mDescriptor;
    if (descriptor < 0)
        return 0;
    return SocketUtil::waitReady(descriptor, usec, readWrite);
}

int PortTCP::getNoReadyRead(int usec, int descriptor)
{
    return getNoReady(usec, descriptor, false);
}

int PortTCP::getNoReadyWrite(int usec, int descriptor)
{
    return getNoReady(usec, descriptor, true);
}

bool PortTCP::read(void*& tgt)
{
    int ready = 0;
    if (!readable(ready))
        return false;

    // New bytes behind pushed-back ones go straight behind them into the push-back
    // block; only without pushed-back bytes (or without memory for more) into the
    // receive area.
    const size_t held = mPushBackBuffer.getSize();
    const bool inPlace = held > 0 && mRcvBuffer && reservePushBack(held + mBufferSize);
    bool lost = false;
    const size_t count = receiveNewBytes(held, inPlace, ready > 0, lost);
    if (inPlace)
        mPushBackBuffer.setSize(held + count);
    mNoBytes = static_cast<int>(count);
    if (lost) {
        mError->print(Util::ErrorBase::WARN, "PortTCP::read: connection <%d> lost on port #%d. ", mDescriptor,
                      mId);
        disconnect();
        return false;
    }
    if (!offersBytes(held, count, inPlace)) {
        tgt = nullptr;
        return false;
    }

    // Only the handed-back tail is bounded: a block of new bytes alone is at most
    // the receive area, whatever size it was given.
    if (held > mMaxPushBackSize) {
        mError->print(
            Util::ErrorBase::WARN,
            "PortTCP::read: <%zu> bytes of an incomplete frame on port #%d exceed the limit of <%zu> bytes. "
            "Dropping the connection.",
            held, mId, mMaxPushBackSize);
        clearPushBack();
        disconnect();
        return false;
    }

    const char* raw = nullptr; // where the new bytes are in the block
    char* block = deliveredBlock(held, count, inPlace, raw);
    if (!block) {
        mError->print(Util::ErrorBase::FATAL, "read: could not allocate memory!");
        return false;
    }
    const size_t total = held + count;
    mNoBytes = static_cast<int>(total);
    if (mError->getLevel() >= Util::ErrorBase::DBG) {
        mError->print(Util::ErrorBase::DBG, "read: raw message = <%s>",
                      SocketUtil::escapeBytes(raw, count).c_str());
        mError->print(Util::ErrorBase::DBG, "read: tgt = <%s>",
                      SocketUtil::escapeBytes(block, total).c_str());
    }
    clearPushBack();
    mLastDeliveredSize = total;
    mLastDeliveredBlock = block;
    tgt = block;
    return true;
}

bool PortTCP::readable(int& ready)
{
    if (mReconnect) {
        mReconnect = !open();
        return false;
    }
    if (mDescriptor < 0)
        return false;
    ready = getNoReadyRead(0, mDescriptor);
    if (ready >= 0)
        return true;
    const int err = errno;
    if (err != EINTR) {
        mError->print(Util::ErrorBase::WARN,
                      "PortTCP::read: socket <%d> lost on port #%d ( error msg = <%s> )", mDescriptor, mId,
                      strerror(err));
        disconnect();
        return false;
    }
    ready = 0; // interrupted: no data this time
    return true;
}

size_t PortTCP::receiveNewBytes(size_t held, bool inPlace, bool ready, bool& lost)
{
    // While a large incomplete tail is held back, the read takes all the socket has.
    size_t count = 0;
    if (!mRcvBuffer || !(mBlockRcv || ready))
        return 0;
    int flags = 0;
    for (;;) {
        char* into = inPlace ? static_cast<char*>(mPushBackBuffer.getData()) + held + count : mRcvBuffer;
        const ssize_t got = recv(mDescriptor, into, mBufferSize, flags);
        if (got < 0) {
            const int err = errno;
            if (!(err == EAGAIN || err == EWOULDBLOCK || err == EINTR) && count == 0)
                lost = true;
            break; // no data (more), not a lost connection
        }
        if (got == 0) {
            lost = count == 0; // recv returns 0 only at the end of the stream: the peer has gone
            break;
        }
        count += static_cast<size_t>(got);
        if (!inPlace || !deferDelivery(held + count) || !reservePushBack(held + count + mBufferSize))
            break;
        flags = MSG_DONTWAIT;
    }
    return count;
}

bool PortTCP::offersBytes(size_t held, size_t count, bool inPlace)
{
    if (inPlace && deferDelivery(held + count)) {
        // New bytes came: the tail is not stale, so the count of reads without new
        // data starts again (otherwise the tail could be held for good once the bytes
        // stop).
        if (count > 0)
            mHasNoNewData = 0;
        return false; // the incomplete tail waits for more bytes, in place
    }
    mDeferFrom = 0;
    if (count > 0) {
        mHasNoNewData = 0;
        return true;
    }
    if (held == 0)
        return false;
    // Count only reads at which the tail came back unconsumed; a reader that
    // takes complete frames out of the pushed-back bytes starts a new run.
    if (held >= mLastDeliveredSize)
        ++mHasNoNewData;
    else
        mHasNoNewData = 1;
    return mHasNoNewData <= static_cast<unsigned int>(kPushBackReadLimit);
}

char* PortTCP::deliveredBlock(size_t held, size_t count, bool inPlace, const char*& raw)
{
    const size_t total = held + count;
    const bool debug = mError->getLevel() >= Util::ErrorBase::DBG;
    if (inPlace) {
        // The push-back block holds the tail and the new bytes: hand it over.
        if (debug)
            reportPushBackDelivery(held);
        char* block = static_cast<char*>(mPushBackBuffer.getData());
        mPushBackBuffer.setData(nullptr);
        mPushBackBuffer.setSize(0);
        if (mPushBackCapacity > total + total / 2 + 4096) {
            if (void* shrunk = realloc(block, total))
                block = static_cast<char*>(shrunk);
        }
        mPushBackCapacity = 0;
        raw = block + held;
        return block;
    }
    if (held == 0 && count >= kHandOverMin) {
        // A large block without pushed-back bytes: hand the receive area itself
        // over (no copy) and take a fresh one.
        if (char* fresh = static_cast<char*>(malloc(mBufferSize))) {
            char* block = mRcvBuffer;
            mRcvBuffer = fresh;
            if (void* shrunk = realloc(block, total))
                block = static_cast<char*>(shrunk);
            raw = block;
            return block;
        }
    }
    // Every byte of the block is written below, so it needs no zero-filling.
    char* block = static_cast<char*>(malloc(total));
    if (!block)
        return nullptr;
    if (held > 0) {
        if (debug)
            reportPushBackDelivery(held);
        std::memcpy(block, mPushBackBuffer.getData(), held);
    }
    if (count > 0)
        std::memcpy(block + held, mRcvBuffer, count);
    raw = mRcvBuffer;
    return block;
}

void PortTCP::reportPushBackDelivery(size_t held) const
{
    int magic = -1;
    if (held >= 2) {
        uint16_t word = 0;
        std::memcpy(&word, mPushBackBuffer.getData(), sizeof(word));
        magic = word;
    }
    mError->print(Util::ErrorBase::DBG, "read: port %d getting <%d> bytes from push-back, magicNo = %d", mId,
                  static_cast<int>(held), magic);
}

bool PortTCP::reservePushBack(size_t bytes)
{
    if (bytes <= mPushBackCapacity)
        return true;
    const size_t grown = std::max(bytes, 2 * mPushBackCapacity);
    void* block = realloc(mPushBackBuffer.getData(), grown);
    if (!block)
        return false;
    adviseHugePages(block, grown);
    mPushBackBuffer.setData(block);
    mPushBackCapacity = grown;
    return true;
}

bool PortTCP::deferDelivery(size_t have) const
{
    if (mDeferFrom == 0 || have > mMaxPushBackSize)
        return false;
    if (have >= 2 * mDeferFrom)
        return false;
    return monotonicSeconds() - mHandBackAt < kRedeliveryPause * mHandBackCost;
}

bool PortTCP::pushBack(void* data, int size)
{
    if (size < 1)
        return false;
    const size_t bytes = static_cast<size_t>(size);
    // Room for the next reads behind the tail; a large tail may double in place.
    size_t room = bytes + mBufferSize;
    if (bytes >= kDeferMin)
        room = std::min(bytes + std::max<size_t>(bytes, mBufferSize), mMaxPushBackSize + mBufferSize);
    room = std::max(room, bytes);
    // The copy is made before the old block goes: the bytes may lie inside it.
    const double start = monotonicSeconds();
    void* block = malloc(room);
    if (!block)
        return false;
    adviseHugePages(block, room);
    std::memcpy(block, data, bytes);
    mPushBackBuffer.clear();
    mPushBackBuffer.setData(block);
    mPushBackBuffer.setSize(bytes);
    mPushBackCapacity = room;
    const double end = monotonicSeconds();
    // The reader gave back everything it got: it waits for more bytes.
    const bool whole = data == mLastDeliveredBlock && bytes == mLastDeliveredSize;
    mDeferFrom = (whole && bytes >= kDeferMin) ? bytes : 0;
    mHandBackAt = end;
    mHandBackCost = end - start;
    return true;
}

int PortTCP::getPushBackSize() const
{
    return static_cast<int>(mPushBackBuffer.getSize());
}

void PortTCP::clearPushBack()
{
    mPushBackBuffer.clear();
    mPushBackCapacity = 0;
    mDeferFrom = 0;
    mError->print(Util::ErrorBase::DBG, "PortTCP::clearPushBack: called for port %d", mId);
}

bool PortTCP::setRcvBufferSize(unsigned int size)
{
    if (size < 1024)
        size = 1024;
    char* area = static_cast<char*>(malloc(size));
    if (!area)
        return false;
    free(mRcvBuffer);
    mRcvBuffer = area;
    mBufferSize = size;
    return true;
}

bool PortTCP::setSendBufferSize(unsigned int size)
{
    mSendBuffer.setMaxSize(size);
    return true;
}

bool PortTCP::setTimeout(const int& maxTime)
{
    long long usec = static_cast<long long>(maxTime) * 1000LL;
    if (usec > INT_MAX)
        usec = INT_MAX;
    if (usec < INT_MIN)
        usec = INT_MIN;
    mTimeoutSend = static_cast<int>(usec);
    return true;
}

void PortTCP::flush()
{
    Package* buffer = streamSendBuffer();
    if (buffer->getSize() > 0)
        write(buffer->getData(), buffer->getSize(), -1);
}

} // namespace Com
