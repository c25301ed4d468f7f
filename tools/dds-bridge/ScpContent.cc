/*
 * Takes framed SCP messages apart, vets commands that arrive as separate strings and builds framed
 * messages from them. checkMessage and checkCommand both fill a ScpFields and end in wellFormed,
 * which runs the library's parser and takes its complaint from mCapture. The cheap size and
 * zero-byte checks come before the XML parse. When a check returns false, the output may already
 * be partly filled, so callers should use it on success only.
 */
#include "ScpContent.hh"

#include "ToolSupport.hh"
#include "scpIcd.h"

#include <cstdlib>
#include <cstring>

namespace SorvekDds {

const char* const kDefaultSender = "sorvek-dds-bridge";
const char* const kDefaultReceiver = "any";

namespace {

/// A name field of the header: zero-terminated within its 64 bytes.
bool headerName(const char* field, std::string& name)
{
    // strnlen stops at the end of the field, so a result equal to the field length means that no
    // zero was found.
    const size_t n = strnlen(field, SCP_NAME_LENGTH);
    if (n == SCP_NAME_LENGTH)
        return false;
    name.assign(field, n);
    return true;
}

} // namespace

// mCapture is declared before mParser, so it exists when its address is passed here and is
// destroyed after the parser.
ScpChecker::ScpChecker() : mParser("sorvek-dds-bridge", &mCapture) {}

bool ScpChecker::wellFormed(const std::string& text, std::string& why)
{
    // Cleared first, or the report on an earlier text could be given as the reason for this one.
    mCapture.last.clear();
    if (mParser.handleCommand(text))
        return true;
    why = mCapture.last.empty() ? std::string("the text is not well-formed XML")
                                : "the text is not well-formed XML (" + mCapture.last + ")";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' '))
        why.pop_back();
    return false;
}

bool ScpChecker::checkMessage(const uint8_t* data, size_t size, ScpFields& out, std::string& why)
{
    SCP_MSG_HDR_t hdr;
    if (size < sizeof(hdr)) {
        why = "shorter than its header";
        return false;
    }
    std::memcpy(&hdr, data, sizeof(hdr));
    // The sum is made in 64 bits, so that a huge dataSize cannot wrap round and match.
    if (hdr.dataSize == 0 || uint64_t(SCP_HEADER_SIZE) + hdr.dataSize != size) {
        why = "the text size does not match the message";
        return false;
    }
    if (!headerName(hdr.sender, out.sender) || !headerName(hdr.receiver, out.receiver)) {
        why = "a name in the header has no terminating zero";
        return false;
    }
    const char* text = reinterpret_cast<const char*>(data + SCP_HEADER_SIZE);
    const size_t length = strnlen(text, hdr.dataSize);
    if (length == hdr.dataSize) {
        why = "the text has no terminating zero";
        return false;
    }
    // Zero padding is accepted: "<A/>" with a dataSize of 8 has length 4, and bytes 4 to 7 must
    // all be zero.
    for (size_t i = length; i < hdr.dataSize; ++i) {
        if (text[i] != 0) {
            why = "bytes follow the terminating zero of the text";
            return false;
        }
    }
    if (length == 0) {
        why = "the text is empty";
        return false;
    }
    out.text.assign(text, length);
    return wellFormed(out.text, why);
}

bool ScpChecker::checkCommand(const char* sender, const char* receiver, const char* text, ScpFields& out,
                              std::string& why)
{
    out.sender = sender && *sender ? sender : kDefaultSender;
    out.receiver = receiver && *receiver ? receiver : kDefaultReceiver;
    out.text = text ? text : "";
    if (out.sender.size() > SCP_NAME_MAX_CHARS || out.receiver.size() > SCP_NAME_MAX_CHARS) {
        why = "sender and receiver have at most " + std::to_string(SCP_NAME_MAX_CHARS) + " characters";
        return false;
    }
    if (out.text.empty()) {
        why = "the text is empty";
        return false;
    }
    // The 1 is for the terminating zero that follows the text in the message.
    if (out.text.size() + 1 + SCP_HEADER_SIZE > SorvekTools::kMaxMessageSize) {
        why = "the text of " + std::to_string(out.text.size()) + " bytes is longer than a message may be";
        return false;
    }
    return wellFormed(out.text, why);
}

std::string ScpChecker::toMessage(const ScpFields& f)
{
    size_t size = 0;
    // text2msg hands over a block that must be released with free, so its bytes are copied into a
    // string first.
    void* block = mParser.text2msg(f.sender, f.receiver, f.text, size);
    if (!block)
        return std::string();
    std::string bytes(static_cast<const char*>(block), size);
    std::free(block);
    return bytes;
}

} // namespace SorvekDds
