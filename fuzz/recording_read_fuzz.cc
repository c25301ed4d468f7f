// Fuzz harness: a recording that sorvek-replay reads. Input byte 0 chooses the form:
//   even: the rest is the database file itself (a damaged recording);
//   odd:  the rest describes rows that the harness stores in a fresh database with
//         the recording's tables but without their constraints (a recording whose
//         rows need not match their protocol): a byte for the start time of the
//         read and, bit 0 of it set, a schema version other than the one the tools
//         read; then rows of [protocol length][protocol][source length][source]
//         [time][16-bit length][bytes], a length of 255 (protocol, source) or 65535
//         (bytes) standing for NULL.
// The file is read as the replay reads it: RecordingReader::open, summary, start and
// next until the end or the first refused row. Every message handed out must be one
// whole message of its protocol (checkFrame) of exactly its row's bytes; it goes
// through the replay's package filter too. The file lies in a directory of its own
// under /tmp, removed at exit.

#include "FuzzSupport.hh"

#include "Recording.hh"
#include "ToolSupport.hh"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string gDir;
std::string gPath;

void removeFiles()
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        unlink((gPath + suffix).c_str());
}

void cleanUp()
{
    removeFiles();
    if (!gDir.empty())
        rmdir(gDir.c_str());
}

bool writeImage(const uint8_t* data, size_t size)
{
    FILE* fp = std::fopen(gPath.c_str(), "wb");
    if (!fp)
        return false;
    const bool ok = std::fwrite(data, 1, size, fp) == size;
    return std::fclose(fp) == 0 && ok;
}

/// Reads `n` bytes from the cursor; false at the end of the input.
bool take(const uint8_t*& at, const uint8_t* end, size_t n, const uint8_t*& out)
{
    if (static_cast<size_t>(end - at) < n)
        return false;
    out = at;
    at += n;
    return true;
}

bool writeRows(const uint8_t* at, const uint8_t* end, double& fromTime)
{
    const uint8_t* p = nullptr;
    if (!take(at, end, 1, p))
        return false;
    fromTime = (p[0] >> 1) / 4.0 - 1.0;
    const char* version = (p[0] & 1) ? "2" : "1";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(gPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool ok =
        sqlite3_exec(db,
                     "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
                     "CREATE TABLE meta (key, value);"
                     "CREATE TABLE messages (id INTEGER PRIMARY KEY, recv_time, sim_time, frame, source,"
                     " protocol, bytes);",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* meta = nullptr;
    sqlite3_stmt* row = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db, "INSERT INTO meta VALUES ('schema_version', ?1)", -1, &meta, nullptr) ==
             SQLITE_OK &&
         sqlite3_bind_text(meta, 1, version, -1, SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_step(meta) == SQLITE_DONE &&
         sqlite3_prepare_v2(
             db, "INSERT INTO messages (recv_time, source, protocol, bytes) VALUES (?1, ?2, ?3, ?4)", -1,
             &row, nullptr) == SQLITE_OK;
    for (int rows = 0; ok && rows < 64; ++rows) {
        const uint8_t *len = nullptr, *proto = nullptr, *source = nullptr, *time = nullptr, *bytes = nullptr;
        if (!take(at, end, 1, len) || !take(at, end, len[0] == 255 ? 0 : len[0], proto))
            break;
        const bool nullProto = len[0] == 255;
        const size_t protoLen = len[0];
        if (!take(at, end, 1, len) || !take(at, end, len[0] == 255 ? 0 : len[0], source))
            break;
        const bool nullSource = len[0] == 255;
        const size_t sourceLen = len[0];
        if (!take(at, end, 1, time) || !take(at, end, 2, len))
            break;
        const size_t n = size_t(len[0]) | (size_t(len[1]) << 8);
        const bool nullBytes = n == 0xFFFF;
        if (!take(at, end, nullBytes ? 0 : n, bytes))
            break;
        sqlite3_reset(row);
        sqlite3_bind_double(row, 1, time[0] / 8.0);
        if (nullSource)
            sqlite3_bind_null(row, 2);
        else
            sqlite3_bind_text(row, 2, reinterpret_cast<const char*>(source), int(sourceLen), SQLITE_STATIC);
        if (nullProto)
            sqlite3_bind_null(row, 3);
        else
            sqlite3_bind_text(row, 3, reinterpret_cast<const char*>(proto), int(protoLen), SQLITE_STATIC);
        if (nullBytes)
            sqlite3_bind_null(row, 4);
        else
            sqlite3_bind_blob(row, 4, bytes, int(n), SQLITE_STATIC);
        ok = sqlite3_step(row) == SQLITE_DONE;
    }
    sqlite3_finalize(meta);
    sqlite3_finalize(row);
    // The reader takes a file only when the version in the meta table and user_version agree.
    ok = ok && sqlite3_exec(db, (std::string("PRAGMA user_version = ") + version).c_str(), nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

void readAll(double fromTime)
{
    SorvekTools::RecordingReader reader;
    std::string error;
    bool malformed = false;
    if (!reader.open(gPath, error, malformed))
        return;
    long long count = 0, largest = 0;
    double first = 0, last = 0;
    (void)reader.summary(count, first, last, largest, error);
    if (!reader.start(fromTime, error))
        return;
    SorvekTools::StoredMessage msg;
    for (long long n = 0;; ++n) {
        if (n > 100000)
            __builtin_trap(); // more rows than any input can hold
        const int r = reader.next(msg, error);
        if (r <= 0)
            break;
        SorvekFuzz::Block block(msg.bytes.size(), msg.bytes.data());
        SorvekFuzz::touch(msg.source.data(), msg.source.size());
        SorvekTools::MessageView view;
        std::string why;
        if (SorvekTools::checkFrame(block.data(), block.size(), view, why) !=
                SorvekTools::FrameResult::complete ||
            view.size != block.size() || view.protocol != msg.protocol)
            __builtin_trap(); // a message the reader should have refused
        if (msg.protocol == SorvekTools::Protocol::rdb) {
            const std::vector<unsigned int> ids = {1, 9, 24};
            (void)SorvekTools::rdbHasPackage(block.data(), block.size(), ids);
            const std::vector<uint8_t> kept = SorvekTools::rdbFilter(block.data(), block.size(), ids);
            if (!kept.empty()) {
                SorvekTools::MessageView again;
                if (SorvekTools::checkFrame(kept.data(), kept.size(), again, why) !=
                        SorvekTools::FrameResult::complete ||
                    again.size != kept.size())
                    __builtin_trap(); // the filter made a message that is not whole
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SorvekFuzz::silenceLibraryOutput();
    if (gDir.empty()) {
        char dir[] = "/tmp/sorvek-fuzz-recording.XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        gDir = dir;
        gPath = gDir + "/recording.sqlite";
        std::atexit(cleanUp);
    }
    if (size < 1)
        return 0;
    removeFiles();
    double fromTime = 0.0;
    const bool written =
        (data[0] & 1) ? writeRows(data + 1, data + size, fromTime) : writeImage(data + 1, size - 1);
    if (written)
        readAll(fromTime);
    removeFiles();
    return 0;
}
