#pragma once
// The command name of a command text without parsing its arguments: what
// MessageParser::getCommand() gives for the same text. Internal; not installed.

#include <string>

namespace Com {

std::string commandName(const std::string& text);
/// The same into `out`, in the room it has.
void commandName(const std::string& text, std::string& out);

} // namespace Com
