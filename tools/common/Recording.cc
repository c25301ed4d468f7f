/*
 * Stores received messages in an SQLite file and reads them back with checks. A RecordingWriter is
 * set up by create; add then opens transactions as needed, and maybeCommit or close ends them. The
 * first failed statement stops the writer for good, through a flag that add and commit test. A
 * RecordingReader needs a successful open before its other calls, and start before next, which
 * hands out one message per call. Both sides use SQLite's last error text, so it is fetched before
 * the handle is closed or used again.
 */
#include "Recording.hh"

#include "SorvekVersion.hh"
#include "qzRDBIcd.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace SorvekTools {

namespace {

// The insert leaves out id, so SQLite numbers the rows itself, and next reads messages with equal
// times in that order. The reader accepts only kRecordingSchemaVersion, so a change to these
// tables has to go with a new number there.
const char* kSchema = "CREATE TABLE meta ("
                      "  key   TEXT PRIMARY KEY,"
                      "  value TEXT NOT NULL);"
                      "CREATE TABLE messages ("
                      "  id        INTEGER PRIMARY KEY," // order of receipt
                      "  recv_time REAL NOT NULL,"       // seconds since 1970-01-01 UTC
                      "  sim_time  REAL,"                // RDB: header simTime; NULL for SCP
                      "  frame     INTEGER,"             // RDB: header frameNo; NULL for SCP
                      "  source    TEXT NOT NULL,"       // endpoint the message came from
                      "  protocol  TEXT NOT NULL CHECK (protocol IN ('rdb', 'scp')),"
                      "  bytes     BLOB NOT NULL);" // the whole message as received
                      "CREATE INDEX messages_recv_time ON messages (recv_time);"
                      "CREATE INDEX messages_sim_time ON messages (sim_time);";

// A null handle means SQLite could not even allocate the connection, so there is no message to ask
// it for.
std::string dbError(sqlite3* db, const char* what)
{
    return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

/// Sets one row of the meta table.
bool writeMeta(sqlite3* db, const char* key, const std::string& value, std::string& error)
{
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)", -1, &st,
                                 nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_text(st, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, value.c_str(), -1, SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    // The error is read before the statement is finalized. Finalizing is also right when preparing
    // failed, since SQLite ignores a null statement.
    if (!ok)
        error = dbError(db, "cannot write the meta table");
    sqlite3_finalize(st);
    return ok;
}

/// PRAGMA user_version as text; empty when it cannot be read.
std::string pragmaUserVersion(sqlite3* db)
{
    sqlite3_stmt* st = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        value = std::to_string(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    return value;
}

} // namespace

// Commits an open batch like an explicit close, but drops the error. Callers who need to know
// whether the last batch was stored call close themselves.
RecordingWriter::~RecordingWriter()
{
    std::string ignored;
    close(ignored);
}

// Runs every statement in the string, which kSchema relies on. SQLite allocates the error message,
// so it is freed here after being copied.
bool RecordingWriter::exec(const char* sql, std::string& error)
{
    char* msg = nullptr;
    if (sqlite3_exec(mDb, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        error = std::string(msg ? msg : "failed") + " (" + sql + ")";
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool RecordingWriter::create(const std::string& path, const std::string& sourceText, bool overwrite,
                             unsigned int batchSize, double batchSeconds, bool syncOff, std::string& error)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (!overwrite) {
            error = "<" + path + "> exists: choose another file name, or give --overwrite";
            return false;
        }
        unlink(path.c_str());
        // A write-ahead log left beside the old database could be taken for the log of the new
        // file of the same name, so both side files go with it.
        unlink((path + "-wal").c_str());
        unlink((path + "-shm").c_str());
    }
    mBatchSize = batchSize == 0 ? 1 : batchSize;
    mBatchSeconds = batchSeconds;
    if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails: the message is read from it
        // first, then it is closed. Setting mDb to null makes a later close do nothing.
        error = dbError(mDb, ("cannot create <" + path + ">").c_str());
        sqlite3_close(mDb);
        mDb = nullptr;
        return false;
    }
    sqlite3_busy_timeout(mDb, 2000);
    // The journal and synchronous settings cannot be changed inside a transaction, so they come
    // before BEGIN. Tables, user_version and meta rows are then committed together, so a process
    // killed in between leaves no half-made schema.
    if (!exec("PRAGMA journal_mode=WAL", error) ||
        !exec(syncOff ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=NORMAL", error) ||
        !exec("BEGIN", error) || !exec(kSchema, error) ||
        !exec(("PRAGMA user_version=" + std::to_string(kRecordingSchemaVersion)).c_str(), error))
        return false;
    sqlite3_stmt* meta = nullptr;
    if (sqlite3_prepare_v2(mDb, "INSERT INTO meta (key, value) VALUES (?1, ?2)", -1, &meta, nullptr) !=
        SQLITE_OK) {
        error = dbError(mDb, "cannot prepare");
        return false;
    }
    // The two frame counters start at 0, like mWrittenMissing and mWrittenGaps, so writeFrameGaps
    // has nothing to write until the counts change.
    const std::pair<std::string, std::string> rows[] = {
        {"schema_version", std::to_string(kRecordingSchemaVersion)},
        {"created_by", "sorvek-record"},
        {"created_by_version", SORVEK_VERSION_STRING},
        {"created_at", std::to_string(wallTime())},
        {"source", sourceText},
        {"frames_missing", "0"},
        {"frame_gaps", "0"},
    };
    for (const auto& r : rows) {
        sqlite3_bind_text(meta, 1, r.first.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(meta, 2, r.second.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(meta) != SQLITE_DONE) {
            error = dbError(mDb, "cannot write the meta table");
            sqlite3_finalize(meta);
            return false;
        }
        // A statement that has run must be reset before it can take new values and run again.
        sqlite3_reset(meta);
    }
    sqlite3_finalize(meta);
    if (!exec("COMMIT", error))
        return false;
    // Prepared once, after the messages table exists, and reused by each add until close finalizes
    // it.
    if (sqlite3_prepare_v2(mDb,
                           "INSERT INTO messages (recv_time, sim_time, frame, source, protocol, bytes) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           -1, &mInsert, nullptr) != SQLITE_OK) {
        error = dbError(mDb, "cannot prepare the insert");
        return false;
    }
    return true;
}

bool RecordingWriter::add(const Received& rec, std::string& error)
{
    if (!mDb || mFailed) {
        error = mDb ? "the recording failed before" : "no recording open";
        return false;
    }
    // The transaction begins with the first message and not with the previous commit, so an idle
    // recorder holds none open and the age of a batch counts from its first message.
    if (!mInBatch) {
        if (!exec("BEGIN", error))
            return failed();
        mInBatch = true;
        mBatchStart = monoTime();
        mInBatchCount = 0;
    }
    sqlite3_bind_double(mInsert, 1, rec.recvTime);
    if (rec.msg.protocol == Protocol::rdb) {
        const RDB_MSG_HDR_t* h = nullptr;
        RDB_MSG_HDR_t hdr;
        // Copied into a local header because the received bytes need not be aligned for the
        // struct. The message must hold at least a whole RDB header. SQLite stores a NaN simTime
        // as NULL, which sim_time allows.
        std::memcpy(&hdr, rec.msg.data, sizeof(hdr));
        h = &hdr;
        sqlite3_bind_double(mInsert, 2, h->simTime);
        sqlite3_bind_int64(mInsert, 3, h->frameNo);
    } else {
        sqlite3_bind_null(mInsert, 2);
        sqlite3_bind_null(mInsert, 3);
    }
    sqlite3_bind_text(mInsert, 4, rec.source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(mInsert, 5, protocolName(rec.msg.protocol), -1, SQLITE_STATIC);
    // SQLITE_STATIC saves a copy of the message: its bytes have to stay valid only until the step
    // below, and clearing the bindings drops the pointer before add returns.
    sqlite3_bind_blob64(mInsert, 6, rec.msg.data, rec.msg.size, SQLITE_STATIC);
    const int rc = sqlite3_step(mInsert);
    // The result is checked after the reset, so a failed insert also leaves the statement finished
    // and without bindings.
    sqlite3_reset(mInsert);
    sqlite3_clear_bindings(mInsert);
    if (rc != SQLITE_DONE) {
        error = dbError(mDb, "cannot store a message");
        return failed();
    }
    // Counts messages handed to the database, while mCommitted follows only at commits: with
    // batches of 100 filled by count alone, 250 messages give 250 added and 200 committed.
    ++mAdded;
    ++mInBatchCount;
    return maybeCommit(error);
}

// Returns false in every case, so that callers can write "return failed()", and leaves the error
// text as they set it. Nothing clears mFailed again.
bool RecordingWriter::failed()
{
    // After a failed statement (a full disk, for one) SQLite may have rolled the open
    // batch back by itself: then there is nothing left to commit, and a commit would
    // only fail once more with "no transaction is active".
    mFailed = true;
    // Autocommit is on only when no transaction is open, so together with mInBatch it shows that
    // SQLite has already rolled the batch back.
    if (mInBatch && sqlite3_get_autocommit(mDb)) {
        mInBatch = false;
        mInBatchCount = 0;
    }
    return false;
}

// Only keeps the counts in memory. They reach the file with the next commit, which opens a
// transaction for them if no batch is open.
void RecordingWriter::noteFrameGaps(const FrameGaps& gaps)
{
    mFrameGaps = gaps;
}

bool RecordingWriter::writeFrameGaps(std::string& error)
{
    // Unchanged counts are skipped, which spares each batch two writes to the meta table.
    if (mFrameGaps.missing() == mWrittenMissing && mFrameGaps.gaps() == mWrittenGaps)
        return true;
    if (!writeMeta(mDb, "frames_missing", std::to_string(mFrameGaps.missing()), error) ||
        !writeMeta(mDb, "frame_gaps", std::to_string(mFrameGaps.gaps()), error))
        return false;
    // Set before COMMIT has run. If that fails, the writer is marked failed and these values are
    // not used for another commit.
    mWrittenMissing = mFrameGaps.missing();
    mWrittenGaps = mFrameGaps.gaps();
    return true;
}

// Ends the open batch and writes changed frame counts in the same transaction, so that messages
// and counters reach the file together. With neither a batch nor new counts it does nothing and
// succeeds. After an earlier failure it returns false without touching error.
bool RecordingWriter::commit(std::string& error)
{
    if (mFailed)
        return false;
    const bool gapsChanged = mFrameGaps.missing() != mWrittenMissing || mFrameGaps.gaps() != mWrittenGaps;
    if (!mInBatch && !gapsChanged)
        return true;
    // Only the frame counts changed, so a transaction is opened just for them. mInBatchCount is 0
    // here, and mCommitted stays the same.
    if (!mInBatch) {
        if (!exec("BEGIN", error))
            return failed();
        mInBatch = true;
    }
    if (!writeFrameGaps(error) || !exec("COMMIT", error))
        return failed();
    mInBatch = false;
    mCommitted += mInBatchCount;
    mInBatchCount = 0;
    return true;
}

// No timer runs: age is tested only when this is called. With a batch size of 100 and 0.5 seconds,
// three messages stay uncommitted until the first call at least 0.5 seconds after the batch began.
// Changed frame counts alone do not cause a commit here.
bool RecordingWriter::maybeCommit(std::string& error)
{
    if (mInBatch && (mInBatchCount >= mBatchSize || monoTime() - mBatchStart >= mBatchSeconds))
        return commit(error);
    return true;
}

// A second call finds mDb null and returns true. An earlier failure does not by itself make the
// result false: callers learn of it from the call that failed.
bool RecordingWriter::close(std::string& error)
{
    if (!mDb)
        return true;
    // After a failure the open batch (if SQLite kept it) is given up: its error was
    // reported when it happened.
    bool ok = mFailed || commit(error);
    // SQLite refuses to close a connection that still has unfinalized statements, so the insert
    // goes first. A batch still open after a failure is rolled back by the closing.
    sqlite3_finalize(mInsert);
    mInsert = nullptr;
    if (sqlite3_close(mDb) != SQLITE_OK) {
        error = dbError(mDb, "cannot close the recording");
        ok = false;
    }
    mDb = nullptr;
    return ok;
}

RecordingReader::~RecordingReader()
{
    // The statement goes before its connection, and SQLite accepts null for both, so this also
    // fits a reader that was never opened.
    sqlite3_finalize(mSelect);
    sqlite3_close(mDb);
}

// On failure the handle stays in mDb for the destructor to close. malformed becomes true only once
// the file could be opened but its schema version is missing or does not match.
bool RecordingReader::open(const std::string& path, std::string& error, bool& malformed)
{
    malformed = false;
    if (access(path.c_str(), R_OK) != 0) {
        error = "cannot read <" + path + ">: check the file name";
        return false;
    }
    if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        error = dbError(mDb, ("cannot open <" + path + ">").c_str());
        return false;
    }
    sqlite3_busy_timeout(mDb, 2000);
    sqlite3_stmt* st = nullptr;
    std::string version;
    // SQLite reads a file only when it is first needed, so a file that is no database usually
    // opens without error and fails here. That is why a failure at this point counts as malformed.
    if (sqlite3_prepare_v2(mDb, "SELECT value FROM meta WHERE key = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, "schema_version", -1, SQLITE_STATIC);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            version = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    const std::string why = sqlite3_errmsg(mDb);
    sqlite3_finalize(st);
    if (version.empty()) {
        malformed = true;
        error = "<" + path + "> is not a recording of sorvek-record (" + why + ")";
        return false;
    }
    // The schema version is written twice; a file in which either is unknown, or in
    // which they differ, is not one this reader understands.
    const std::string userVersion = pragmaUserVersion(mDb);
    // Compared as text, so a meta value such as "01" does not match version 1.
    if (version != std::to_string(kRecordingSchemaVersion) || userVersion != version) {
        malformed = true;
        error = "<" + path + "> has schema version " + version + " (meta table) and " +
                (userVersion.empty() ? std::string("none") : userVersion) +
                " (PRAGMA user_version); this tool reads version " + std::to_string(kRecordingSchemaVersion);
        return false;
    }
    return true;
}

// value is left unchanged when the result is false. An empty string counts as found, a NULL as not
// there.
bool RecordingReader::meta(const std::string& key, std::string& value)
{
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(mDb, "SELECT value FROM meta WHERE key = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            found = true;
        }
    }
    sqlite3_finalize(st);
    return found;
}

// The check goes through the whole database, so it takes longer for larger recordings. A healthy
// file gives the single row "ok"; otherwise only the first row is returned.
std::string RecordingReader::integrityProblem()
{
    sqlite3_stmt* st = nullptr;
    std::string problem;
    if (sqlite3_prepare_v2(mDb, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
        problem = sqlite3_errmsg(mDb);
    } else {
        const int rc = sqlite3_step(st);
        const unsigned char* text = rc == SQLITE_ROW ? sqlite3_column_text(st, 0) : nullptr;
        if (!text)
            problem = sqlite3_errmsg(mDb);
        else if (std::strcmp(reinterpret_cast<const char*>(text), "ok") != 0)
            problem = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(st);
    return problem;
}

bool RecordingReader::sources(std::vector<std::string>& out, std::string& error)
{
    sqlite3_stmt* st = nullptr;
    out.clear();
    if (sqlite3_prepare_v2(mDb, "SELECT DISTINCT source FROM messages ORDER BY source", -1, &st, nullptr) !=
        SQLITE_OK) {
        error = dbError(mDb, "cannot read the messages table");
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        if (sqlite3_column_text(st, 0))
            out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    // The loop ends both at the last row and on an error, and only SQLITE_DONE means the list is
    // complete. After an error, out keeps the names read so far.
    if (rc != SQLITE_DONE)
        error = dbError(mDb, "cannot read the messages table");
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// The query has no grouping, so it returns one row even for an empty table. The times and the
// largest size are then NULL and read as 0, so count has to be looked at before them.
bool RecordingReader::summary(long long& count, double& first, double& last, long long& largest,
                              std::string& error)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(
            mDb, "SELECT count(*), min(recv_time), max(recv_time), max(length(bytes)) FROM messages", -1, &st,
            nullptr) != SQLITE_OK ||
        sqlite3_step(st) != SQLITE_ROW) {
        error = dbError(mDb, "cannot read the messages table");
        sqlite3_finalize(st);
        return false;
    }
    count = sqlite3_column_int64(st, 0);
    first = sqlite3_column_double(st, 1);
    last = sqlite3_column_double(st, 2);
    largest = sqlite3_column_int64(st, 3);
    sqlite3_finalize(st);
    return true;
}

// Infinity as the upper bound lets every finite receive time pass, so both forms share one query.
bool RecordingReader::start(double fromTime, std::string& error)
{
    return start(fromTime, std::numeric_limits<double>::infinity(), error);
}

// Can be called again to start over with another range, since the previous statement is finalized
// first. Both ends are included. Rows come by receive time and, where times are equal, by id; if
// the clock was set back during recording, the order of time wins over the order of ids.
bool RecordingReader::start(double fromTime, double untilTime, std::string& error)
{
    sqlite3_finalize(mSelect);
    mSelect = nullptr;
    if (sqlite3_prepare_v2(mDb,
                           "SELECT id, recv_time, protocol, source, bytes FROM messages "
                           "WHERE recv_time >= ?1 AND recv_time <= ?2 ORDER BY recv_time, id",
                           -1, &mSelect, nullptr) != SQLITE_OK) {
        error = dbError(mDb, "cannot read the messages table");
        return false;
    }
    sqlite3_bind_double(mSelect, 1, fromTime);
    sqlite3_bind_double(mSelect, 2, untilTime);
    return true;
}

int RecordingReader::next(StoredMessage& msg, std::string& error)
{
    const int rc = sqlite3_step(mSelect);
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW) {
        error = dbError(mDb, "cannot read the next message");
        return -2;
    }
    msg.id = sqlite3_column_int64(mSelect, 0);
    msg.recvTime = sqlite3_column_double(mSelect, 1);
    const unsigned char* proto = sqlite3_column_text(mSelect, 2);
    const unsigned char* source = sqlite3_column_text(mSelect, 3);
    // SQLite owns the column text only until the next step, so it is copied into msg.
    msg.source = source ? reinterpret_cast<const char*>(source) : "";
    const void* blob = sqlite3_column_blob(mSelect, 4);
    const int n = sqlite3_column_bytes(mSelect, 4);
    const std::string row = "message " + std::to_string(msg.id);
    if (!proto || !protocolFromName(reinterpret_cast<const char*>(proto), msg.protocol)) {
        // The row is consumed, so the caller may go on with the next call. msg is only partly
        // filled at this point: bytes still holds what it held before.
        error = row + " has an unknown protocol";
        return -1;
    }
    // SQLite gives a null pointer for an empty blob, and the length is then taken as 0.
    msg.bytes.assign(static_cast<const uint8_t*>(blob), static_cast<const uint8_t*>(blob) + (blob ? n : 0));
    MessageView view;
    std::string why;
    const FrameResult r = checkFrame(msg.bytes.data(), msg.bytes.size(), view, why);
    // The blob must be exactly one message of the protocol named in its row: 500 stored bytes
    // whose message ends after 480 are refused, as is an SCP message in a row marked rdb.
    if (r != FrameResult::complete || view.size != msg.bytes.size() || view.protocol != msg.protocol) {
        error = row + " is not one whole " + protocolName(msg.protocol) + " message of " +
                std::to_string(msg.bytes.size()) + " bytes" + (why.empty() ? "" : " (" + why + ")");
        return -1;
    }
    return 1;
}

} // namespace SorvekTools
