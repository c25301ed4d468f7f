#pragma once
// SCP texts on both sides of the bridge. From the module: a framed SCP message must
// have zero-terminated names, a text that ends in zero bytes, and well-formed XML.
// From DDS: a command sample must name a sender and receiver that fit the header and
// carry a non-empty, well-formed XML text of a size a message can hold.

#include "ErrorBase.hh"
#include "ScpParser.hh"

#include <cstddef>
#include <cstdint>
#include <string>

namespace SorvekDds {

/// Default names of commands that come from DDS without them.
extern const char* const kDefaultSender;
extern const char* const kDefaultReceiver;

/// The parts of one SCP message.
struct ScpFields
{
    std::string sender;
    std::string receiver;
    std::string text;
};

/// Checks texts for well-formed XML with the library's parser; the parser's own report
/// of a fault is kept as the reason instead of being printed. One object per thread.
class ScpChecker
{
public:
    ScpChecker();
    ScpChecker(const ScpChecker&) = delete;
    ScpChecker& operator=(const ScpChecker&) = delete;

    /// A framed SCP message of `size` bytes (the tools' framing accepted its magic and
    /// sizes) taken apart into `out`; false with `why` when it is malformed.
    bool checkMessage(const uint8_t* data, size_t size, ScpFields& out, std::string& why);

    /// A command sample from DDS; empty names become kDefaultSender / kDefaultReceiver.
    /// False with `why` when it cannot be sent as an SCP message.
    bool checkCommand(const char* sender, const char* receiver, const char* text, ScpFields& out,
                      std::string& why);

    /// Builds the SCP message of `f` (ScpParser::text2msg); empty on failure.
    std::string toMessage(const ScpFields& f);

private:
    /// Keeps the last text the parser reports instead of printing it.
    class Capture : public Util::ErrorBase
    {
    public:
        Capture() : Util::ErrorBase("sorvek-dds-bridge", Util::ErrorBase::WARN) {}
        std::string last;

    protected:
        void processMsgStrg(const char* str, int) override { last = str ? str : ""; }
    };

    bool wellFormed(const std::string& text, std::string& why);

    Capture mCapture;
    Framework::ScpParser mParser;
};

} // namespace SorvekDds
