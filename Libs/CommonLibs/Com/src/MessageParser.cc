/*
 * Takes a text command such as move(x=1,y=2) apart and looks up its arguments by key. init() cuts
 * off the command name and the argument list and then points the scanner at the list alone, which
 * the lookups walk token by token. They share that scanner position: with auto reset on, a
 * getArg() search starts at the front, otherwise it goes on where the last one stopped. The typed
 * overloads fetch the value as text first and fall back to the given default.
 */
#include "MessageParser.hh"

#include "CommandName.hh"
#include "NetMessage.hh"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace Com {

namespace {

// Shared by commandName() and init(), so that both cut the command at the same characters.
const char kArgDelims[] = "(),=\"";
// The bool overload of getArg() relies on this being neither "true" nor "false".
const char kNotFound[] = "n/a";

/// strtod in the C locale: a host that chose a decimal-comma locale still reads "1.5".
double toDouble(const std::string& text)
{
    // A locale object of its own leaves the locale of the process alone, which setlocale() would
    // change for all threads.
    locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale)
        return strtod(text.c_str(), nullptr);
    const double value = strtod_l(text.c_str(), nullptr, cLocale);
    freelocale(cLocale);
    return value;
}

} // namespace

void commandName(const std::string& text, std::string& out)
{
    // As a rule the command is a plain name in front of the first delimiter: taken
    // in place. Anything else (a quote first, an empty name) is left to the scanner.
    const size_t start = text.find_first_not_of(' ');
    if (start != std::string::npos) {
        const size_t end = text.find_first_of(kArgDelims, start);
        if (end == std::string::npos || text[end] != '"') {
            const size_t stop = end == std::string::npos ? text.size() : end;
            if (stop > start) { // text[start] is no blank: the name is not empty
                // Blanks between the name and the delimiter are dropped. In "  start (a=1)" the
                // name begins at 2 and the bracket is at 8, so the search goes back from 7, finds
                // 6 and takes 5 characters.
                const size_t last = text.find_last_not_of(' ', stop - 1);
                out.assign(text, start, last - start + 1);
                return;
            }
        }
    }
    Util::Scanner scanner(text);
    scanner.setDelimiter(kArgDelims);
    out = scanner.getToken();
}

std::string commandName(const std::string& text)
{
    std::string name;
    commandName(text, name);
    return name;
}

MessageParser::MessageParser() : mAutoReset(true) {}

MessageParser::MessageParser(const std::string& text) : mAutoReset(true)
{
    init(text);
}

MessageParser::MessageParser(const Com::NetMessage& msg) : mAutoReset(true)
{
    init(msg);
}

MessageParser::~MessageParser() = default;

// Switches auto reset on again, so autoResetOff() has to be called after init().
void MessageParser::init(const std::string& text)
{
    mAutoReset = true;
    mText = text;
    mScanner.init(mText);
    mScanner.setDelimiter(kArgDelims);
    mCommand = mScanner.getToken();
    mArgList.swap(mScanner.getToken("()")); // the scanner's token is not needed again
    // From here on only the argument list is searched, so the command name cannot be taken for a
    // key.
    mScanner.init(mArgList);
}

void MessageParser::init(const Com::NetMessage& msg)
{
    init(msg.getText());
}

const std::string& MessageParser::getText() const
{
    return mText;
}

const std::string& MessageParser::getCommand() const
{
    return mCommand;
}

const std::string& MessageParser::getArgList() const
{
    return mArgList;
}

void MessageParser::reset()
{
    mScanner.reset();
}

void MessageParser::autoResetOn()
{
    mAutoReset = true;
}

void MessageParser::autoResetOff()
{
    mAutoReset = false;
}

// Tokens without a '=' behind them are skipped: "a,b=2" yields b and 2. It does not rewind by
// itself, even with auto reset on; call reset() to walk the list again. On false both strings are
// empty.
bool MessageParser::getNextArg(std::string& key, std::string& arg)
{
    key.clear();
    arg.clear();
    for (;;) {
        const std::string& token = mScanner.getToken();
        if (token.empty())
            return false;
        if (mScanner.getLastDelimiter() == '=') {
            key = token;
            break;
        }
    }
    arg = mScanner.getToken();
    return true;
}

// The default must not be the same object as arg, which is cleared first. With auto reset off, a
// failed search uses up the rest of the list, so reset() is needed before earlier keys can be
// found.
bool MessageParser::getArg(const std::string& key, std::string& arg, const std::string& def)
{
    arg.clear();
    if (mAutoReset)
        mScanner.reset();
    for (;;) {
        const std::string& token = mScanner.getToken();
        if (token.empty()) {
            arg = def;
            return false;
        }
        // The '=' tells a key from an equal value: looking for speed in "mode=speed,speed=5"
        // passes over the first speed and returns 5.
        if (token == key && mScanner.getLastDelimiter() == '=')
            break;
    }
    arg = mScanner.getToken();
    return true;
}

// True means that the key was found, not that its text was a number: strtol reads "12ab" as 12 and
// "ab" as 0. Without the key, value is left untouched.
bool MessageParser::getLongArg(const std::string& key, long& value)
{
    std::string text;
    if (!getArg(key, text, kNotFound))
        return false;
    value = strtol(text.c_str(), nullptr, 10);
    return true;
}

bool MessageParser::getArg(const std::string& key, int& arg, int def)
{
    long value = 0;
    const bool found = getLongArg(key, value);
    arg = found ? static_cast<int>(value) : def;
    return found;
}

bool MessageParser::getArg(const std::string& key, unsigned int& arg, unsigned int def)
{
    long value = 0;
    const bool found = getLongArg(key, value);
    arg = found ? static_cast<unsigned int>(value) : def;
    return found;
}

bool MessageParser::getArg(const std::string& key, long& arg, long def)
{
    long value = 0;
    const bool found = getLongArg(key, value);
    arg = found ? value : def;
    return found;
}

bool MessageParser::getArg(const std::string& key, unsigned long& arg, unsigned long def)
{
    long value = 0;
    const bool found = getLongArg(key, value);
    arg = found ? static_cast<unsigned long>(value) : def;
    return found;
}

bool MessageParser::getArg(const std::string& key, double& arg, double def)
{
    std::string text;
    if (!getArg(key, text, kNotFound)) {
        arg = def;
        return false;
    }
    arg = toDouble(text);
    return true;
}

// Just the exact words "true" and "false" count. Any other text, such as "1", gives the default
// and false, as a missing key does.
bool MessageParser::getArg(const std::string& key, bool& arg, bool def)
{
    std::string text;
    getArg(key, text, kNotFound);
    if (text == "true") {
        arg = true;
        return true;
    }
    if (text == "false") {
        arg = false;
        return true;
    }
    arg = def;
    return false;
}

} // namespace Com
