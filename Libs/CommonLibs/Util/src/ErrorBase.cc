/*
 * Formats messages printf-style, filters them and hands the finished text to the virtual
 * processMsgStrg, which a derived reporter can replace. Both print overloads go through vprint,
 * where the level is checked first and the message limits second, so a message dropped for its
 * level uses up no count. One limit is shared by all reporters in the process and the other
 * belongs to a single reporter; -1 switches either off. Environment variables take precedence over
 * the level given in code and supply the shared limit.
 */
#include "ErrorBase.hh"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Util {

int ErrorBase::sMsgCount = 0;
int ErrorBase::sMaxMsgCount = -1;

namespace {

constexpr size_t kMessageBufferSize = 2048;

const char* const kGlobalLimitNotice = "Global maximum number of printable messages reached. Output stopped!";
const char* const kLocalLimitNotice = "Local maximum number of printable messages reached. Output stopped!";

// Counters stop at INT_MAX instead of wrapping.
void advance(int& counter)
{
    if (counter < INT_MAX)
        ++counter;
}

// A limit is kept below INT_MAX so that a counter can always step past it.
int clampLimit(long value)
{
    // On platforms with a 64-bit long, 3000000000 becomes INT_MAX - 1. With a limit of INT_MAX the
    // saturating counter could never exceed it, and the notice would be repeated for each message.
    if (value > INT_MAX - 1)
        return INT_MAX - 1;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Level of one of the five names accepted in the environment and by
// levelName2Value, or -1.
int levelOfName(const char* name)
{
    static const struct
    {
        const char* name;
        int level;
    } kNames[] = {{"FATAL", ErrorBase::FATAL},
                  {"DBG", ErrorBase::DBG},
                  {"WARN", ErrorBase::WARN},
                  {"NOTICE", ErrorBase::NOTICE},
                  {"INFO", ErrorBase::INFO}};
    for (const auto& entry : kNames)
        if (std::strcmp(name, entry.name) == 0)
            return entry.level;
    return -1;
}

} // namespace

ErrorBase::ErrorBase(const std::string& facility, int level)
    : mLevel(NOTICE), mFacility(facility), mNo(0), mMaxNo(-1), mUseColor(colorByDefault()),
      mShowDaytime(false)
{
    // An out-of-range level leaves the NOTICE set in the initializer list.
    setLevel(level);

    const char* maxCount = std::getenv("QZ_MAX_MSG_COUNT");
    // Each new reporter reads the variable again and resets the shared limit, while sMsgCount
    // keeps running.
    if (maxCount)
        sMaxMsgCount = clampLimit(std::strtol(maxCount, nullptr, 10));
}

ErrorBase::~ErrorBase() = default;

bool ErrorBase::colorByDefault()
{
    // The NO_COLOR convention: present and not empty means no colour unless asked for.
    const char* noColor = std::getenv("NO_COLOR");
    return !(noColor && noColor[0] != '\0');
}

void ErrorBase::print(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(level, format, args);
    va_end(args);
}

void ErrorBase::print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprint(NOTICE, format, args);
    va_end(args);
}

void ErrorBase::vprint(int level, const char* format, va_list args)
{
    if (level > mLevel)
        return;
    if (!checkMsgCount())
        return;

    char buffer[kMessageBufferSize];
    int written = format ? std::vsnprintf(buffer, sizeof(buffer), format, args) : -1;
    // A null format, a formatting error and an empty result all end here. The message still goes
    // on with empty text, so it is numbered and counted like others.
    if (written <= 0) {
        buffer[0] = '\0';
        std::fputs("Error::print: Cannot create error message.\n", stderr);
    } else if (static_cast<size_t>(written) >= sizeof(buffer)) {
        // vsnprintf returns the full length it needed, so 2047 characters fit and 2048 are
        // reported as cut.
        std::fputs("Error::print: Message has been truncated.\n", stderr);
    }

    processMsgStrg(buffer, level);
    advance(sMsgCount);
}

void ErrorBase::setLevel(int level)
{
    // The environment is consulted on every call, so a valid name there also beats levels set
    // later at run time. An unknown name is reported and the argument is used instead.
    const char* envLevel = std::getenv("DCERRORLEVEL");
    if (!envLevel)
        envLevel = std::getenv("QZ_NOTIFY_LEVEL");

    if (envLevel) {
        int envValue = levelOfName(envLevel);
        if (envValue >= 0) {
            level = envValue;
        } else {
            std::fprintf(stderr, "DCERRORLEVEL can be FATAL, DBG, WARN, NOTICE, INFO but not %s\n", envLevel);
        }
    }

    if (level >= NONE && level <= DBG)
        mLevel = level;
}

void ErrorBase::setLevel(const std::string& strLevel)
{
    int level = levelOfName(strLevel.c_str());
    // An unknown name selects NONE, but the int overload can still replace it from the
    // environment.
    setLevel(level < 0 ? NONE : level);
}

int ErrorBase::getLevel() const
{
    return mLevel;
}

const std::string ErrorBase::getLevelName(int level) const
{
    switch (level) {
    case FATAL:
        // These are display names: "WARNING" and "DEBUG" printed here are not accepted by
        // levelName2Value, which knows "WARN" and "DBG".
        return "FATAL";
    case WARN:
        return "WARNING";
    case NOTICE:
        return "NOTICE";
    case INFO:
        return "INFO";
    case DBG:
        return "DEBUG";
    default:
        return "unknown level";
    }
}

int ErrorBase::levelName2Value(const std::string& name) const
{
    return levelOfName(name.c_str());
}

void ErrorBase::setFacility(const std::string& fac)
{
    mFacility = fac;
}

const std::string& ErrorBase::getFacility() const
{
    return mFacility;
}

void ErrorBase::exit(int code)
{
    // This message passes the same filters as others, so the process can end without showing it.
    print(FATAL, "ErrorBase::exit: terminating execution.");
    std::exit(code);
}

void ErrorBase::disableColor()
{
    mUseColor = false;
}

void ErrorBase::enableColor()
{
    mUseColor = true;
}

void ErrorBase::showDaytime(bool enable)
{
    mShowDaytime = enable;
}

void ErrorBase::setMaxMsgCount(int maxNo)
{
    mMaxNo = maxNo < 0 ? -1 : clampLimit(maxNo);
}

bool ErrorBase::checkMsgCount()
{
    if (sMaxMsgCount != -1) {
        if (sMsgCount > sMaxMsgCount)
            return false;
        if (sMsgCount == sMaxMsgCount) {
            processMsgStrg(kGlobalLimitNotice, WARN);
            // processMsgStrg leaves the shared counter alone, so it is stepped here to make the
            // notice appear once. With a limit of 2, counts 0 and 1 print, count 2 gives the
            // notice, and from 3 on messages are dropped silently.
            advance(sMsgCount);
            return false;
        }
    }
    if (mMaxNo != -1) {
        if (mNo > mMaxNo)
            return false;
        if (mNo == mMaxNo) {
            processMsgStrg(kLocalLimitNotice, WARN);
            advance(mNo);
            return false;
        }
    }
    return true;
}

void ErrorBase::setColor(int level)
{
    if (!mUseColor)
        return;
    switch (level) {
    case FATAL:
        std::fputs("\x1b[31m", stderr);
        break;
    case WARN:
        std::fputs("\x1b[34m", stderr);
        break;
    case DBG:
        std::fputs("\x1b[32m", stderr);
        break;
    default:
        break;
    }
}

void ErrorBase::resetColor()
{
    if (mUseColor)
        std::fputs("\x1b[0m", stderr);
}

void ErrorBase::processMsgStrg(const char* str, int level)
{
    setColor(level);
    int serial = mNo;
    advance(mNo);
    std::string line = getLevelName(level);
    line += " (";
    line += mFacility;
    line += ") / #";
    line += std::to_string(serial);
    line += ": \"";
    line += str ? str : "";
    line += '"';
    std::fwrite(line.data(), 1, line.size(), stderr);
    resetColor();
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace Util
