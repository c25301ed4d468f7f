#include "ScpMessage.hh"

#include "scpIcd.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Framework {
namespace ScpMessage {

namespace {

void copyName(char (&field)[SCP_NAME_LENGTH], const std::string& name)
{
    const size_t n = name.size() < SCP_NAME_MAX_CHARS ? name.size() : SCP_NAME_MAX_CHARS;
    std::memcpy(field, name.data(), n); // the rest of the field stays zero
}

} // namespace

bool messageSize(size_t textLength, size_t& msgSize)
{
    // dataSize counts the terminating zero and must fit its 32 bits.
    if (textLength >= UINT32_MAX) {
        msgSize = 0;
        return false;
    }
    msgSize = SCP_HEADER_SIZE + textLength + 1;
    return true;
}

void* build(const std::string& sender, const std::string& receiver, const std::string& text, size_t& msgSize)
{
    size_t size = 0;
    void* block = messageSize(text.size(), size) ? std::calloc(1, size) : nullptr;
    if (!block) {
        msgSize = 0;
        return nullptr;
    }
    SCP_MSG_HDR_t hdr;
    std::memset(&hdr, 0, sizeof hdr);
    hdr.magicNo = SCP_MAGIC_NO;
    hdr.version = SCP_VERSION;
    copyName(hdr.sender, sender);
    copyName(hdr.receiver, receiver);
    hdr.dataSize = static_cast<uint32_t>(text.size() + 1);
    std::memcpy(block, &hdr, sizeof hdr);
    if (!text.empty())
        std::memcpy(static_cast<char*>(block) + SCP_HEADER_SIZE, text.data(), text.size());
    msgSize = size;
    return block;
}

std::string senderOf(const void* data, size_t size)
{
    const size_t at = offsetof(SCP_MSG_HDR_t, sender);
    if (!data || size <= at)
        return std::string();
    const size_t room = size - at < SCP_NAME_LENGTH ? size - at : SCP_NAME_LENGTH;
    const char* sender = static_cast<const char*>(data) + at;
    return std::string(sender, strnlen(sender, room));
}

// Every field of a peer's package is checked here before it is used: the header must
// be complete, the magic number is taken before any other field, the text announced
// by dataSize must lie within the bytes given, and the sender's name is read only
// within its 64-byte field (a name without its zero byte is cut).
Check check(const void* data, size_t size, const char* operation, View& view)
{
    if (!data || size == 0)
        return CHECK_NO_DATA;
    if (size < SCP_HEADER_SIZE) {
        std::fprintf(stderr, "ScpParser::%s: incomplete header (<%zu> of %d bytes)\n", operation, size,
                     SCP_HEADER_SIZE);
        return CHECK_SHORT_HEADER;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint16_t magic = 0;
    std::memcpy(&magic, bytes + offsetof(SCP_MSG_HDR_t, magicNo), sizeof magic);
    if (magic != SCP_MAGIC_NO) {
        std::fprintf(stderr, "ScpParser::%s: wrong magic no (%d) expected %d\n", operation, magic,
                     SCP_MAGIC_NO);
        return CHECK_WRONG_MAGIC;
    }
    uint32_t dataSize = 0;
    std::memcpy(&dataSize, bytes + offsetof(SCP_MSG_HDR_t, dataSize), sizeof dataSize);
    if (dataSize > size - SCP_HEADER_SIZE) {
        std::fprintf(stderr,
                     "ScpParser::%s: text of <%u> bytes does not fit the <%zu> bytes behind the header\n",
                     operation, static_cast<unsigned int>(dataSize), size - SCP_HEADER_SIZE);
        return CHECK_TEXT_BEYOND;
    }
    view.sender = senderOf(data, size);
    view.text = reinterpret_cast<const char*>(bytes + SCP_HEADER_SIZE);
    view.dataSize = dataSize;
    return CHECK_OK;
}

std::string packageText(const void* data, size_t size, std::string* sender)
{
    // the sender is given even for a package refused below, as far as the bytes hold it
    if (sender)
        *sender = senderOf(data, size);
    View view;
    const Check result = check(data, size, "package2string", view);
    if (result == CHECK_NO_DATA)
        return std::string();
    if (result != CHECK_OK)
        return "<ScpError/>";
    size_t length = view.dataSize;
    while (length > 0 && view.text[length - 1] == '\0')
        --length;
    return std::string(view.text, length);
}

Check packageXml(const void* data, size_t size, std::string& text)
{
    View view;
    const Check result = check(data, size, "handlePackage", view);
    if (result == CHECK_OK)
        text.assign(view.text, strnlen(view.text, view.dataSize));
    return result;
}

} // namespace ScpMessage
} // namespace Framework
