// sorvek-info: what a recording of sorvek-record holds, read in one pass over its rows.

#include "ByteFields.hh"
#include "JsonText.hh"
#include "Recording.hh"
#include "ToolSupport.hh"
#include "qzRDBIcd.h"

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace SorvekTools;

namespace {

const char* kTool = "sorvek-info";

/// Gaps listed by name: every one in JSON up to this many, the first few in the text.
constexpr size_t kListedGaps = 1000;
// The text report prints this many gaps and sums up the others in one line.
constexpr size_t kTextGaps = 10;
/// Damaged rows listed by id (all are counted).
constexpr size_t kListedDamage = 20;

struct InfoSettings
{
    bool json = false;
    std::string file;
};

// Returns -1 when the program should go on, else the exit code with which main ends at once.
int readCommandLine(int argc, char** argv, InfoSettings& s, bool& verbose)
{
    CommandLine cl(kTool, "[options] FILE",
                   "Tells what the recording FILE (made by sorvek-record) holds: its duration, start\n"
                   "and end (UTC and simulation time), messages and bytes per protocol and per\n"
                   "source, the frame range, frames missing and the gaps, the largest message and\n"
                   "the recorder that made it. A damaged file is reported with what is damaged,\n"
                   "after what could still be read.\n",
                   "Exit codes: 0 done, 1 FILE could not be opened, 2 wrong arguments, 3 FILE is not\n"
                   "a readable recording or is damaged (what could be read is still reported).\n");
    cl.addFlag("json", 'j', "one JSON object instead of the text (for jq and Python)", s.json);
    std::vector<std::string> operands;
    const int code = cl.parse(argc, argv, operands, 1, "give the FILE of a recording");
    if (code >= 0)
        return code;
    verbose = cl.verbose();
    s.file = operands[0];
    return -1;
}

// Number of messages and sum of their sizes; one message is added to several tallies, such as
// total, protocol and source.
struct Tally
{
    long long messages = 0, bytes = 0;
    void add(size_t size)
    {
        ++messages;
        bytes += static_cast<long long>(size);
    }
};

/// Frames of one run of frame numbers: the lowest and highest number and how often
/// the number changed.
struct FrameRange
{
    // While this is false, min and max hold no frame number and must not be reported.
    bool any = false;
    uint32_t min = 0, max = 0;
    long long frames = 0;
    // The caller decides whether the number changed, so several messages of one frame count once:
    // 5, 5, 6 gives min 5, max 6 and 2 frames.
    void add(uint32_t frameNo, bool changed)
    {
        min = any ? std::min(min, frameNo) : frameNo;
        max = any ? std::max(max, frameNo) : frameNo;
        frames += changed ? 1 : 0;
        any = true;
    }
};

// Frame gaps are followed per source, because the interleaved numbers of two sources would look
// like jumps if they were compared with each other.
struct SourceStats
{
    Tally all, rdb, scp;
    FrameRange range;
    FrameGaps gaps;
};

// A jump in one source's frame numbers: `after` is the last number before it, `next` the number
// that ended it, and `missing` the count that FrameGaps::note returned.
struct Gap
{
    std::string source;
    uint32_t after = 0, next = 0;
    unsigned long long missing = 0;
};

/// The receive time of the first or the last message.
struct Moment
{
    bool any = false;
    double recvTime = 0.0;
};

/// Everything the report says, gathered from the meta table and the rows.
struct RecordingInfo
{
    std::string file;
    bool readable = false; ///< the file is a recording whose rows could be read at all
    // Holds just the keys that were found; an absent key is reported as a fallback text or as
    // null.
    std::map<std::string, std::string> meta;
    Tally total, rdb, scp;
    std::map<std::string, SourceStats> sources;
    FrameRange range;
    std::vector<Gap> gaps;
    // These totals cover every gap noted, also those beyond kListedGaps that the list above leaves
    // out.
    unsigned long long missing = 0, gapCount = 0;
    Moment start, end;
    // Simulation times of the first and last RDB message read; they mean nothing unless haveSim is
    // true.
    double firstSim = 0.0, lastSim = 0.0;
    bool haveSim = false;
    long long largestId = 0;
    size_t largestSize = 0;
    std::string largestProtocol, largestSource;
    // The first kListedDamage descriptions. An empty list means that no damage was found, and main
    // picks the exit code by that.
    std::vector<std::string> damage;
    unsigned long long damagedRows = 0;
};

// Adds one row to the statistics. Every message counts towards the totals, its source, the time
// span and the largest message; an RDB message goes on to simulation time and frame numbers. Rows
// must come in the reader's order, because start, end and gaps depend on it.
void noteMessage(RecordingInfo& info, const StoredMessage& msg)
{
    const size_t size = msg.bytes.size();
    // The first message of a source creates its entry here.
    SourceStats& src = info.sources[msg.source];
    info.total.add(size);
    src.all.add(size);
    if (!info.start.any) {
        info.start.any = true;
        info.start.recvTime = msg.recvTime;
    }
    info.end.any = true;
    info.end.recvTime = msg.recvTime;
    // The strict comparison keeps the earliest of equally large messages. An empty message never
    // gets in, so a largestSize of 0 means that there is nothing to report.
    if (size > info.largestSize) {
        info.largestSize = size;
        info.largestId = msg.id;
        info.largestProtocol = protocolName(msg.protocol);
        info.largestSource = msg.source;
    }
    // Whatever is not RDB is counted as SCP, so the two tallies add up to the total.
    if (msg.protocol != Protocol::rdb) {
        info.scp.add(size);
        src.scp.add(size);
        return;
    }
    info.rdb.add(size);
    src.rdb.add(size);
    // Reads straight from the header at the start of the payload, which must therefore hold at
    // least a whole RDB_MSG_HDR_t.
    const uint32_t frameNo = readU32(msg.bytes.data() + offsetof(RDB_MSG_HDR_t, frameNo));
    double simTime;
    // Copied rather than read through a pointer, since the byte buffer need not be aligned for a
    // double.
    std::memcpy(&simTime, msg.bytes.data() + offsetof(RDB_MSG_HDR_t, simTime), sizeof(simTime));
    if (!info.haveSim)
        info.firstSim = simTime;
    info.haveSim = true;
    info.lastSim = simTime;
    // Both values must be taken before note and add below, which change the state they are read
    // from.
    const bool first = !src.range.any;
    const uint32_t before = src.gaps.last();
    const unsigned long long skipped = src.gaps.note(frameNo);
    src.range.add(frameNo, first || frameNo != before);
    // Uses the source's own change flag, so the overall frame count is the sum over the sources:
    // two sources that both send frames 1 to 3 give the range 1 to 3 with 6 frames.
    info.range.add(frameNo, first || frameNo != before);
    if (skipped > 0) {
        ++info.gapCount;
        info.missing += skipped;
        if (info.gaps.size() < kListedGaps)
            info.gaps.push_back({msg.source, before, frameNo, skipped});
    }
}

// Descriptions beyond the limit are dropped, but the first is always kept, and main repeats it on
// the standard error stream.
void noteDamage(RecordingInfo& info, const std::string& what)
{
    if (info.damage.size() < kListedDamage)
        info.damage.push_back(what);
}

/// Reads `info.file`; the exit code (0, or 1 when it cannot be opened at all).
int gather(RecordingInfo& info)
{
    RecordingReader reader;
    std::string error;
    bool malformed = false;
    // Two kinds of failure: a file that cannot be opened ends the program without a report, while
    // one that opens but is no valid recording is noted as damage and still reported, with
    // `readable` left false.
    if (!reader.open(info.file, error, malformed)) {
        if (!malformed) {
            std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
            return exitFailure;
        }
        noteDamage(info, error);
        return exitOk;
    }
    for (const char* key : {"schema_version", "created_by", "created_by_version", "created_at", "source",
                            "frames_missing", "frame_gaps"}) {
        std::string value;
        if (reader.meta(key, value))
            info.meta[key] = value;
    }
    // A failed integrity check does not stop the reading; rows that can still be read are counted.
    const std::string problem = reader.integrityProblem();
    if (!problem.empty())
        noteDamage(info, "the database is damaged: " + problem);
    // Minus infinity lies before every receive time, so reading begins at the first row.
    if (!reader.start(-std::numeric_limits<double>::infinity(), error)) {
        noteDamage(info, error);
        return exitOk;
    }
    info.readable = true;
    StoredMessage msg;
    // Id of the last message read without error, named if reading breaks off; 0 means that none
    // was read.
    long long lastGood = 0;
    for (;;) {
        // A result of 0 is the end and -1 a single damaged row, after which reading goes on. Any
        // other negative value ends the loop, and a positive one means that msg is filled.
        const int r = reader.next(msg, error);
        if (r == 0)
            break;
        if (r == -1) {
            ++info.damagedRows;
            noteDamage(info, error);
            continue;
        }
        if (r < 0) {
            noteDamage(info, "reading stopped after message " + std::to_string(lastGood) + ": " + error);
            break;
        }
        lastGood = msg.id;
        noteMessage(info, msg);
    }
    // A recorder's count that is present but not a number is damage too; a missing one is not.
    for (const char* key : {"frames_missing", "frame_gaps"}) {
        const auto it = info.meta.find(key);
        unsigned long long n = 0;
        if (it != info.meta.end() && !parseUnsigned(it->second, n))
            noteDamage(info,
                       std::string("the meta table's ") + key + " is not a count: <" + it->second + ">");
    }
    // Damage does not change this result; main derives that exit code from info.damage.
    return exitOk;
}

// Formats seconds since the epoch as UTC with milliseconds: 12.3456 becomes
// 1970-01-01T00:00:12.346Z. Rounding down to whole seconds keeps the fraction positive for times
// before 1970 as well.
std::string utcText(double t)
{
    const double whole = std::floor(t);
    const time_t secs = static_cast<time_t>(whole);
    struct tm tm;
    // gmtime_r fails when the year does not fit its result.
    if (!gmtime_r(&secs, &tm))
        return "?";
    char buf[64];
    const size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm);
    // A fraction such as 0.9996 rounds to 1000, which would need a fourth digit, so it is held at
    // 999 and the second is not carried.
    int ms = static_cast<int>(std::lround((t - whole) * 1000.0));
    if (ms > 999)
        ms = 999;
    std::snprintf(buf + n, sizeof(buf) - n, ".%03dZ", ms);
    return buf;
}

std::string metaOr(const RecordingInfo& info, const char* key, const char* otherwise)
{
    const auto it = info.meta.find(key);
    return it == info.meta.end() ? otherwise : it->second;
}

std::string tallyText(const Tally& t)
{
    return std::to_string(t.messages) + " messages, " + std::to_string(t.bytes) + " bytes";
}

std::string rangeText(const FrameRange& r)
{
    if (!r.any)
        return "no RDB frames";
    return "frames " + std::to_string(r.min) + " to " + std::to_string(r.max) + " (" +
           std::to_string(r.frames) + " frames)";
}

// Prints the parts for which there is data: the meta lines if any key was found, the statistics if
// rows could be read, and the damage in either case.
void printText(const RecordingInfo& info)
{
    std::printf("File:        %s\n", info.file.c_str());
    if (!info.meta.empty()) {
        std::string by = metaOr(info, "created_by", "an unknown tool");
        by += " " + metaOr(info, "created_by_version", "(version not recorded)");
        const std::string at = metaOr(info, "created_at", "");
        double created = 0.0;
        // The creation time is left out unless it parses as a number. The temporary strings behind
        // c_str() live until the printf call is over.
        std::printf("Recorded by: %s%s, schema version %s\n", by.c_str(),
                    parseNonNegative(at, created) ? (" at " + utcText(created)).c_str() : "",
                    metaOr(info, "schema_version", "?").c_str());
        std::printf("Recorded:    %s\n", metaOr(info, "source", "?").c_str());
    }
    if (info.readable) {
        if (info.start.any) {
            std::printf("Duration:    %.3f s\n", info.end.recvTime - info.start.recvTime);
            // Stays empty when no RDB message was read, so the same format string serves with and
            // without a simulation time.
            char sim[64] = "";
            if (info.haveSim)
                std::snprintf(sim, sizeof(sim), ", simulation time %.3f s", info.firstSim);
            std::printf("Start:       %s (%.6f)%s\n", utcText(info.start.recvTime).c_str(),
                        info.start.recvTime, sim);
            if (info.haveSim)
                std::snprintf(sim, sizeof(sim), ", simulation time %.3f s", info.lastSim);
            std::printf("End:         %s (%.6f)%s\n", utcText(info.end.recvTime).c_str(), info.end.recvTime,
                        sim);
        }
        std::printf("Messages:    %s\n", tallyText(info.total).c_str());
        std::printf("  rdb:       %s\n", tallyText(info.rdb).c_str());
        std::printf("  scp:       %s\n", tallyText(info.scp).c_str());
        std::printf("Sources:     %zu\n", info.sources.size());
        for (const auto& s : info.sources)
            std::printf("  %s: %s (rdb %lld, scp %lld), %s, %s\n", s.first.c_str(),
                        tallyText(s.second.all).c_str(), s.second.rdb.messages, s.second.scp.messages,
                        rangeText(s.second.range).c_str(), s.second.gaps.text().c_str());
        std::printf("Frames:      %s\n", rangeText(info.range).c_str());
        // Sets the count worked out from the rows beside the one the recorder stored; the two come
        // from separate sources and may differ.
        std::printf("Missing:     %llu frames in %llu gaps (from the frame numbers); as the recorder "
                    "counted: %s\n",
                    info.missing, info.gapCount,
                    info.meta.count("frames_missing") ? (metaOr(info, "frames_missing", "") + " frames in " +
                                                         metaOr(info, "frame_gaps", "?") + " gaps")
                                                            .c_str()
                                                      : "not recorded");
        for (size_t i = 0; i < info.gaps.size() && i < kTextGaps; ++i) {
            const Gap& g = info.gaps[i];
            std::printf("  %s: %llu missing between frames %u and %u\n", g.source.c_str(), g.missing, g.after,
                        g.next);
        }
        // With 1500 gaps, ten are printed above and this line speaks of 1490 more.
        if (info.gapCount > kTextGaps)
            std::printf("  (%llu gaps more; --json lists up to %zu)\n", info.gapCount - kTextGaps,
                        kListedGaps);
        if (info.largestSize > 0)
            std::printf("Largest:     message %lld, %zu bytes (%s, %s)\n", info.largestId, info.largestSize,
                        info.largestProtocol.c_str(), info.largestSource.c_str());
    }
    if (info.damage.empty()) {
        std::printf("Damaged:     nothing\n");
        return;
    }
    // Without damaged rows the fault lies elsewhere, such as in the meta table or the integrity
    // check, so there is no message count to give.
    std::printf("Damaged:     %s\n",
                info.damagedRows > 0 ? (std::to_string(info.damagedRows) + " messages cannot be read").c_str()
                                     : "yes");
    for (const std::string& d : info.damage)
        std::printf("  %s\n", d.c_str());
}

std::string tallyJson(const Tally& t)
{
    return "{\"messages\":" + std::to_string(t.messages) + ",\"bytes\":" + std::to_string(t.bytes) + "}";
}

// Here "first" and "last" are the lowest and the highest frame number, not the order of arrival.
std::string rangeJson(const FrameRange& r)
{
    if (!r.any)
        return "null";
    return "{\"first\":" + std::to_string(r.min) + ",\"last\":" + std::to_string(r.max) +
           ",\"frames\":" + std::to_string(r.frames) + "}";
}

/// A meta value as JSON: a number where it is one, null where it is missing.
std::string metaJson(const RecordingInfo& info, const char* key, bool number)
{
    const auto it = info.meta.find(key);
    if (it == info.meta.end())
        return "null";
    unsigned long long n = 0;
    double d = 0.0;
    // The whole-number parse comes first, so that counts are written as integers and do not pass
    // through a double.
    if (number && parseUnsigned(it->second, n))
        return std::to_string(n);
    if (number && parseNonNegative(it->second, d))
        return jsonNumber(d);
    // A value that should be a number but is not becomes null, so a reader never finds a string in
    // a numeric field.
    return number ? "null" : jsonString(it->second);
}

// recvTime belongs to the first or last message of either protocol, while `sim` comes from the
// first or last RDB message, so the two can stem from different rows. simTime is null if there was
// no RDB message.
std::string momentJson(const Moment& m, bool haveSim, double sim)
{
    if (!m.any)
        return "null";
    return "{\"utc\":" + jsonString(utcText(m.recvTime)) + ",\"recvTime\":" + jsonNumber(m.recvTime) +
           ",\"simTime\":" + (haveSim ? jsonNumber(sim) : "null") + "}";
}

// Builds the whole object as one string and writes it in one go. The keys are present for an
// unreadable file too, with null, zero or empty values, so scripts can rely on the shape.
void printJson(const RecordingInfo& info)
{
    std::string o = "{\"file\":" + jsonString(info.file);
    o += ",\"schemaVersion\":" + metaJson(info, "schema_version", true);
    o += ",\"createdBy\":" + metaJson(info, "created_by", false);
    o += ",\"createdByVersion\":" + metaJson(info, "created_by_version", false);
    o += ",\"createdAt\":" + metaJson(info, "created_at", true);
    o += ",\"recorded\":" + metaJson(info, "source", false);
    o += ",\"readable\":" + std::string(info.readable ? "true" : "false");
    o += ",\"duration\":" + (info.start.any ? jsonNumber(info.end.recvTime - info.start.recvTime) : "null");
    o += ",\"start\":" + momentJson(info.start, info.haveSim, info.firstSim);
    o += ",\"end\":" + momentJson(info.end, info.haveSim, info.lastSim);
    o += ",\"messages\":" + std::to_string(info.total.messages) +
         ",\"bytes\":" + std::to_string(info.total.bytes);
    o += ",\"protocols\":{\"rdb\":" + tallyJson(info.rdb) + ",\"scp\":" + tallyJson(info.scp) + "}";
    o += ",\"sources\":[";
    bool first = true;
    for (const auto& s : info.sources) {
        o += first ? "" : ",";
        first = false;
        o += "{\"source\":" + jsonString(s.first) + ",\"messages\":" + std::to_string(s.second.all.messages) +
             ",\"bytes\":" + std::to_string(s.second.all.bytes) + ",\"rdb\":" + tallyJson(s.second.rdb) +
             ",\"scp\":" + tallyJson(s.second.scp) + ",\"frames\":" + rangeJson(s.second.range) +
             ",\"framesMissing\":" + std::to_string(s.second.gaps.missing()) +
             ",\"frameGaps\":" + std::to_string(s.second.gaps.gaps()) + "}";
    }
    o += "],\"frames\":" + rangeJson(info.range);
    // Worked out from the rows; the "recorded" pair after it repeats the recorder's own counts
    // from the meta table.
    o += ",\"framesMissing\":" + std::to_string(info.missing) +
         ",\"frameGaps\":" + std::to_string(info.gapCount);
    o += ",\"recordedFramesMissing\":" + metaJson(info, "frames_missing", true);
    o += ",\"recordedFrameGaps\":" + metaJson(info, "frame_gaps", true);
    o += ",\"gaps\":[";
    // Holds at most kListedGaps entries, so the array can be shorter than frameGaps says.
    for (size_t i = 0; i < info.gaps.size(); ++i) {
        const Gap& g = info.gaps[i];
        o += (i ? "," : "") + std::string("{\"source\":") + jsonString(g.source) +
             ",\"after\":" + std::to_string(g.after) + ",\"next\":" + std::to_string(g.next) +
             ",\"missing\":" + std::to_string(g.missing) + "}";
    }
    o += "],\"largest\":";
    if (info.largestSize > 0)
        o += "{\"id\":" + std::to_string(info.largestId) + ",\"bytes\":" + std::to_string(info.largestSize) +
             ",\"protocol\":" + jsonString(info.largestProtocol) +
             ",\"source\":" + jsonString(info.largestSource) + "}";
    else
        o += "null";
    o += ",\"damagedMessages\":" + std::to_string(info.damagedRows) + ",\"damaged\":[";
    for (size_t i = 0; i < info.damage.size(); ++i)
        o += (i ? "," : "") + jsonString(info.damage[i]);
    o += "]}\n";
    std::fputs(o.c_str(), stdout);
}

} // namespace

// Gathers first, then prints one report, then chooses the exit code, so a damaged recording is
// still described before the program ends with exitMalformed.
int main(int argc, char** argv)
{
    InfoSettings settings;
    bool verbose = false;
    const int code = readCommandLine(argc, argv, settings, verbose);
    if (code >= 0)
        return code;
    startTool(verbose);

    RecordingInfo info;
    info.file = settings.file;
    const int result = gather(info);
    if (result != exitOk)
        return result;
    if (settings.json)
        printJson(info);
    else
        printText(info);
    // Output is buffered, so a full disk or a closed pipe may show up only here. This comes before
    // the damage check, and a report that could not be written therefore wins over damage as the
    // exit code.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write the report: %s\n", kTool, std::strerror(errno));
        return exitFailure;
    }
    if (info.damage.empty())
        return exitOk;
    // Goes to the standard error stream, which leaves nothing but the report on the standard
    // output for a JSON reader.
    std::fprintf(stderr, "%s: <%s> is damaged: %s\n", kTool, info.file.c_str(), info.damage.front().c_str());
    return exitMalformed;
}
