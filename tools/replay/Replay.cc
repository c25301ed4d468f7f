// sorvek-replay: sends the messages of a recording to a target, paced as recorded.

#include "Recording.hh"
#include "ToolSupport.hh"

#include <getopt.h>
#include <poll.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace SorvekTools;

namespace {

const char* kTool = "sorvek-replay";

void usage(FILE* out)
{
    std::fprintf(out,
                 "Usage: %s [options] FILE TARGET\n"
                 "Sends the messages of the recording FILE (made by sorvek-record) to TARGET in the\n"
                 "order of receipt: at the recorded pace, scaled by --speed, or as fast as possible.\n"
                 "A progress line goes to the standard error stream.\n\n"
                 "TARGET is one of\n%s"
                 "  (shm: creates the segment with two buffers and writes RDB messages with MASK as\n"
                 "  release mask; SCP messages are skipped. The segment is removed at the end.)\n\n"
                 "Options:\n"
                 "  -s, --speed X       pace X times the recorded one (default 1)\n"
                 "  -F, --fast          as fast as possible\n"
                 "  -f, --from S        start S seconds after the first message of the recording\n"
                 "  -P, --protocol P    only rdb or only scp messages\n"
                 "  -w, --wait S        tcp-server target: wait S seconds for a client (default 10)\n"
                 "  -q, --quiet         no progress line\n"
                 "  -v, --verbose       keep the library's notices (QZ_NOTIFY_LEVEL otherwise WARN)\n"
                 "  -h, --help          this text\n\n"
                 "Exit codes: 0 done (also after Ctrl-C or SIGTERM), 1 FILE or TARGET could not be\n"
                 "opened or a send failed, 2 wrong arguments, 3 FILE is not a readable recording or\n"
                 "holds a malformed message (the replay stops there).\n",
                 kTool, endpointHelp());
}

/// Sleeps until monotonic time `until`, in steps short enough to notice Ctrl-C.
void sleepUntil(double until)
{
    for (;;) {
        const double left = until - monoTime();
        // Rounding up matters for short rests: 0.0004 s becomes 1 ms, where truncation would give
        // poll a timeout of 0 and make the loop spin. The cap of 0.05 s bounds how long a stop
        // request can go unnoticed.
        if (left <= 0.0 || stopRequested())
            return;
        ::poll(nullptr, 0, static_cast<int>(std::ceil(std::min(left, 0.05) * 1000.0)));
    }
}

} // namespace

// The recording is opened and measured before the target exists, because the target is built with
// the size of the largest message. The loop then reads one message at a time, filters it, waits
// for its due time and sends it. Errors in the recording map to exitMalformed, errors of the
// target to exitFailure, and a requested stop to exitOk.
int main(int argc, char** argv)
{
    double speed = 1.0, from = 0.0, wait = 10.0;
    bool fast = false, quiet = false, verbose = false, onlyOne = false;
    // Has a meaning only when onlyOne is set; without --protocol the initial value filters
    // nothing.
    Protocol only = Protocol::rdb;
    static const option longOptions[] = {{"speed", required_argument, nullptr, 's'},
                                         {"fast", no_argument, nullptr, 'F'},
                                         {"from", required_argument, nullptr, 'f'},
                                         {"protocol", required_argument, nullptr, 'P'},
                                         {"wait", required_argument, nullptr, 'w'},
                                         {"quiet", no_argument, nullptr, 'q'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "s:Ff:P:w:qvh", longOptions, nullptr)) != -1) {
        switch (c) {
        case 's':
            // The factor is a divisor in the pacing below, hence no zero. Infinity would remove
            // the pacing altogether, and the message points to --fast for that.
            if (!parseNonNegative(optarg, speed) || speed <= 0.0 || std::isinf(speed)) {
                std::fprintf(stderr, "%s: --speed needs a factor above 0, not <%s> (--fast: no pacing)\n",
                             kTool, optarg);
                return exitUsage;
            }
            break;
        case 'F':
            fast = true;
            break;
        case 'f':
            if (!parseNonNegative(optarg, from)) {
                std::fprintf(stderr, "%s: --from needs seconds, not <%s>\n", kTool, optarg);
                return exitUsage;
            }
            break;
        case 'P':
            if (!protocolFromName(optarg, only)) {
                std::fprintf(stderr, "%s: --protocol is rdb or scp, not <%s>\n", kTool, optarg);
                return exitUsage;
            }
            onlyOne = true;
            break;
        case 'w':
            if (!parseNonNegative(optarg, wait)) {
                std::fprintf(stderr, "%s: --wait needs seconds, not <%s>\n", kTool, optarg);
                return exitUsage;
            }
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
    if (optind + 2 != argc) {
        std::fprintf(stderr, "%s: give a FILE and a TARGET (see %s --help)\n", kTool, kTool);
        return exitUsage;
    }
    Endpoint ep;
    // The operands are in the opposite order to the recorder's: FILE is first and TARGET second.
    if (!readEndpointArgument(kTool, argv[optind + 1], ep))
        return exitUsage;
    startTool(verbose);

    std::string error;

    RecordingReader reader;
    bool malformed = false;
    long long total = 0, largest = 0;
    double first = 0.0, last = 0.0;
    // The reader sets malformed to tell a file that is no valid recording (exit code 3) from one
    // that cannot be opened (exit code 1).
    if (!reader.open(argv[optind], error, malformed)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return malformed ? exitMalformed : exitFailure;
    }
    if (!reader.summary(total, first, last, largest, error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return exitMalformed;
    }
    // The size comes from the file, so it is checked before it is cast to unsigned and given to
    // the target. The sign is tested first so that the cast only sees values from 0 up.
    if (largest < 0 || static_cast<uint64_t>(largest) > kMaxMessageSize) {
        std::fprintf(stderr, "%s: the recording holds a message of %lld bytes, more than the limit of %llu\n",
                     kTool, largest, static_cast<unsigned long long>(kMaxMessageSize));
        return exitMalformed;
    }
    std::unique_ptr<Target> target = Target::make(ep, kTool, static_cast<uint64_t>(largest), wait);
    // Opening can take a while, for instance while a server target waits for a client; a stop
    // request in that time is a normal end, not a failure.
    if (!target->open())
        return stopRequested() ? exitOk : exitFailure;
    // The --from offset counts from the first recorded message: with first at 1000.0 and --from 5
    // the reader starts at 1005.0. The target is already open here, so the error path has to close
    // it.
    if (!reader.start(first + from, error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        target->close();
        return exitMalformed;
    }

    const double span = last - first;
    const double t0 = monoTime();
    double base = -1.0; // receive time of the first message sent
    double lastProgress = 0.0;
    // seen counts each message read, including filtered ones, so the progress can approach total
    // even with --protocol. Ten messages read with four filtered out give seen 10, skipped 4 and
    // sent 6.
    long long sent = 0, skipped = 0, seen = 0;
    int result = exitOk;
    StoredMessage msg;
    // Rewrites one terminal line by starting with a carriage return, at most about four times a
    // second: after a print at 10.00 s a call at 10.10 s does nothing and one at 10.30 s prints.
    // The final call ignores this limit and ends the line.
    auto progress = [&](bool final) {
        if (quiet)
            return;
        const double now = monoTime();
        if (!final && now - lastProgress < 0.25)
            return;
        lastProgress = now;
        std::fprintf(stderr, "\r%s: %lld/%lld messages, %.1f of %.1f s recorded, %.1f s elapsed%s", kTool,
                     seen, total, base < 0 ? 0.0 : msg.recvTime - first, span, now - t0, final ? "\n" : "");
        std::fflush(stderr);
    };
    for (;;) {
        if (stopRequested())
            break;
        // The result has three cases: above 0 a message was read into msg, 0 is the end of the
        // recording, and below 0 is a read error described in error.
        const int r = reader.next(msg, error);
        if (r == 0)
            break;
        if (r < 0) {
            // Ends the progress line, which has no newline of its own, so that the error text
            // starts on a fresh line.
            if (!quiet)
                std::fprintf(stderr, "\n");
            std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
            result = exitMalformed;
            break;
        }
        ++seen;
        // Filtering comes before base is set and before any sleep, so skipped messages cost no
        // waiting time and do not shift the start.
        if ((onlyOne && msg.protocol != only) || !target->accepts(msg.protocol)) {
            ++skipped;
            continue;
        }
        // Set once, by the first message that passes the filter, which is therefore due at t0
        // without any wait, even if it lies far into the recording.
        if (base < 0.0)
            base = msg.recvTime;
        // Each due time is computed from t0, not from the previous send, so delays do not add up;
        // a late message goes out at once and the pace recovers. With base 100.0, a message of
        // 104.0 and speed 2, the message is due 2 s after t0.
        if (!fast)
            sleepUntil(t0 + (msg.recvTime - base) / speed);
        // sleepUntil also returns early on a stop request, and the message is then not yet due and
        // must not be sent.
        if (stopRequested())
            break;
        if (!target->send(msg.protocol, msg.bytes.data(), msg.bytes.size())) {
            // A stop request can also make a send fail, and that still counts as a normal end.
            result = stopRequested() ? exitOk : exitFailure;
            break;
        }
        ++sent;
        progress(false);
    }
    progress(true);
    target->close();
    if (!quiet)
        std::fprintf(stderr, "%s: %lld messages sent, %lld skipped in %.2f s\n", kTool, sent, skipped,
                     monoTime() - t0);
    return result;
}
