#pragma once

#include <string>

#include "NetMessage.hh"
#include "SorvekExport.hh"

namespace Com {

/// Builds a command text into a message: the command name, "(", named
/// arguments separated by ", ", ")". Text values are written in double quotes
/// as they are ("NULL" for a null or empty text), numbers and truth values
/// bare; floating-point numbers with 6 significant digits in the form of %g,
/// always with a decimal point, whatever locale the process set.
class SORVEK_API NetCommand : public NetMessage
{
public:
    explicit NetCommand(const std::string& command);

    /// Sets the command and the text "<command>()".
    void init(const std::string& command);
    /// Drops all arguments.
    void clear();

    void addArg(const std::string& key, const char* arg);
    void addArg(const std::string& key, const std::string& arg);
    void addArg(const std::string& key, int arg);
    void addArg(const std::string& key, long arg);
    void addArg(const std::string& key, const bool& arg);
    void addArg(const std::string& key, double arg);

private:
    std::string getSeparator() const;
    void insertArgText(const std::string& argStr);
    void addBare(const std::string& key, const std::string& value);
};

} // namespace Com
