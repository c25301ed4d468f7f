#include "WireFormat.hh"

#include "NetMessage.hh"

namespace Com {
namespace WireFormat {

namespace {

/// Reads the size-prefixed string at `offset`: the size must be at least 1 and
/// the string must lie inside the payload and hold its terminator.
bool readSizedString(const unsigned char* data, size_t size, size_t& offset, TextField& out,
                     int32_t& fieldSize, const char*& reason)
{
    if (size - offset < 4) {
        reason = "size field beyond the payload";
        return false;
    }
    fieldSize = readI32(data + offset);
    offset += 4;
    if (fieldSize < 1) {
        reason = "size field below 1";
        return false;
    }
    if (static_cast<size_t>(fieldSize) > size - offset) {
        reason = "string beyond the payload";
        return false;
    }
    const void* zero = std::memchr(data + offset, 0, static_cast<size_t>(fieldSize));
    if (!zero) {
        reason = "string without terminator";
        return false;
    }
    out.data = reinterpret_cast<const char*>(data + offset);
    out.size = static_cast<size_t>(static_cast<const unsigned char*>(zero) - (data + offset));
    offset += static_cast<size_t>(fieldSize);
    return true;
}

} // namespace

namespace {

// The fixed start, the receiver's and orig receiver's size fields and three terminators.
constexpr size_t kFixedPayload = sizeof(Framing::TextPayloadHeader) + 2 * sizeof(int32_t) + 3;

} // namespace

size_t textPayloadSize(const TextFrameFields& fields)
{
    return kFixedPayload + fields.sender.size() + fields.receiver.size() + fields.origReceiver.size() +
           fields.text.size() + 1;
}

size_t textPayloadSize(const NetMessage& msg)
{
    return textPayloadSize(TextFrameFields{msg.getSender(), msg.getReceiver(), msg.getOrigReceiver(),
                                           msg.getText(), msg.getNo(), msg.getFlags()});
}

void writeTextPayload(unsigned char* at, const TextFrameFields& fields)
{
    const std::string& sender = fields.sender;
    const std::string& receiver = fields.receiver;
    const std::string& orig = fields.origReceiver;
    const std::string& text = fields.text;
    const size_t hdrLength = kFixedPayload + sender.size() + receiver.size() + orig.size();
    writeI32(at + offsetof(Framing::TextPayloadHeader, hdrLength), static_cast<int32_t>(hdrLength));
    writeI32(at + offsetof(Framing::TextPayloadHeader, no), fields.no);
    writeI32(at + offsetof(Framing::TextPayloadHeader, flags), fields.flags);
    at += offsetof(Framing::TextPayloadHeader, senderSize);
    for (const std::string* field : {&sender, &receiver, &orig}) {
        writeI32(at, static_cast<int32_t>(field->size() + 1));
        std::memcpy(at + 4, field->data(), field->size());
        at[4 + field->size()] = 0;
        at += 4 + field->size() + 1;
    }
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = 0;
}

void writeTextPayload(unsigned char* at, const NetMessage& msg)
{
    writeTextPayload(at, TextFrameFields{msg.getSender(), msg.getReceiver(), msg.getOrigReceiver(),
                                         msg.getText(), msg.getNo(), msg.getFlags()});
}

bool parseTextPayload(const void* data, size_t size, TextPayload& out, const char*& reason)
{
    // Fixed part: header length, number, flags and the sender's size field.
    if (!data || size < sizeof(Framing::TextPayloadHeader)) {
        reason = "payload shorter than its fixed part";
        return false;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    out.no = readI32(bytes + offsetof(Framing::TextPayloadHeader, no));
    out.flags = readI32(bytes + offsetof(Framing::TextPayloadHeader, flags));
    size_t offset = offsetof(Framing::TextPayloadHeader, senderSize);
    int32_t fieldSize = 0;
    if (!readSizedString(bytes, size, offset, out.sender, fieldSize, reason))
        return false;
    if (!readSizedString(bytes, size, offset, out.receiver, fieldSize, reason))
        return false;
    if (!readSizedString(bytes, size, offset, out.origReceiver, fieldSize, reason))
        return false;
    out.hasOrigReceiver = fieldSize > 1;
    const void* zero = offset < size ? std::memchr(bytes + offset, 0, size - offset) : nullptr;
    if (!zero) {
        reason = "text without terminator";
        return false;
    }
    out.text.data = reinterpret_cast<const char*>(bytes + offset);
    out.text.size = static_cast<size_t>(static_cast<const unsigned char*>(zero) - (bytes + offset));
    return true;
}

} // namespace WireFormat
} // namespace Com
