#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "ErrorBase.hh"
#include "SorvekExport.hh"

namespace Com {
class ComHandler;
}

namespace Util {

class Clock;

/// The reporter that objects create for themselves. It keeps the filtering and
/// limits of ErrorBase and writes un-numbered lines to the standard error stream
/// up to a shell level, optionally with the time of day, and can redirect the
/// whole shell output of the process into a log file.
class SORVEK_API Error : public ErrorBase
{
public:
    /// Record prepared by the log step; the texts are always zero-terminated.
    struct LOG_STRUCT
    {
        char facility[64];
        char msg[256];
        double dayTime;
        double simTime;
        int level;
        int msgNo;
        uint64_t flags;
    };

    Error(const std::string& facility, int level);

    /// Leaves a redirection of the shell output in force.
    ~Error() override;

    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;

    /// Highest level written to the shell; disableShell() writes nothing.
    void enableShell(int level);
    void disableShell();

    /// Second threshold for the log step; disablePrompt() sets it to NONE.
    void enablePrompt(int level);
    void disablePrompt();

    /// Sets the clock of the log step unless one is set already (the first
    /// stays). Not owned. Returns true.
    bool setClock(Util::Clock* clock);

    /// Prepares a log record of the message and keeps it as the last record; the
    /// texts are cut to 63 and 255 characters. Returns false (and keeps the
    /// previous record) without a clock.
    bool logMsg(const std::string& msg, int no, int level);

    /// The record of the last successful log step; all zero before the first. The
    /// reporter hands its records to no one else.
    const LOG_STRUCT& getLastLogRecord() const { return mLastLogRecord; }

    /// Redirects the standard error stream into the file
    /// <facility>ShellOutput_<host>.log in the working directory and switches
    /// colours off. If the file cannot be created the stream stays as it was.
    void enableShellToFile();

    /// Ends a redirection: the standard error stream is restored, the log file
    /// closed. Switches colours on again.
    void disableShellToFile();

protected:
    void processMsgStrg(const char* str, int level) override;

private:
    int mShellLevel;
    int mLogLevel;
    int mPromptLevel;
    Util::Clock* mClock;          ///< not owned; null until setClock
    Com::ComHandler* mComHandler; ///< not owned; unused by the reporter itself
    FILE* mLogFileHandle;         ///< the log file while redirected, else null
    int mSavedStderr;             ///< duplicate of the original standard error while redirected, else -1
    LOG_STRUCT mLastLogRecord;    ///< prepared by the last successful log step
};

} // namespace Util
