#pragma once

#include <cstdarg>
#include <string>

#include "SorvekExport.hh"

namespace Util {

/// Levelled message reporter. A message is printed when its level is within the
/// reporter's level and while the process-wide and the per-reporter message
/// limits are not exhausted. The environment variables DCERRORLEVEL (or, when it
/// is unset, QZ_NOTIFY_LEVEL) override every level set by a program, and
/// QZ_MAX_MSG_COUNT, read at each construction, sets the process-wide limit.
/// Output goes to the standard error stream through the virtual hook
/// processMsgStrg, which a derived reporter may replace.
class SORVEK_API ErrorBase
{
public:
    static constexpr int NONE = 0;
    static constexpr int FATAL = 1;
    static constexpr int WARN = 2;
    static constexpr int NOTICE = 3;
    static constexpr int INFO = 4;
    static constexpr int DBG = 5;

    /// A level outside NONE..DBG without an environment override leaves the
    /// reporter at NOTICE.
    ErrorBase(const std::string& facility, int level);

protected:
    /// Output hook: writes one numbered line to the standard error stream.
    /// It is the first virtual member, ahead of the destructor, and keeps the
    /// first slot of the virtual table.
    virtual void processMsgStrg(const char* str, int level);

public:
    virtual ~ErrorBase();

    /// Formats printf-style into at most 2047 characters and hands the text to
    /// the output hook if `level` is within the reporter's level and the limits
    /// allow it.
    void print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    /// Same as print(NOTICE, format, ...).
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    /// Sets the level; a level named in the environment takes precedence, and a
    /// value outside NONE..DBG is ignored.
    void setLevel(int level);

    /// Maps "FATAL", "WARN", "NOTICE", "INFO", "DBG" to their levels and any
    /// other text to NONE, then applies setLevel(int).
    void setLevel(const std::string& strLevel);

    int getLevel() const;

    /// "FATAL", "WARNING", "NOTICE", "INFO", "DEBUG", or "unknown level".
    const std::string getLevelName(int level) const;

    /// Level of "FATAL", "WARN", "NOTICE", "INFO" or "DBG"; -1 for any other text.
    int levelName2Value(const std::string& name) const;

    void setFacility(const std::string& fac);
    const std::string& getFacility() const;

    /// Prints the termination notice at FATAL (subject to level and limits) and
    /// ends the process with exit status `code`.
    [[noreturn]] void exit(int code);

    void disableColor();
    void enableColor();

    /// Whether a derived reporter prefixes each line with the time of day.
    void showDaytime(bool enable);

    /// Per-reporter limit; a negative value means unlimited.
    void setMaxMsgCount(int maxNo);

protected:
    /// Applies the process-wide, then the per-reporter limit. When a limit is
    /// reached its notice is output once (at WARN) and false is returned from
    /// then on.
    bool checkMsgCount();

    /// Writes the colour escape of FATAL, WARN and DBG while colours are on.
    void setColor(int level);

    /// Writes the colour reset sequence while colours are on.
    void resetColor();

    /// Whether colours start on: true unless the environment variable NO_COLOR is
    /// set to a non-empty value. Read at every call.
    static bool colorByDefault();

    int mLevel;
    std::string mFacility;
    int mNo;    ///< messages output so far; serial number of the next one
    int mMaxNo; ///< -1 means unlimited
    bool mUseColor;
    bool mShowDaytime;

    static int sMsgCount;    ///< messages output by all reporters of the process
    static int sMaxMsgCount; ///< -1 means unlimited

private:
    void vprint(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
};

} // namespace Util
