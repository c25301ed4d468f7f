// Sending of the message handler: numbering, splitting into frames,
// redirection, raw sends and the transfer statistics.
#include "ComHandler.hh"

#include "ComHandlerInternal.hh"
#include "ErrorBase.hh"
#include "NetPackage.hh"
#include "WireFormat.hh"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Com {

namespace {

// Turns messages and raw blocks into bytes on a port: texts are numbered and cut into frames, and
// a send returns the number or 0. The named sends look up a port and meet in sendViaPort, or in
// sendTextFrame for a one-part text to a stream. Stream bytes then pass writeStream or
// composeStream, which write them at once or, while coalescing is on, append them to a block per
// port in mIn->pending. flushPending empties such a block, and it has to run before a direct write
// to the same port, or newer bytes would overtake older ones.
constexpr size_t kKeptSendBlock = 64u * 1024u; ///< a larger send block is given back after its send

} // namespace

// Returns the message number, or 0 for a null port, an empty text or a failed send. The caller's
// message is changed on the way: sender, number and flags are set, and after a text of several
// parts it holds only the last part.
int ComHandler::sendViaPort(NetMessage& message, PortBase* port, bool)
{
    if (!port)
        return 0;
    if (!message.senderIsFake())
        message.setSender(mName);
    // A message object that is sent again still carries the flag from its last send; left set, it
    // would mark the first of several parts as the end.
    message.clearFlag(NetMessage::FLAG_COMPLETE);
    const size_t total = message.getText().size();
    // An empty text returns before a number is taken, so it leaves no gap in the numbering.
    if (total == 0)
        return 0;
    const int no = static_cast<int>(mNo);
    // Numbers are used up by every message that was tried, sent or not.
    ++mNo;
    message.setNo(no);
    // A text of one part is framed as it is; a longer one part by part.
    const bool single = total <= mMaxTextLen;
    if (single && isStream(*port)) {
        message.setFlag(NetMessage::FLAG_COMPLETE);
        return Internal::sendTextFrame(*this, port,
                                       WireFormat::TextFrameFields{message.getSender(), message.getReceiver(),
                                                                   message.getOrigReceiver(),
                                                                   message.getText(), no, message.getFlags()})
                   ? no
                   : 0;
    }
    // The loop overwrites the message's text with each part, so a longer text is cut from this
    // copy. firstPart reads it too, because by the time of a failure report the message holds the
    // last part.
    const std::string rest = single ? std::string() : message.getText();
    const auto firstPart = [&]() { return single ? message.getText() : rest.substr(0, mMaxTextLen); };
    // On a stream the frames of one message go out in one write (the same bytes
    // as frame by frame); a datagram port carries one frame per datagram.
    const bool stream = isStream(*port);
    const bool debug = mError->getLevel() >= Util::ErrorBase::DBG;
    std::string block;
    std::vector<std::string> parts; ///< for the debug reports only
    for (size_t offset = 0; offset < total;) {
        // With mMaxTextLen 1000 and a text of 2500, the lengths are 1000, 1000 and 500 and the
        // remaining counts 1500, 500 and 0; the part that reaches 0 gets FLAG_COMPLETE.
        const size_t length = std::min<size_t>(mMaxTextLen, total - offset);
        if (!single)
            message.setText(rest.substr(offset, length));
        offset += length;
        const size_t remaining = total - offset;
        if (remaining == 0)
            message.setFlag(NetMessage::FLAG_COMPLETE);
        if (stream) {
            const size_t payload = WireFormat::textPayloadSize(message);
            const size_t at = block.size();
            block.resize(at + Framing::kTextHeaderSize + payload);
            // Taken anew for each frame, since the resize may have moved the block.
            unsigned char* frame = reinterpret_cast<unsigned char*>(&block[at]);
            // The length field counts the header as well as the payload, while the statistics
            // below count the payload alone.
            WireFormat::writeU32(frame, static_cast<uint32_t>(Framing::kTextHeaderSize + payload));
            WireFormat::writeTextPayload(frame + Framing::kTextHeaderSize, message);
            if (mEnableStats)
                mTotalBytesTx += payload;
            if (debug)
                parts.push_back(message.getText());
            continue;
        }
        NetPackage frame(message);
        if (mEnableStats)
            mTotalBytesTx += frame.getSize();
        if (!frame.send(port)) {
            // No receiver may join a message with a hole: the rest is not sent and
            // the caller learns that the message did not go out.
            mError->print(mIn->sendFailureLevel, "ComHandler::send: error when sending msg no. %d, <%s>", no,
                          message.getText().c_str());
            return 0;
        }
        mError->print(Util::ErrorBase::DBG,
                      "ComHandler::send: sent msg no. %d, <%s> to <%s>, portNo = %d, remaining chars = %d",
                      no, message.getText().c_str(), message.getReceiver().c_str(), port->getId(),
                      static_cast<int>(remaining));
    }
    if (stream) {
        // One write covers all frames, so a failure is reported once for the whole message. While
        // coalescing, success may only mean that the bytes are queued; a later write error then
        // shows up in flushPending, after the number was returned.
        if (!Internal::writeStream(*this, port, block.data(), block.size())) {
            mError->print(mIn->sendFailureLevel, "ComHandler::send: error when sending msg no. %d, <%s>", no,
                          firstPart().c_str());
            return 0;
        }
        // Rebuilds the count each part left behind: for parts of 1000, 1000 and 500 it reports
        // 1500, 500 and 0.
        size_t remaining = total;
        for (const std::string& part : parts) {
            remaining -= part.size();
            mError->print(
                Util::ErrorBase::DBG,
                "ComHandler::send: sent msg no. %d, <%s> to <%s>, portNo = %d, remaining chars = %d", no,
                part.c_str(), message.getReceiver().c_str(), port->getId(), static_cast<int>(remaining));
        }
    }
    return no;
}

int ComHandler::send(NetMessage& message, bool needsReceipt)
{
    // The map is consulted once, so redirections do not chain: with a to b and b to c, a message
    // for a goes to b. The message keeps the new receiver after the send, and its first one as the
    // original receiver.
    std::map<std::string, std::string>::const_iterator redir = mRedirMap.find(message.getReceiver());
    if (redir != mRedirMap.end()) {
        mError->print(Util::ErrorBase::NOTICE, "ComHandler::send: re-directing from <%s> to <%s>",
                      message.getReceiver().c_str(), redir->second.c_str());
        message.setOrigReceiver(message.getReceiver());
        message.setReceiver(redir->second);
    }
    return sendViaPort(message, getSendPort(message.getReceiver(), true, true), needsReceipt);
}

int ComHandler::send(const std::string& receiver, const std::string& msgText, bool needsReceipt)
{
    PortBase* port = getSendPort(receiver, true, true);
    // A text of one frame to a stream goes out from the caller's strings: the
    // same frame as from a message made of them, without making one.
    if (port && isStream(*port) && !msgText.empty() && msgText.size() <= mMaxTextLen) {
        // This path bypasses sendViaPort, so it has to take the number itself to keep both paths
        // on one sequence.
        const int no = static_cast<int>(mNo);
        ++mNo;
        return Internal::sendTextFrame(*this, port,
                                       WireFormat::TextFrameFields{mName, receiver, receiver, msgText, no,
                                                                   NetMessage::FLAG_COMPLETE})
                   ? no
                   : 0;
    }
    NetMessage message(receiver, msgText);
    message.setSender(mName);
    return sendViaPort(message, port, needsReceipt);
}

// Only the port is fixed here; the receiver named in the message stays as it is and no redirection
// is looked up.
int ComHandler::sendPublic(NetMessage& message, bool needsReceipt)
{
    return sendViaPort(message, getSendPort(PUBLIC_PORT, true, true), needsReceipt);
}

int ComHandler::sendMaster(NetMessage& message, bool needsReceipt)
{
    return sendViaPort(message, getSendPort(MASTER_PORT, true, true), needsReceipt);
}

int ComHandler::sendRaw(const std::string& receiver, void* data, size_t size, short desc)
{
    return sendViaPortRaw(getSendPort(receiver, true, true), data, size, desc);
}

int ComHandler::sendRaw(const std::string& receiver, void* data, size_t size)
{
    return sendRaw(receiver, data, size, -1);
}

// Raw data takes no message number: the result is 1 or 0. A desc of -1 addresses the port as a
// whole, and on a stream such data may be queued; any other desc is written directly.
int ComHandler::sendViaPortRaw(PortBase* port, void* data, size_t size, short desc)
{
    if (!port)
        return 0;
    // Counted before the write, so an attempt that fails is included.
    if (mEnableStats)
        mTotalBytesTx += size * port->getSendFactor();
    if (isStream(*port) && desc == -1)
        return Internal::writeStream(*this, port, data, size) ? 1 : 0;
    // To one client of a server: what waits for the port goes first.
    if (!mIn->pending.empty() && !Internal::flushPending(*this, port))
        return 0;
    return port->write(data, size, desc) ? 1 : 0;
}

// Writes the bytes or queues them behind what already waits for the port. With a bound of 1000 and
// 900 waiting, 200 more would make 1100, so the 900 are written first and the 200 start a new
// block. False means that these bytes were neither written nor queued, or that their own write
// failed.
bool ComHandler::Internal::writeStream(ComHandler& handler, PortBase* port, const void* data, size_t size)
{
    Internal& in = *handler.mIn;
    if (!in.coalesce) {
        if (!in.pending.empty() && !flushPending(handler, port))
            return false;
        return port->write(const_cast<void*>(data), size, -1);
    }
    std::string& waiting = in.pending[port];
    if (waiting.size() + size > in.coalesceBound && !waiting.empty() && !flushPending(handler, port))
        return false;
    // A block that reaches the bound is not worth queuing. Anything that waited was flushed above,
    // as its size plus this one exceeds the bound, so the entry can be dropped without losing
    // bytes.
    if (size >= in.coalesceBound) {
        in.pending.erase(port);
        return port->write(const_cast<void*>(data), size, -1);
    }
    // Looked up again because flushPending erases the entry, which leaves the reference above
    // dangling.
    in.pending[port].append(static_cast<const char*>(data), size);
    return true;
}

// Lets the caller build a frame directly in its final place, saving a copy. compose must fill
// exactly `size` bytes and must not send anything itself, as its pointer leads into a buffer that
// a send could move or erase. It is not called when the flush before it fails.
template <typename Compose>
bool ComHandler::Internal::composeStream(ComHandler& handler, PortBase* port, size_t size, Compose compose)
{
    Internal& in = *handler.mIn;
    if (in.coalesce && size < in.coalesceBound) {
        // What writeStream does with these bytes, composed in place.
        std::string* waiting = &in.pending[port];
        if (waiting->size() + size > in.coalesceBound && !waiting->empty()) {
            if (!flushPending(handler, port))
                return false;
            waiting = &in.pending[port];
        }
        const size_t at = waiting->size();
        waiting->resize(at + size);
        compose(&(*waiting)[at]);
        return true;
    }
    // Reused from send to send to avoid an allocation each time; writeStream takes care of bytes
    // still waiting.
    std::string& block = in.sendBlock;
    block.resize(size);
    compose(&block[0]);
    const bool written = writeStream(handler, port, block.data(), size);
    if (block.capacity() > kKeptSendBlock)
        std::string().swap(block);
    return written;
}

// Sizes the payload first, so that the frame can be composed in place with its length in front.
// True means written or queued.
bool ComHandler::Internal::sendTextFrame(ComHandler& handler, PortBase* port,
                                         const WireFormat::TextFrameFields& fields)
{
    const size_t payload = WireFormat::textPayloadSize(fields);
    const size_t size = Framing::kTextHeaderSize + payload;
    if (handler.mEnableStats)
        handler.mTotalBytesTx += payload;
    const bool written = composeStream(handler, port, size, [&](char* at) {
        unsigned char* frame = reinterpret_cast<unsigned char*>(at);
        WireFormat::writeU32(frame, static_cast<uint32_t>(size));
        WireFormat::writeTextPayload(frame + Framing::kTextHeaderSize, fields);
    });
    if (!written) {
        handler.mError->print(handler.mIn->sendFailureLevel,
                              "ComHandler::send: error when sending msg no. %d, <%s>", fields.no,
                              fields.text.c_str());
        return false;
    }
    if (handler.mError->getLevel() >= Util::ErrorBase::DBG)
        handler.mError->print(
            Util::ErrorBase::DBG,
            "ComHandler::send: sent msg no. %d, <%s> to <%s>, portNo = %d, remaining chars = %d", fields.no,
            fields.text.c_str(), fields.receiver.c_str(), port->getId(), 0);
    return true;
}

// Takes the port's entry out of the map before writing, so references to it are invalid
// afterwards. Bytes whose write fails are reported and dropped, not kept for another try.
bool ComHandler::Internal::flushPending(ComHandler& handler, PortBase* port)
{
    Internal& in = *handler.mIn;
    const std::map<const PortBase*, std::string>::iterator it = in.pending.find(port);
    if (it == in.pending.end())
        return true;
    std::string bytes;
    bytes.swap(it->second);
    in.pending.erase(it);
    if (bytes.empty() || port->write(&bytes[0], bytes.size(), -1))
        return true;
    handler.mError->print(Util::ErrorBase::WARN,
                          "ComHandler::flushSends: could not write <%zu> bytes sent to port #%d.",
                          bytes.size(), port->getId());
    return false;
}

void ComHandler::setSendCoalescing(bool enable, size_t byteBound)
{
    // A bound of 0 turns coalescing off whatever `enable` says. Switching off writes out what
    // waits, so nothing stays behind in the map.
    mIn->coalesce = enable && byteBound > 0;
    mIn->coalesceBound = byteBound;
    if (!mIn->coalesce)
        flushSends();
}

bool ComHandler::getSendCoalescing() const
{
    return mIn->coalesce;
}

// Carries on after a port that fails and returns false if one did. The loop ends because
// flushPending removes its entry even on failure. Waiting entries are keyed by port pointer and
// written through it, so a port must outlive its entry.
bool ComHandler::flushSends()
{
    bool all = true;
    while (!mIn->pending.empty()) {
        PortBase* port = const_cast<PortBase*>(mIn->pending.begin()->first);
        if (!Internal::flushPending(*this, port))
            all = false;
    }
    return all;
}

bool ComHandler::enableRedirection(const std::string& tgt, const std::string& newTgt)
{
    // An existing redirection for the same target is replaced.
    mRedirMap[tgt] = newTgt;
    mError->print(Util::ErrorBase::NOTICE,
                  "ComHandler::enableRedirection: enabling redirection for <%s> to <%s>", tgt.c_str(),
                  newTgt.c_str());
    return true;
}

bool ComHandler::disableRedirection(const std::string& tgt)
{
    return mRedirMap.erase(tgt) > 0;
}

// Flushes the ports themselves; bytes held back by coalescing are not touched and need flushSends
// first.
void ComHandler::flushSendBuffers()
{
    for (auto& entry : mPortMapSend)
        entry.second->flush();
}

void ComHandler::configTransferStats(bool enable, const double& timeInt)
{
    // Neither the counters nor the clock are reset here. An interval of 0 keeps counting but
    // suppresses the periodic report.
    mEnableStats = enable;
    mStatsInterval = timeInt;
}

bool ComHandler::getStatistics(unsigned int& bytesRx, unsigned int& bytesTx) const
{
    // When statistics are off, the output arguments keep their old values.
    if (!mEnableStats)
        return false;
    bytesRx = static_cast<unsigned int>(mTotalBytesRx);
    bytesTx = static_cast<unsigned int>(mTotalBytesTx);
    return true;
}

void ComHandler::resetStatistics()
{
    mTotalBytesRx = 0;
    mTotalBytesTx = 0;
}

void ComHandler::updateStatistics()
{
    if (!mEnableStats || mStatsInterval == 0.0)
        return;
    const double dt = mStatsClock.getDeltaTime();
    // The test for zero protects the divisions below when the interval is negative.
    if (dt == 0.0 || dt < mStatsInterval)
        return;
    const double tx = static_cast<double>(mTotalBytesTx);
    const double rx = static_cast<double>(mTotalBytesRx);
    fprintf(stderr, "ComHandler::updateStatistics: tx = %ld Bytes, rx = %ld Bytes in %.3lfs\n",
            static_cast<long>(mTotalBytesTx), static_cast<long>(mTotalBytesRx), dt);
    fprintf(stderr, "                              tx = %.3lf MBytes/s, rx = %.3lf MBytes/s\n",
            tx * 1e-6 / dt, rx * 1e-6 / dt);
    // For example, 25,000,000 bytes in 2 s are 12.5 MBytes/s, or 100 Mbit/s, which prints as 10 %.
    fprintf(stderr, "                              tx = %.3lf %% of 1Gbit/s, rx = %.3lf %% of 1Gbit/s\n",
            tx / dt * 100.0 * 1e-9 * 8.0, rx / dt * 100.0 * 1e-9 * 8.0);
    // Clock and counters restart together, so each rate covers its own interval; getStatistics
    // then counts from the last report too.
    mStatsClock.takeTime();
    resetStatistics();
}

} // namespace Com
