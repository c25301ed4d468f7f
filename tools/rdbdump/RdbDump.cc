// sorvek-rdbdump: prints the RDB messages of a source with the library's dump.

#include "RDBHandler.hh"
#include "ToolSupport.hh"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace SorvekTools;

namespace {

// Reads RDB messages from one endpoint and prints them until a stop is requested, the duration
// runs out or the source ends. main turns the options into a few locals, opens a Source and polls
// it; the callback passed to poll filters, copies and prints each message and updates the counters
// that the closing summary reads. The stop flag links the two, since the callback can only end the
// loop through requestStop. The dump is written to stderr, so the callback swaps file descriptors
// around each print, and the order of flushes and swaps decides which output the text reaches.
const char* kTool = "sorvek-rdbdump";

void usage(FILE* out)
{
    std::fprintf(out,
                 "Usage: %s [options] SOURCE\n"
                 "Prints every RDB message that arrives from SOURCE with the library's dump, on the\n"
                 "standard output; SCP messages are counted and skipped. A summary line of messages,\n"
                 "frames and rates goes to the standard error stream at the end.\n\n"
                 "SOURCE is one of\n%s\n"
                 "Options:\n"
                 "  -f, --format FORM   readable (default), csv or csv-header\n"
                 "  -s, --short         readable form without the elements\n"
                 "  -x, --hex           add the binary dump of each message\n"
                 "  -p, --pkg IDS       only entries of these package ids (comma-separated; the frame\n"
                 "                      delimiters stay), messages without any of them are skipped\n"
                 "  -n, --count N       stop after N printed messages\n"
                 "  -t, --duration S    stop after S seconds\n"
                 "  -q, --quiet         no summary line\n"
                 "  -v, --verbose       keep the library's notices (QZ_NOTIFY_LEVEL otherwise WARN)\n"
                 "  -h, --help          this text\n\n"
                 "Exit codes: 0 done (also after Ctrl-C, --count or --duration), 1 the source could\n"
                 "not be opened, 2 wrong arguments, 3 malformed input was seen (reported, skipped).\n",
                 kTool, endpointHelp());
}

// Splits at commas and appends to `ids`, so a repeated -p adds to the earlier list. For "9,14" the
// first pass takes "9" and moves start to 2, the second finds no comma, takes "14" and ends. On
// false, ids parsed before the bad part stay in the vector.
bool parseIds(const std::string& text, std::vector<unsigned int>& ids)
{
    size_t start = 0;
    // The <= lets a trailing comma produce one last empty part: for "9," start becomes 2, equal to
    // the size, and parseUnsigned gets to judge the empty text.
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

} // namespace

int main(int argc, char** argv)
{
    // The library's printers and reporters write to the standard error stream; it is
    // made fully buffered here (before any output) and flushed after each message.
    static char errBuffer[1 << 16];
    // The buffer is static because the stream still uses it after main returns, when the exit
    // flush runs.
    std::setvbuf(stderr, errBuffer, _IOFBF, sizeof(errBuffer));

    bool csv = false, header = false, details = true, hex = false, quiet = false, verbose = false;
    unsigned long long count = 0;
    double duration = 0.0;
    std::vector<unsigned int> ids;
    static const option longOptions[] = {
        {"format", required_argument, nullptr, 'f'}, {"short", no_argument, nullptr, 's'},
        {"hex", no_argument, nullptr, 'x'},          {"pkg", required_argument, nullptr, 'p'},
        {"count", required_argument, nullptr, 'n'},  {"duration", required_argument, nullptr, 't'},
        {"quiet", no_argument, nullptr, 'q'},        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "f:sxp:n:t:qvh", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'f':
            if (std::strcmp(optarg, "readable") == 0) {
                csv = header = false;
            } else if (std::strcmp(optarg, "csv") == 0) {
                csv = true;
            } else if (std::strcmp(optarg, "csv-header") == 0) {
                header = true;
            } else {
                std::fprintf(stderr, "%s: unknown format <%s>: use readable, csv or csv-header\n", kTool,
                             optarg);
                return exitUsage;
            }
            break;
        case 's':
            details = false;
            break;
        case 'x':
            hex = true;
            break;
        case 'p':
            if (!parseIds(optarg, ids)) {
                std::fprintf(stderr, "%s: <%s> is not a list of package ids such as 9 or 9,14\n", kTool,
                             optarg);
                return exitUsage;
            }
            break;
        case 'n':
            if (!readCountOption(kTool, optarg, count))
                return exitUsage;
            break;
        case 't':
            if (!readDurationOption(kTool, optarg, duration))
                return exitUsage;
            break;
        case 'q':
            quiet = true;
            break;
        case 'v':
            verbose = true;
            break;
        case 'h':
            usage(stdout);
            return exitOk;
        default:
            // getopt_long has already printed what was wrong with the option, so this adds only
            // the pointer to the help.
            std::fprintf(stderr, "%s: see %s --help\n", kTool, kTool);
            return exitUsage;
        }
    }
    // optind is now the index of the first argument that is not an option; with argc 5 it must be
    // 4, which leaves one SOURCE.
    if (optind + 1 != argc) {
        std::fprintf(stderr, "%s: give exactly one SOURCE (see %s --help)\n", kTool, kTool);
        return exitUsage;
    }
    Endpoint ep;
    if (!readEndpointArgument(kTool, argv[optind], ep))
        return exitUsage;
    startTool(verbose);
    std::unique_ptr<Source> source = Source::make(ep, kTool);
    if (!source->open()) {
        std::fflush(stderr);
        return exitFailure;
    }

    // The dump goes to the standard output: around each message, the error stream's
    // descriptor is pointed at the output and back.
    const int savedErr = dup(STDERR_FILENO);
    unsigned long long printed = 0, frames = 0, scp = 0, bytes = 0;
    bool haveFrame = false;
    unsigned int lastFrame = 0;
    const double t0 = monoTime();
    std::vector<uint32_t> aligned;
    bool outputFailed = false;
    const Source::Callback onMessage = [&](const Received& rec) {
        // One poll can deliver several messages; those after the stop request are dropped here, so
        // --count is not exceeded.
        if (stopRequested())
            return;
        if (rec.msg.protocol != Protocol::rdb) {
            ++scp;
            return;
        }
        const uint8_t* data = rec.msg.data;
        size_t size = rec.msg.size;
        // Declared outside the if because `data` may point into it until the copy below.
        std::vector<uint8_t> filtered;
        if (!ids.empty()) {
            filtered = rdbFilter(data, size, ids);
            if (filtered.empty())
                return;
            data = filtered.data();
            size = filtered.size();
        }
        // The cast below needs aligned storage, which a byte pointer does not promise. The size is
        // rounded up to whole words: 45 bytes take 12 words, with the last 3 bytes zero. The
        // vector lives outside the callback so its memory is reused.
        aligned.assign((size + 3) / 4, 0);
        std::memcpy(aligned.data(), data, size);
        RDB_MSG_t* msg = reinterpret_cast<RDB_MSG_t*>(aligned.data());
        // Counts changes of frame number among the messages that pass the filter: 7, 7, 8 gives 2
        // frames, while 7, 8, 7 gives 3.
        if (!haveFrame || msg->hdr.frameNo != lastFrame)
            ++frames;
        haveFrame = true;
        lastFrame = msg->hdr.frameNo;
        // Adds the size as received, so the MB/s figure describes the input even when --pkg
        // shrinks the message.
        bytes += rec.msg.size;

        // Text still buffered belongs to the real error stream and must leave before the
        // descriptor is swapped.
        std::fflush(stderr);
        dup2(STDOUT_FILENO, STDERR_FILENO);
        Framework::RDBHandler::printMessage(msg, details, hex, csv, header);
        // The dump must be flushed while the descriptor still points at the output, or it would
        // end up on the error stream. The result also shows write failures such as a full disk.
        const bool ok = std::fflush(stderr) == 0 && !std::ferror(stderr);
        dup2(savedErr, STDERR_FILENO);
        if (!ok) {
            outputFailed = true;
            requestStop();
            return;
        }
        // A count of 0 means no limit: printed is already at least 1 when compared.
        if (++printed == count)
            requestStop();
    };
    bool alive = true;
    while (alive && !stopRequested()) {
        // The 50 ms limit lets the loop notice a signal or the end of the duration while no input
        // arrives.
        alive = source->poll(50, onMessage);
        if (duration > 0.0 && monoTime() - t0 >= duration)
            break;
    }
    source->close();
    const double elapsed = monoTime() - t0;
    if (!quiet) {
        std::fprintf(
            stderr,
            "%s: %llu messages, %llu frames in %.2f s (%.1f frames/s, %.3f MB/s), %llu SCP skipped, %lu "
            "malformed\n",
            kTool, printed, frames, elapsed, elapsed > 0 ? frames / elapsed : 0.0,
            elapsed > 0 ? bytes / elapsed / 1e6 : 0.0, scp, source->malformed());
    }
    std::fflush(stderr);
    close(savedErr);
    if (outputFailed)
        return exitFailure;
    // An output failure takes precedence over malformed input, and a source that simply ended
    // counts as success.
    return source->malformed() > 0 ? exitMalformed : exitOk;
}
