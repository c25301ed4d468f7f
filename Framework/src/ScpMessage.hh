#pragma once
// Bytes of SCP messages: building one, and checking a received package against the
// bytes it actually holds before anything is read from it. Used by ScpParser; kept
// apart so that the checks can be exercised on plain byte blocks.

#include <cstddef>
#include <string>

namespace Framework {
namespace ScpMessage {

/// Size of a message carrying `textLength` characters (header, text, terminating
/// zero). False when the text does not fit the 32-bit size field of the header.
bool messageSize(size_t textLength, size_t& msgSize);

/// A zero-filled block from the C allocator holding the header and the text, or null
/// (and `msgSize` 0) when the text is too long or memory runs out. Names are cut to
/// 63 characters.
void* build(const std::string& sender, const std::string& receiver, const std::string& text, size_t& msgSize);

/// Why a package was refused.
enum Check
{
    CHECK_OK = 0,
    CHECK_NO_DATA,      ///< no bytes at all
    CHECK_SHORT_HEADER, ///< fewer than the 136 header bytes
    CHECK_WRONG_MAGIC,  ///< the first word is not the SCP magic number
    CHECK_TEXT_BEYOND,  ///< dataSize announces more bytes than follow the header
};

/// A package that passed check(): the text lies within the bytes given.
struct View
{
    std::string sender;         ///< read within its 64-byte field
    const char* text = nullptr; ///< the dataSize bytes behind the header
    size_t dataSize = 0;
};

/// Checks `size` bytes at `data` (any alignment): the header is complete, its magic
/// number is read first, and header plus dataSize lie within `size`. On CHECK_OK
/// `view` describes the package; a refusal other than CHECK_NO_DATA writes one line
/// "ScpParser::<operation>: ..." to the standard error stream.
Check check(const void* data, size_t size, const char* operation, View& view);

/// The sender's name in the `size` bytes at `data`: up to its zero byte, within its
/// 64-byte field and within the bytes given; empty when they do not reach the field.
/// Nothing else of the package (not even its magic number) is looked at.
std::string senderOf(const void* data, size_t size);

/// package2string: the dataSize bytes of text without trailing zero bytes; "" for no
/// data; "<ScpError/>" for a refused package. `sender` (if given) receives the
/// sender's name as senderOf() reads it, before the package is checked, so a refused
/// package still names its sender.
std::string packageText(const void* data, size_t size, std::string* sender);

/// handlePackage: the text up to its first zero byte within dataSize. CHECK_OK, or
/// why the package was refused.
Check packageXml(const void* data, size_t size, std::string& text);

} // namespace ScpMessage
} // namespace Framework
