#pragma once
// Recordings of RDB and SCP traffic: SQLite databases with one row per message
// (schema in docs/tools.md). Every statement is prepared with bound parameters.

#include "FrameGaps.hh"
#include "ToolSupport.hh"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace SorvekTools {

/// Version of the schema written into user_version and the meta table.
constexpr int kRecordingSchemaVersion = 1;

/// Writes a new recording: write-ahead logging, messages committed in batches of
/// `batchSize` messages or after `batchSeconds`, whichever comes first, so that a
/// recorder that is killed loses at most its last uncommitted batch.
class RecordingWriter
{
public:
    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    /// Creates `path` (refused when it exists and `overwrite` is false); false with `error`.
    /// `syncOff` skips the flushes to the disk at checkpoints (synchronous=OFF): a killed
    /// recorder still keeps every committed batch, a crash of the whole system may not.
    bool create(const std::string& path, const std::string& sourceText, bool overwrite,
                unsigned int batchSize, double batchSeconds, bool syncOff, std::string& error);
    /// Adds one message; false with `error` when the database refused it.
    bool add(const Received& rec, std::string& error);
    /// The frames the source has missed so far; stored in the meta table (frames_missing,
    /// frame_gaps) with the next commit.
    void noteFrameGaps(const FrameGaps& gaps);
    /// Commits the open batch when it is full or old enough (call it while idle, too).
    bool maybeCommit(std::string& error);
    /// Commits what is open and closes the file; false with `error`.
    bool close(std::string& error);
    unsigned long long committed() const { return mCommitted; }
    unsigned long long added() const { return mAdded; }

private:
    bool exec(const char* sql, std::string& error);
    bool commit(std::string& error);
    bool writeFrameGaps(std::string& error);
    /// Marks the writer failed after a statement failed; returns false.
    bool failed();

    sqlite3* mDb = nullptr;
    sqlite3_stmt* mInsert = nullptr;
    bool mInBatch = false;
    unsigned int mBatchSize = 100;
    double mBatchSeconds = 0.5;
    double mBatchStart = 0.0;
    unsigned int mInBatchCount = 0;
    unsigned long long mAdded = 0;
    unsigned long long mCommitted = 0;
    bool mFailed = false;
    FrameGaps mFrameGaps;
    unsigned long long mWrittenMissing = 0, mWrittenGaps = 0;
};

/// One stored message.
struct StoredMessage
{
    long long id = 0;
    double recvTime = 0.0;
    Protocol protocol = Protocol::rdb;
    std::string source;
    std::vector<uint8_t> bytes;
};

/// Reads a recording in order of receipt. The file is untrusted: the schema version,
/// the protocol names and every message's framing are checked as rows are read.
class RecordingReader
{
public:
    RecordingReader() = default;
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    /// Opens read-only and checks the schema; false with `error` (`malformed` tells a
    /// file that is not a readable recording from one that cannot be opened at all).
    bool open(const std::string& path, std::string& error, bool& malformed);
    /// The value of a key of the meta table; false when it is not there.
    bool meta(const std::string& key, std::string& value);
    /// What SQLite's integrity check finds damaged in the file (its first line); empty when
    /// nothing is.
    std::string integrityProblem();
    /// The distinct sources of the messages, in order of their names.
    bool sources(std::vector<std::string>& out, std::string& error);
    /// Number of messages, first and last receive time, largest message (for `protocols`).
    bool summary(long long& count, double& first, double& last, long long& largest, std::string& error);
    /// Starts reading the messages received at or after `fromTime` (and, when
    /// `untilTime` is given, at or before it).
    bool start(double fromTime, std::string& error);
    bool start(double fromTime, double untilTime, std::string& error);
    /// 1 with the next message in `msg`, 0 at the end, -1 with `error` for a malformed
    /// row (the rows after it can still be read), -2 with `error` when reading failed
    /// (the file is damaged there: nothing after it can be read).
    int next(StoredMessage& msg, std::string& error);

private:
    sqlite3* mDb = nullptr;
    sqlite3_stmt* mSelect = nullptr;
};

} // namespace SorvekTools
