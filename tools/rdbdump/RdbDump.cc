// sorvek-rdbdump: prints the RDB messages of a source with the library's dump.

#include "RDBHandler.hh"
#include "RdbFields.hh"
#include "RdbRecords.hh"
#include "ToolSupport.hh"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace SorvekTools;

namespace {

// Turns the messages arriving from one source into text on the standard output, either through the
// library's own dump or as JSON lines or CSV rows built here. The command line fills a settings
// struct, which the dumper then keeps by reference. Each received message passes a stop check, the
// protocol check and the optional package filter, is copied into an aligned buffer, counted and
// printed in the chosen form. Failed output or a reached count asks for a stop through the shared
// stop flag. The source must be open before the dumper is built and closed before the summary and
// the exit code are taken.
const char* kTool = "sorvek-rdbdump";

/// What the command line asks for.
struct DumpSettings
{
    /// The library's dump (readable, csv, csv-header), JSON lines, or object states as CSV rows.
    enum Form
    {
        library,
        json,
        csvObjects
    };
    Form form = library;
    // csv and header matter only to the library form; details is set from --short once parsing is
    // over.
    bool csv = false, header = false, details = true, hex = false, quiet = false, rate = false;
    // 0 means no limit, see the comparison in onMessage.
    unsigned long long count = 0;
    // A negative until means no end was given, so that 0 stays a usable value.
    double duration = 0.0, from = 0.0, until = -1.0, wait = 0.0;
    std::vector<unsigned int> ids;
    Endpoint source;
};

// Splits at commas and appends to ids, so a repeated --pkg adds to the list. With "9,14" the first
// pass takes "9" and moves start to 2, the second finds no comma, takes "14" and ends. On false,
// ids may already hold the numbers before the bad one.
bool parseIds(const std::string& text, std::vector<unsigned int>& ids)
{
    size_t start = 0;
    // The comparison includes the end of the text, so "9," gives a last empty part that goes
    // through the number check instead of being dropped unseen.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        unsigned long long v = 0;
        if (!parseUnsigned(part, v) || v > 65535)
            return false;
        ids.push_back(static_cast<unsigned int>(v));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !ids.empty();
}

/// Reads the command line into `s`; -1 to go on, otherwise the exit code.
int readCommandLine(int argc, char** argv, DumpSettings& s, bool& verbose)
{
    CommandLine cl(
        kTool, "[options] SOURCE",
        std::string("Prints every RDB message that arrives from SOURCE with the library's dump, on "
                    "the\n"
                    "standard output; SCP messages are counted and skipped. A summary line of "
                    "messages,\n"
                    "frames and rates goes to the standard error stream at the end.\n\n"
                    "SOURCE is one of\n") +
            endpointHelp(),
        "Exit codes: 0 done (also after Ctrl-C, --count or --duration), 1 the source could\n"
        "not be opened, 2 wrong arguments, 3 malformed input was seen (reported, skipped).\n");
    cl.add({"format", 'f', "FORM",
            "readable (default), csv or csv-header (the library's dump),\n"
            "json (one object per message) or csv-objects (one row per\n"
            "object state, one header line)",
            [&s](const char* v) {
                // The three library forms share one enum value and differ by flags, so the form is
                // put back first; otherwise json followed by readable would stay json.
                s.form = DumpSettings::library;
                if (std::strcmp(v, "readable") == 0) {
                    s.csv = s.header = false;
                } else if (std::strcmp(v, "json") == 0) {
                    s.form = DumpSettings::json;
                } else if (std::strcmp(v, "csv-objects") == 0) {
                    s.form = DumpSettings::csvObjects;
                } else if (std::strcmp(v, "csv") == 0) {
                    s.csv = true;
                } else if (std::strcmp(v, "csv-header") == 0) {
                    // The dump's header form with its csv flag as well: the column
                    // names alone, without the closing line of the readable form.
                    s.header = s.csv = true;
                } else {
                    std::fprintf(
                        stderr,
                        "%s: unknown format <%s>: use readable, csv, csv-header, json or csv-objects\n",
                        kTool, v);
                    return false;
                }
                return true;
            }});
    bool shortForm = false;
    cl.addFlag("short", 's', "readable form without the elements", shortForm);
    cl.addFlag("hex", 'x', "add the binary dump of each message", s.hex);
    cl.add({"pkg", 'p', "IDS",
            "only entries of these package ids (comma-separated; the frame\n"
            "delimiters stay), messages without any of them are skipped",
            [&s](const char* v) {
                if (parseIds(v, s.ids))
                    return true;
                std::fprintf(stderr, "%s: <%s> is not a list of package ids such as 9 or 9,14\n", kTool, v);
                return false;
            }});
    cl.addCount(s.count, "stop after N printed messages");
    cl.addDuration(s.duration);
    cl.addSeconds("from", 0, "file: source: start S seconds after its first message", s.from);
    cl.addSeconds("until", 0, "file: source: end S seconds after its first message", s.until);
    cl.addSourceWait(s.wait);
    cl.addRate(s.rate);
    cl.addQuiet(s.quiet, "no summary line");
    std::vector<std::string> operands;
    const int code = cl.parse(argc, argv, operands, 1, "give exactly one SOURCE");
    if (code >= 0)
        return code;
    // shortForm gets its value during parse, so the inverse can be taken only here.
    s.details = !shortForm;
    verbose = cl.verbose();
    if (!readEndpointArgument(kTool, operands[0].c_str(), s.source))
        return exitUsage;
    // --from 0 equals the default and is therefore accepted with every kind of source.
    if ((s.from > 0.0 || s.until >= 0.0) && s.source.kind != Endpoint::file)
        return cl.refuse("--from and --until need a file: source");
    // Equal values pass; --from 10 with --until 5 is refused. An until that was not given is -1
    // and must not be compared.
    if (s.until >= 0.0 && s.until < s.from)
        return cl.refuse("--until is before --from");
    s.source.from = s.from;
    s.source.until = s.until;
    s.source.waitS = s.wait;
    return -1;
}

/// Prints each RDB message a source hands on and counts what it saw.
class Dumper
{
public:
    // Keeps a duplicate of the standard error descriptor, which printWithLibrary needs to undo its
    // redirection. The clock for the summary starts here too.
    explicit Dumper(const DumpSettings& s) : mSettings(s), mSavedErr(dup(STDERR_FILENO)), mStart(monoTime())
    {
        // Printed before any message, so the output has its header line even when nothing arrives.
        if (s.form == DumpSettings::csvObjects)
            printObjectHeader();
    }
    ~Dumper() { close(mSavedErr); }
    // A copy would close the same saved descriptor a second time.
    Dumper(const Dumper&) = delete;
    Dumper& operator=(const Dumper&) = delete;

    void onMessage(const Received& rec)
    {
        // Messages handed on after a stop was asked for are dropped, so --count 5 never prints a
        // sixth.
        if (stopRequested())
            return;
        // Comes before the protocol check and the filter, so the rate meter is also given SCP
        // messages and those that --pkg leaves out.
        noteRate(rec);
        if (rec.msg.protocol != Protocol::rdb) {
            ++mScp;
            return;
        }
        const uint8_t* data = rec.msg.data;
        size_t size = rec.msg.size;
        std::vector<uint8_t> filtered;
        // The filter returns a new, smaller message, which must live until printing is done. An
        // empty result means no entry matched; such a message counts neither as printed nor
        // towards the frames.
        if (!mSettings.ids.empty()) {
            filtered = rdbFilter(data, size, mSettings.ids);
            if (filtered.empty())
                return;
            data = filtered.data();
            size = filtered.size();
        }
        // The received bytes may start at any address, while the header is read below through a
        // struct pointer, so they are copied into 32-bit words. The size is rounded up: 10 bytes
        // take 3 words, and the 2 spare bytes stay zero.
        mAligned.assign((size + 3) / 4, 0);
        std::memcpy(mAligned.data(), data, size);
        RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(mAligned.data());
        // Counts changes of the frame number, not distinct numbers: 7, 7, 8 gives 2 frames, 7, 8,
        // 7 gives 3. The flag is needed because a first frame numbered 0 would equal the initial
        // mLastFrame.
        if (!mHaveFrame || msg->hdr.frameNo != mLastFrame)
            ++mFrames;
        mHaveFrame = true;
        mLastFrame = msg->hdr.frameNo;
        // The size as received, even when the filter made the printed message smaller.
        mBytes += rec.msg.size;
        if (!print(msg, rec)) {
            mOutputFailed = true;
            requestStop();
            return;
        }
        // Incremented before the comparison, so the default count of 0 is never met and the dump
        // goes on.
        if (++mPrinted == mSettings.count)
            requestStop();
    }

    void printSummary(const Source& source) const
    {
        if (mSettings.quiet)
            return;
        const double elapsed = monoTime() - mStart;
        std::fprintf(
            stderr,
            "%s: %llu messages, %llu frames in %.2f s (%.1f frames/s, %.3f MB/s), %llu SCP skipped, %lu "
            "malformed, %s\n",
            kTool, mPrinted, mFrames, elapsed, elapsed > 0 ? mFrames / elapsed : 0.0,
            elapsed > 0 ? mBytes / elapsed / 1e6 : 0.0, mScp, source.malformed(),
            source.frameGaps().text().c_str());
    }

    /// The rate line of the last second, when one is due.
    bool reportRate(const Source& source)
    {
        // Returns true on every path, as there is no failure here to pass to pumpSource.
        if (!mSettings.rate)
            return true;
        const std::string line = mRate.due(monoTime(), source.frameGaps().missing());
        if (!line.empty()) {
            std::fprintf(stderr, "%s: %s\n", kTool, line.c_str());
            // main makes this stream fully buffered, so without a flush the line would wait for
            // the next one.
            std::fflush(stderr);
        }
        return true;
    }

    int exitCode(const Source& source) const
    {
        // Failed output outranks malformed input, so a run that had both ends with the failure
        // code.
        if (mOutputFailed)
            return exitFailure;
        return source.malformed() > 0 ? exitMalformed : exitOk;
    }

private:
    bool print(RDB_MSG_t* msg, const Received& rec)
    {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(msg);
        // Taken from the message's own header, so it fits a filtered message as well. The first
        // term is widened before the addition.
        const size_t size = size_t(msg->hdr.headerSize) + msg->hdr.dataSize;
        switch (mSettings.form) {
        case DumpSettings::json:
            std::fputs(rdbMessageJson(bytes, size, rec.recvTime, rec.source).c_str(), stdout);
            std::fputc('\n', stdout);
            // Flushing per message lets a reader at the other end of a pipe see it at once. ferror
            // also catches a write that failed before this flush.
            return std::fflush(stdout) == 0 && !std::ferror(stdout);
        case DumpSettings::csvObjects:
            printObjectRows(bytes, size, rec.recvTime);
            return std::fflush(stdout) == 0 && !std::ferror(stdout);
        case DumpSettings::library:
            break;
        }
        return printWithLibrary(msg);
    }

    /// Column names of the object-state rows: when and which frame, then the fields.
    void printObjectHeader()
    {
        // Fills mColumns, which printObjectRows walks for every row; header and rows thus keep the
        // same order, and this must run first.
        mColumns = rdbColumns(*Framework::rdbRecordOfPackage(RDB_PKG_ID_OBJECT_STATE));
        std::string line = "recvTime,simTime,frame";
        for (const RdbColumn& c : mColumns)
            line += "," + c.name;
        std::printf("%s\n", line.c_str());
    }

    /// One row per object state of the message.
    void printObjectRows(const uint8_t* data, size_t size, double recvTime)
    {
        RDB_MSG_HDR_t hdr;
        std::memcpy(&hdr, data, sizeof(hdr));
        char head[96];
        // 17 significant digits give back the exact double. Two such numbers take at most 24
        // characters each, so with a ten-digit frame and two commas the text stays well within the
        // buffer.
        std::snprintf(head, sizeof(head), "%.17g,%.17g,%u", recvTime, hdr.simTime, hdr.frameNo);
        const Framework::RdbRecordInfo& record = *Framework::rdbRecordOfPackage(RDB_PKG_ID_OBJECT_STATE);
        forEachRdbEntry(data, size, [&](const RdbEntry& e) {
            // Entries without elements have size 0 and would divide by zero in the loop below.
            if (e.pkgId != RDB_PKG_ID_OBJECT_STATE || e.elementSize == 0)
                return;
            const bool extended = rdbExtendedElements(e, record);
            const uint8_t* elements = data + e.offset + e.headerSize;
            // Whole elements only: 500 bytes of data with elements of 208 bytes give 2 rows. The
            // offset of each is computed in 64 bits so that the product cannot wrap.
            for (uint32_t i = 0; i < e.dataSize / e.elementSize; ++i) {
                std::string line = head;
                for (const RdbColumn& c : mColumns)
                    line +=
                        "," + rdbCsvValue(c, elements + uint64_t(i) * e.elementSize, e.elementSize, extended);
                std::printf("%s\n", line.c_str());
            }
        });
    }

    void noteRate(const Received& rec)
    {
        if (!mSettings.rate)
            return;
        mRate.note(rec, monoTime());
    }

    /// The library's dump writes to the standard error stream: around each message its
    /// descriptor is pointed at the standard output and back.
    bool printWithLibrary(RDB_MSG_t* msg)
    {
        // Text of the tool still in the buffer must leave before the switch, or it would end up in
        // the dump on the standard output.
        std::fflush(stderr);
        dup2(STDOUT_FILENO, STDERR_FILENO);
        Framework::RDBHandler::printMessage(msg, mSettings.details, mSettings.hex, mSettings.csv,
                                            mSettings.header);
        // Has to happen before the descriptor is restored: the dump sits in the stream's buffer
        // and would otherwise go to the real standard error stream.
        const bool ok = std::fflush(stderr) == 0 && !std::ferror(stderr);
        dup2(mSavedErr, STDERR_FILENO);
        return ok;
    }

    // Held by reference, so the settings must outlive the dumper.
    const DumpSettings& mSettings;
    const int mSavedErr;
    const double mStart;
    unsigned long long mPrinted = 0, mFrames = 0, mScp = 0, mBytes = 0;
    bool mHaveFrame = false;
    unsigned int mLastFrame = 0;
    bool mOutputFailed = false;
    // A member so that its memory is reused from message to message.
    std::vector<uint32_t> mAligned;
    std::vector<RdbColumn> mColumns;
    RateMeter mRate;
};

} // namespace

int main(int argc, char** argv)
{
    // The library's printers and reporters write to the standard error stream; it is
    // made fully buffered here (before any output) and flushed after each message.
    static char errBuffer[1 << 16];
    // The buffer is static because the stream is still flushed at exit, when locals of main are
    // gone.
    std::setvbuf(stderr, errBuffer, _IOFBF, sizeof(errBuffer));

    DumpSettings settings;
    bool verbose = false;
    const int code = readCommandLine(argc, argv, settings, verbose);
    if (code >= 0)
        return code;
    startTool(verbose);
    std::unique_ptr<Source> source = Source::make(settings.source, kTool);
    if (!source->open()) {
        std::fflush(stderr);
        // Malformed input is checked first, then a stop during the opening, which counts as a
        // normal end; the rest is a failure.
        return source->malformed() > 0 ? exitMalformed : stopRequested() ? exitOk : exitFailure;
    }
    // Built only after a successful open, so a source that fails leaves no header line on the
    // output.
    Dumper dumper(settings);
    pumpSource(
        *source, settings.duration, [&dumper](const Received& rec) { dumper.onMessage(rec); },
        [&dumper, &source] { return dumper.reportRate(*source); });
    source->close();
    dumper.printSummary(*source);
    std::fflush(stderr);
    return dumper.exitCode(*source);
}
