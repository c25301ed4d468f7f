/*
 * Builds command text of the form name(key=value, key=value), the form that MessageParser takes
 * apart. init writes the name with empty parentheses, and each addArg formats its value and
 * inserts it before the last closing parenthesis, so the text is complete after every call.
 */
#include "NetCommand.hh"

#include <charconv>
#include <string>

namespace Com {

NetCommand::NetCommand(const std::string& command)
{
    init(command);
}

void NetCommand::init(const std::string& command)
{
    setCommand(command);
    setText(command + "()");
}

// Drops the arguments and keeps the command name.
void NetCommand::clear()
{
    init(getCommand());
}

// In "move()" the parentheses are adjacent (4 and 5), so the first argument gets no separator; in
// "move(x=1)" they are 4 and 8, which gives ", ".
std::string NetCommand::getSeparator() const
{
    const size_t open = mText.find('(');
    const size_t close = mText.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1)
        return std::string();
    return ", ";
}

void NetCommand::insertArgText(const std::string& argStr)
{
    const size_t close = mText.rfind(')');
    if (close == std::string::npos)
        mText += argStr;
    else
        mText.insert(close, argStr);
}

void NetCommand::addBare(const std::string& key, const std::string& value)
{
    insertArgText(getSeparator() + key + "=" + value);
}

void NetCommand::addArg(const std::string& key, const char* arg)
{
    addArg(key, std::string(arg ? arg : ""));
}

// An empty string is written as "NULL" in quotes, and so is a null pointer passed to the overload
// above.
void NetCommand::addArg(const std::string& key, const std::string& arg)
{
    addBare(key, "\"" + (arg.empty() ? std::string("NULL") : arg) + "\"");
}

void NetCommand::addArg(const std::string& key, int arg)
{
    addBare(key, std::to_string(arg));
}

void NetCommand::addArg(const std::string& key, long arg)
{
    addBare(key, std::to_string(arg));
}

void NetCommand::addArg(const std::string& key, const bool& arg)
{
    addBare(key, arg ? "true" : "false");
}

void NetCommand::addArg(const std::string& key, double arg)
{
    // to_chars writes the %g form of the C locale, independent of the process's locale.
    char text[64];
    const std::to_chars_result res =
        std::to_chars(text, text + sizeof(text), arg, std::chars_format::general, 6);
    // to_chars adds no terminator, so res.ptr marks the end. 1234567.0 becomes 1.23457e+06.
    addBare(key, std::string(text, res.ptr));
}

} // namespace Com
