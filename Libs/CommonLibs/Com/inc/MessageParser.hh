#pragma once

#include <string>

#include "Scanner.hh"
#include "SorvekExport.hh"

namespace Com {

class NetMessage;

/// Takes a command text apart: the command name in front of "(", the argument
/// list between the parentheses, and named arguments (key=value, separated by
/// ", ") with typed conversions and defaults. Numbers are read in the C locale,
/// whatever locale the process set.
class SORVEK_API MessageParser
{
public:
    /// Empty; finds nothing until init().
    MessageParser();
    explicit MessageParser(const std::string& text);
    explicit MessageParser(const Com::NetMessage& msg);
    virtual ~MessageParser();

    void init(const std::string& text);
    /// Uses the message's text.
    void init(const Com::NetMessage& msg);

    const std::string& getText() const;
    const std::string& getCommand() const;
    const std::string& getArgList() const;

    /// The next search starts at the beginning of the argument list.
    void reset();
    /// With automatic reset (the state after init) every getArg searches from
    /// the beginning; without it the search goes on where the last one stopped.
    void autoResetOn();
    void autoResetOff();

    /// The next argument in order; false when the list is exhausted.
    bool getNextArg(std::string& key, std::string& arg);

    /// The value of `key`; `def` and false when it is not there.
    bool getArg(const std::string& key, std::string& arg, const std::string& def);
    bool getArg(const std::string& key, int& arg, int def);
    bool getArg(const std::string& key, unsigned int& arg, unsigned int def);
    bool getArg(const std::string& key, long& arg, long def);
    bool getArg(const std::string& key, unsigned long& arg, unsigned long def);
    bool getArg(const std::string& key, double& arg, double def);
    /// "true" or "false" give their value and true; any other value gives `def`
    /// and false.
    bool getArg(const std::string& key, bool& arg, bool def);

private:
    /// The value read as strtol reads it (0 without digits); false when absent.
    bool getLongArg(const std::string& key, long& value);

    std::string mText;
    Util::Scanner mScanner;
    std::string mDelims;
    std::string mCommand;
    std::string mArg;
    std::string mArgList;
    bool mAutoReset;
};

} // namespace Com
