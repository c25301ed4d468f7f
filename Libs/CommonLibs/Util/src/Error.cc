/*
 * Turns accepted messages into lines on standard error and a structured record of the latest one.
 * Messages arrive through the print path of the base class, which filters them by level and count
 * and then calls processMsgStrg; that method checks the shell threshold for the line, and the log
 * and prompt thresholds for the record. The record is filled only once a clock has been set. Shell
 * output can be diverted to a file by switching the process's standard error descriptor, which
 * moves everything written there, not just this reporter's lines.
 */
#include "Error.hh"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "Clock.hh"

namespace Util {

namespace {

// Copies at most size-1 bytes of `text` and always terminates the copy.
void copyCut(char* target, size_t size, const std::string& text)
{
    // The size must be at least 1, because size - 1 would wrap for 0. With size 8, a text of 10
    // bytes keeps 7 and the terminator lands at index 7.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

std::string hostName()
{
    char name[256];
    if (gethostname(name, sizeof(name) - 1) != 0)
        return "unknownHost";
    // POSIX allows a name that was cut to come back unterminated, so the byte held back from the
    // call closes it.
    name[sizeof(name) - 1] = '\0';
    return name;
}

} // namespace

Error::Error(const std::string& facility, int level)
    : ErrorBase(facility, level), mShellLevel(DBG), mLogLevel(DBG), mPromptLevel(FATAL), mClock(nullptr),
      mComHandler(nullptr), mLogFileHandle(nullptr), mSavedStderr(-1), mLastLogRecord()
{
}

Error::~Error()
{
    // The redirection of the process's shell output outlives the reporter: the
    // standard error descriptor keeps pointing at the log file. Only the
    // reporter's own handles are released.
    if (mLogFileHandle) {
        std::fflush(stderr);
        std::fclose(mLogFileHandle);
    }
    if (mSavedStderr >= 0)
        close(mSavedStderr);
}

void Error::enableShell(int level)
{
    mShellLevel = level;
}

void Error::disableShell()
{
    mShellLevel = NONE;
}

void Error::enablePrompt(int level)
{
    mPromptLevel = level;
}

void Error::disablePrompt()
{
    mPromptLevel = NONE;
}

bool Error::setClock(Util::Clock* clock)
{
    // The first clock stays; later calls change nothing and still return true.
    if (!mClock)
        mClock = clock;
    return true;
}

bool Error::logMsg(const std::string& msg, int no, int level)
{
    if (!mClock)
        return false;

    LOG_STRUCT record;
    std::memset(&record, 0, sizeof(record));
    copyCut(record.msg, sizeof(record.msg), msg);
    copyCut(record.facility, sizeof(record.facility), mFacility);
    record.dayTime = Clock::getTime();
    record.simTime = mClock->getDeltaTime();
    record.level = level;
    record.msgNo = no;
    record.flags = 0;
    mLastLogRecord = record;
    return true;
}

void Error::enableShellToFile()
{
    std::string fileName = mFacility + "ShellOutput_" + hostName() + ".log";
    std::fprintf(stderr, "NOTE: all further shell outputs will be re-directed to the log file <%s>.\n",
                 fileName.c_str());

    // The file is opened first and put in place of the standard error stream
    // only when that worked, so a file that cannot be created leaves standard
    // error as it was.
    FILE* file = std::fopen(fileName.c_str(), "w+e");
    // A descriptor saved by an earlier call is kept, because standard error already points at a
    // log file by then and a new duplicate would lose the original target.
    int saved = mSavedStderr;
    if (file && saved < 0)
        saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    std::fflush(stderr);
    if (!file || saved < 0 || dup2(fileno(file), STDERR_FILENO) < 0) {
        if (file)
            std::fclose(file);
        // Only a duplicate made by this call is closed; an earlier one is still needed by
        // disableShellToFile.
        if (saved >= 0 && saved != mSavedStderr)
            close(saved);
        std::fprintf(stderr, "FATAL: could not open log file <%s>.\n", fileName.c_str());
        mUseColor = false;
        return;
    }
    if (mLogFileHandle)
        std::fclose(mLogFileHandle);
    mLogFileHandle = file;
    mSavedStderr = saved;
    mUseColor = false;
}

void Error::disableShellToFile()
{
    if (mLogFileHandle) {
        // Buffered text must reach the log file before the descriptor is switched back.
        std::fflush(stderr);
        if (mSavedStderr >= 0) {
            dup2(mSavedStderr, STDERR_FILENO);
            close(mSavedStderr);
            mSavedStderr = -1;
        }
        std::fclose(mLogFileHandle);
        mLogFileHandle = nullptr;
    }
    mUseColor = colorByDefault();
}

void Error::processMsgStrg(const char* str, int level)
{
    if (level <= mShellLevel) {
        setColor(level);
        std::string line = getLevelName(level);
        line += ' ';
        if (mShowDaytime)
            line += Clock::toDateString(Clock::getTime(), false);
        line += '(';
        line += mFacility;
        line += "): \"";
        line += str ? str : "";
        line += "\"\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        resetColor();
    }
    if (level <= mLogLevel || level <= mPromptLevel)
        logMsg(str ? str : "", mNo, level);
    // The number advances even when nothing was shown, since checkMsgCount compares it with the
    // local limit.
    if (mNo < INT_MAX)
        ++mNo;
}

} // namespace Util
