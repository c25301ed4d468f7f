/*
 * Turns messages into package contents and moves packages through ports, as text frames with a
 * four-byte length in front or as raw blocks. For sending, wrapMessage() fills the contents and
 * send() adds the length; for receiving, receive() cuts one frame out of what the port read and
 * unwrapMessage() fills a message from it. mBuffer owns the block of a port read only during a
 * receive call, which frees it or hands it to the contents before it returns. A successful receive
 * also records where the package came from.
 */
#include "NetPackage.hh"

#include "ComHandlerInternal.hh"
#include "NetMessage.hh"
#include "WireFormat.hh"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Com {

NetPackage::NetPackage(NetMessage& msg)
    : Package(nullptr, 0), mPortPtr(nullptr), mBuffer(nullptr), mProtocol(PortBase::protoRaw), mDescriptor(-1)
{
    wrapMessage(msg);
}

NetPackage::NetPackage(void* ptr, size_t size)
    : Package(ptr, size), mPortPtr(nullptr), mBuffer(nullptr), mProtocol(PortBase::protoRaw), mDescriptor(-1)
{
}

NetPackage::~NetPackage()
{
    clearBuffer();
}

bool NetPackage::wrapMessage(NetMessage& msg)
{
    const size_t payload = WireFormat::textPayloadSize(msg);
    clear();
    // textPayloadSize() and writeTextPayload() must agree on the layout, since the block has
    // exactly the computed size. The contents take the block over, so it is not freed here.
    unsigned char* block = static_cast<unsigned char*>(calloc(payload, 1));
    if (!block)
        return false;
    WireFormat::writeTextPayload(block, msg);
    setData(block);
    setSize(payload);
    return true;
}

bool NetPackage::unwrapMessage(NetMessage& msg) const
{
    WireFormat::TextPayload fields;
    const char* reason = nullptr;
    // Everything is parsed before the message is touched, so a malformed payload leaves msg as it
    // was.
    if (!WireFormat::parseTextPayload(mData, mSize, fields, reason))
        return false;
    msg.setNo(fields.no);
    msg.clearFlags();
    msg.setFlag(fields.flags);
    // Into the room the strings have: a message filled frame after frame allocates
    // only when a field grows beyond what it held before.
    MessageAccess::sender(msg).assign(fields.sender.data, fields.sender.size);
    MessageAccess::receiver(msg).assign(fields.receiver.data, fields.receiver.size);
    if (fields.hasOrigReceiver)
        MessageAccess::origReceiver(msg).assign(fields.origReceiver.data, fields.origReceiver.size);
    MessageAccess::text(msg).assign(fields.text.data, fields.text.size);
    return true;
}

bool NetPackage::send(PortBase* port) const
{
    if (!port)
        return false;
    // The subtraction is on the side of the constant because mSize + 4 could wrap for a huge size.
    if (mSize > WireFormat::kMaxFrameSize - 4) {
        fprintf(stderr, "NetPackage::send(): package of <%zu> bytes exceeds the frame limit of <%u> bytes\n",
                mSize, WireFormat::kMaxFrameSize);
        return false;
    }
    // The length counts its own four bytes, as the text framing expects: a payload of 10 bytes is
    // sent with the length 14.
    const size_t total = mSize + 4;
    unsigned char* block = static_cast<unsigned char*>(malloc(total)); // every byte is written below
    if (!block) {
        fprintf(stderr, "NetPackage::send(): could not allocate space for message \n");
        exit(-1);
    }
    WireFormat::writeU32(block, static_cast<uint32_t>(total));
    if (mSize > 0)
        std::memcpy(block + 4, mData, mSize);
    const bool result = port->write(block, total, -1);
    free(block);
    return result;
}

bool NetPackage::send(PortBase& port) const
{
    return send(&port);
}

bool NetPackage::readPort(PortBase* port)
{
    clearBuffer();
    // After a failed read the pointer is dropped without being freed, so a port must not hand out
    // a block together with false.
    if (!port || !port->read(mBuffer)) {
        mBuffer = nullptr;
        clear();
        return false;
    }
    return true;
}

// Takes at most one frame per call. If the port reads 50 bytes and the length says 30, the
// contents get 26 bytes and the last 20 go back to the port for the next call. False also covers a
// frame that is still incomplete.
bool NetPackage::receive(PortBase* port)
{
    if (!readPort(port))
        return false;
    const int got = port->getTransmitSize();
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    if (n >= Framing::kTextHeaderSize) {
        const Framing::Frame frame = Framing::frame(Framing::Protocol::text, mBuffer, n);
        const uint32_t total = static_cast<uint32_t>(frame.required);
        if (frame.status == Framing::Status::invalid) {
            // A length that no frame can have: the stream cannot be resynchronised.
            fprintf(stderr,
                    "NetPackage::receive(): frame length <%u> on port #%d outside <%u>..<%u> bytes. "
                    "Dropping the %s.\n",
                    total, port->getId(), Framing::kMinTextFrameSize, Framing::kMaxTextFrameSize,
                    streamUnit(*port));
            discardStream(*port);
            clearBuffer();
            clear();
            return false;
        }
        if (frame.status == Framing::Status::complete) {
            const unsigned char* bytes = static_cast<const unsigned char*>(mBuffer);
            clear();
            addData(const_cast<unsigned char*>(bytes) + Framing::kTextHeaderSize,
                    total - Framing::kTextHeaderSize);
            // The rest lies inside mBuffer, so it has to be handed back before clearBuffer() frees
            // the block.
            if (n > total)
                port->pushBack(const_cast<unsigned char*>(bytes) + total, static_cast<int>(n - total));
            mPort = *port;
            mPortPtr = port;
            mDescriptor = port->getDescriptor();
            clearBuffer();
            return true;
        }
    }
    // An incomplete frame goes back whole, with the same pointer and size. PortTCP recognises a
    // large tail by these and holds it until more bytes have come or a pause is over.
    if (n > 0)
        port->pushBack(mBuffer, static_cast<int>(n));
    clearBuffer();
    clear();
    return false;
}

bool NetPackage::receive(PortBase& port)
{
    return receive(&port);
}

bool NetPackage::receiveRaw(PortBase* port)
{
    if (!readPort(port))
        return false;
    const int got = port->getTransmitSize();
    // The contents take the read block over: no copy of what may be a large read.
    clear();
    // A read without bytes still returns true and leaves the package empty.
    if (got > 0) {
        setData(mBuffer);
        setSize(static_cast<size_t>(got));
    } else {
        clearBuffer();
    }
    // The contents own the block now; a pointer left here would have it freed a second time by the
    // next clearBuffer().
    mBuffer = nullptr;
    mPort = *port;
    mPortPtr = port;
    mDescriptor = port->getDescriptor();
    return true;
}

void NetPackage::clearBuffer()
{
    free(mBuffer);
    mBuffer = nullptr;
}

// This is a copy of the base part of the port, made when the package was received, so later
// changes of the live port do not show in it. getPortPtr() refers to the live port, which must
// still exist when it is used.
const PortBase& NetPackage::getPort() const
{
    return mPort;
}

void NetPackage::setPort(const PortBase& port)
{
    mPort = port;
}

const PortBase* NetPackage::getPortPtr() const
{
    return mPortPtr;
}

void NetPackage::setPortPtr(const PortBase* port)
{
    mPortPtr = const_cast<PortBase*>(port);
}

const PortBase::PortProtocol& NetPackage::getProtocol() const
{
    return mProtocol;
}

void NetPackage::setProtocol(const PortBase::PortProtocol& protocol)
{
    mProtocol = protocol;
}

int NetPackage::getDescriptor() const
{
    return mDescriptor;
}

void NetPackage::setDescriptor(int desc)
{
    mDescriptor = desc;
}

} // namespace Com
