// sorvek-record: records the RDB and SCP messages of a source into an SQLite file.

#include "Recording.hh"
#include "ToolSupport.hh"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace SorvekTools;

namespace {

const char* kTool = "sorvek-record";

void usage(FILE* out)
{
    std::fprintf(out,
                 "Usage: %s [options] SOURCE FILE\n"
                 "Records every RDB and SCP message from SOURCE, with its time of receipt, into the\n"
                 "SQLite database FILE (schema in the library's docs/tools.md). Messages are committed\n"
                 "in batches; a recorder that is killed loses at most its last uncommitted batch.\n\n"
                 "SOURCE is one of\n%s\n"
                 "Options:\n"
                 "  -b, --batch N       messages per committed batch (default 100)\n"
                 "  -B, --batch-time S  longest time a message waits for its commit (default 0.5 s)\n"
                 "  -n, --count N       stop after N messages\n"
                 "  -t, --duration S    stop after S seconds\n"
                 "  -o, --overwrite     replace FILE when it exists\n"
                 "  -N, --no-fsync      no flushes to the disk (a killed recorder keeps its committed\n"
                 "                      batches, a crash of the system may not): fewer stalls\n"
                 "  -q, --quiet         no summary line\n"
                 "  -v, --verbose       keep the library's notices (QZ_NOTIFY_LEVEL otherwise WARN)\n"
                 "  -h, --help          this text\n\n"
                 "Exit codes: 0 done (also after Ctrl-C, SIGTERM, --count or --duration), 1 the source\n"
                 "or FILE could not be opened or written, 2 wrong arguments, 3 malformed input was seen\n"
                 "(reported and not recorded).\n",
                 kTool, endpointHelp());
}

} // namespace

// Checks run from the cheapest to those with side effects: options, then the form of SOURCE, then
// creating FILE, then opening the source. From there source->poll() hands each message to
// onMessage, which passes it to the writer, while the loop itself commits batches that have waited
// long enough. The loop ends on a stop request, a write error, the duration or the end of the
// source, and the summary and exit code come last.
int main(int argc, char** argv)
{
    unsigned long long batch = 100, count = 0;
    double batchTime = 0.5, duration = 0.0;
    bool overwrite = false, quiet = false, verbose = false, noFsync = false;
    // With a null flag pointer, getopt_long returns the letter in the last column, so the long and
    // short form of an option reach the same case below. A new option needs an entry here, a
    // letter in the option string and a case.
    static const option longOptions[] = {
        {"batch", required_argument, nullptr, 'b'}, {"batch-time", required_argument, nullptr, 'B'},
        {"count", required_argument, nullptr, 'n'}, {"duration", required_argument, nullptr, 't'},
        {"overwrite", no_argument, nullptr, 'o'},   {"no-fsync", no_argument, nullptr, 'N'},
        {"quiet", no_argument, nullptr, 'q'},       {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "b:B:n:t:oNqvh", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'b':
            // Zero would leave a batch that can never fill, and the upper bound makes the later
            // cast of batch to unsigned int lossless.
            if (!parseUnsigned(optarg, batch) || batch == 0 || batch > 1000000) {
                std::fprintf(stderr, "%s: --batch needs a number from 1 to 1000000, not <%s>\n", kTool,
                             optarg);
                return exitUsage;
            }
            break;
        case 'B':
            if (!parseNonNegative(optarg, batchTime)) {
                std::fprintf(stderr, "%s: --batch-time needs seconds, not <%s>\n", kTool, optarg);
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
        case 'o':
            overwrite = true;
            break;
        case 'N':
            noFsync = true;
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
            std::fprintf(stderr, "%s: see %s --help\n", kTool, kTool);
            return exitUsage;
        }
    }
    // After the options exactly two operands must remain. For "-b 10 SOURCE FILE" argc is 5 and
    // optind is 3, so 3 + 2 matches; a missing or an extra operand is refused.
    if (optind + 2 != argc) {
        std::fprintf(stderr, "%s: give a SOURCE and a FILE (see %s --help)\n", kTool, kTool);
        return exitUsage;
    }
    // SOURCE is parsed before the writer touches FILE, so a mistyped source cannot cost an
    // existing recording when --overwrite is given.
    Endpoint ep;
    if (!readEndpointArgument(kTool, argv[optind], ep))
        return exitUsage;
    startTool(verbose);

    std::string error;

    RecordingWriter writer;
    if (!writer.create(argv[optind + 1], ep.text, overwrite, static_cast<unsigned int>(batch), batchTime,
                       noFsync, error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return exitFailure;
    }
    std::unique_ptr<Source> source = Source::make(ep, kTool);
    if (!source->open())
        return exitFailure;

    bool writeFailed = false;
    unsigned long long bytes = 0;
    const double t0 = monoTime();
    // Runs inside source->poll() and shares error, writeFailed and bytes with the loop by
    // reference. One poll may deliver several messages, so the first test drops those that follow
    // a failure or a reached count; with --count 10 the eleventh message of the same poll is not
    // recorded.
    const Source::Callback onMessage = [&](const Received& rec) {
        if (writeFailed || stopRequested())
            return;
        if (!writer.add(rec, error)) {
            std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
            writeFailed = true;
            requestStop();
            return;
        }
        bytes += rec.msg.size;
        // added() is at least 1 after a successful add, so the default count of 0 never matches
        // and means no limit.
        if (writer.added() == count)
            requestStop();
    };
    bool alive = true;
    while (alive && !stopRequested()) {
        alive = source->poll(50, onMessage);
        // Called after each poll, even one that brought no message, so that a partly filled batch
        // on a source gone quiet is still committed once its time is up.
        if (!writer.maybeCommit(error)) {
            std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
            writeFailed = true;
            break;
        }
        // A duration of 0 means no limit. The test runs once per pass, so a run can exceed the
        // limit by about one poll.
        if (duration > 0.0 && monoTime() - t0 >= duration)
            break;
    }
    source->close();
    // The last batch may still be open here, and an error while closing counts as a write failure
    // just like one in the loop.
    if (!writer.close(error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        writeFailed = true;
    }
    // Taken after the writer is closed, so the time and rate include the final commit, and
    // committed() is read when no batch is pending. MB means 1e6 bytes: 2,500,000 bytes print as
    // 2.500.
    const double elapsed = monoTime() - t0;
    if (!quiet)
        std::fprintf(stderr,
                     "%s: %llu messages (%.3f MB) recorded in %.2f s (%.1f messages/s), %lu malformed\n",
                     kTool, writer.committed(), bytes / 1e6, elapsed,
                     elapsed > 0 ? writer.committed() / elapsed : 0.0, source->malformed());
    // A write failure outranks malformed input: a run with both returns exitFailure.
    if (writeFailed)
        return exitFailure;
    return source->malformed() > 0 ? exitMalformed : exitOk;
}
