// sorvek-replay: sends the messages of a recording to a target, paced as recorded.

#include "Recording.hh"
#include "TerminalKeys.hh"
#include "ToolSupport.hh"

#include <poll.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

using namespace SorvekTools;

namespace {

const char* kTool = "sorvek-replay";

/// What the command line asks for.
struct ReplaySettings
{
    double speed = 1.0, from = 0.0, until = -1.0, wait = 10.0;
    unsigned long long loops = 1, count = 0;
    bool fast = false, quiet = false, onlyOne = false;
    Protocol only = Protocol::rdb;
    std::string source; ///< only the messages of this source (empty: every one)
    std::string file;
    Endpoint target;
};

/// Reads the command line into `s`; -1 to go on, otherwise the exit code.
int readCommandLine(int argc, char** argv, ReplaySettings& s, bool& verbose)
{
    CommandLine cl(
        kTool, "[options] FILE TARGET",
        std::string("Sends the messages of the recording FILE (made by sorvek-record) to TARGET in "
                    "the\n"
                    "order of receipt: at the recorded pace, scaled by --speed, or as fast as "
                    "possible.\n"
                    "A progress line goes to the standard error stream. On a terminal, space "
                    "pauses\n"
                    "and resumes, n sends one message while paused.\n\n"
                    "TARGET is one of\n") +
            endpointHelp() +
            "  (shm: creates the segment with two buffers and writes RDB messages with MASK as\n"
            "  release mask; SCP messages are skipped. The segment is removed at the end.)\n",
        "Exit codes: 0 done (also after Ctrl-C or SIGTERM), 1 FILE or TARGET could not be\n"
        "opened or a send failed, 2 wrong arguments, 3 FILE is not a readable recording or\n"
        "holds a malformed message (the replay stops there).\n");
    cl.add({"speed", 's', "X", "pace X times the recorded one (default 1)", [&s](const char* v) {
                if (parseNonNegative(v, s.speed) && s.speed > 0.0 && !std::isinf(s.speed))
                    return true;
                std::fprintf(stderr, "%s: --speed needs a factor above 0, not <%s> (--fast: no pacing)\n",
                             kTool, v);
                return false;
            }});
    cl.addFlag("fast", 'F', "as fast as possible", s.fast);
    cl.addSeconds("from", 'f', "start S seconds after the first message of the recording", s.from);
    cl.addSeconds("until", 'u', "end S seconds after the first message of the recording", s.until);
    cl.add({"loop", 'l', "N", "replay N times (0: until Ctrl-C)", [&s](const char* v) {
                if (parseUnsigned(v, s.loops))
                    return true;
                std::fprintf(stderr, "%s: --loop needs a number (0: for ever), not <%s>\n", kTool, v);
                return false;
            }});
    cl.addCount(s.count, "stop after N messages sent");
    cl.add({"protocol", 'P', "P", "only rdb or only scp messages", [&s](const char* v) {
                if (!protocolFromName(v, s.only)) {
                    std::fprintf(stderr, "%s: --protocol is rdb or scp, not <%s>\n", kTool, v);
                    return false;
                }
                s.onlyOne = true;
                return true;
            }});
    cl.add({"source", 'S', "SOURCE", "only the messages of SOURCE (as sorvek-info lists them)",
            [&s](const char* v) {
                s.source = v;
                return true;
            }});
    cl.addSeconds("wait", 'w', "tcp-server target: wait S seconds for a client (default 10)", s.wait);
    cl.addQuiet(s.quiet, "no progress line");
    std::vector<std::string> operands;
    const int code = cl.parse(argc, argv, operands, 2, "give a FILE and a TARGET");
    if (code >= 0)
        return code;
    verbose = cl.verbose();
    s.file = operands[0];
    if (!readEndpointArgument(kTool, operands[1].c_str(), s.target))
        return exitUsage;
    if (s.target.kind == Endpoint::file)
        return cl.refuse("a recording is no TARGET: give tcp:, tcp-server:, udp:, mcast: or shm:");
    if (s.until >= 0.0 && s.until < s.from)
        return cl.refuse("--until is before --from");
    return -1;
}

/// What the recording holds, read before the first message is sent.
struct RecordingSummary
{
    long long total = 0, largest = 0;
    double first = 0.0, last = 0.0;
};

/// Opens the recording and reads its summary; -1 to go on, otherwise the exit code.
int openRecording(RecordingReader& reader, const std::string& file, RecordingSummary& sum)
{
    std::string error;
    bool malformed = false;
    if (!reader.open(file, error, malformed)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return malformed ? exitMalformed : exitFailure;
    }
    if (!reader.summary(sum.total, sum.first, sum.last, sum.largest, error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return exitMalformed;
    }
    if (sum.largest < 0 || static_cast<uint64_t>(sum.largest) > kMaxMessageSize) {
        std::fprintf(stderr, "%s: the recording holds a message of %lld bytes, more than the limit of %llu\n",
                     kTool, sum.largest, static_cast<unsigned long long>(kMaxMessageSize));
        return exitMalformed;
    }
    return -1;
}

/// Refuses a --source that names none of the recording's sources, listing them; -1 to
/// go on, otherwise the exit code.
int checkSource(RecordingReader& reader, const std::string& source)
{
    if (source.empty())
        return -1;
    std::vector<std::string> known;
    std::string error;
    if (!reader.sources(known, error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return exitMalformed;
    }
    std::string list;
    for (const std::string& k : known) {
        if (k == source)
            return -1;
        list += (list.empty() ? "" : ", ") + k;
    }
    std::fprintf(stderr, "%s: the recording holds no message of the source <%s>; its sources: %s\n", kTool,
                 source.c_str(), list.empty() ? "none" : list.c_str());
    return exitUsage;
}

/// Sends the messages of a started reader to the target, paced as asked.
class Replayer
{
public:
    Replayer(const ReplaySettings& s, const RecordingSummary& sum, Target& target)
        : mSettings(s), mSum(sum), mTarget(target)
    {
    }

    /// Replays the recording as often as --loop says; each pass starts at --from with
    /// the recorded pace from its first message.
    int run(RecordingReader& reader)
    {
        const double until =
            mSettings.until < 0.0 ? std::numeric_limits<double>::infinity() : mSum.first + mSettings.until;
        int result = exitOk;
        for (unsigned long long pass = 0; result == exitOk && !stopRequested() && !countReached() &&
                                          (mSettings.loops == 0 || pass < mSettings.loops);
             ++pass) {
            std::string error;
            if (!reader.start(mSum.first + mSettings.from, until, error)) {
                std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
                return exitMalformed;
            }
            const long long sentBefore = mSent;
            mBase = -1.0;
            mPassStart = monoTime();
            result = runPass(reader);
            if (mSent == sentBefore)
                break; // nothing to send in this window: more passes would only spin
        }
        progress(true);
        return result;
    }

    /// Sends the messages of one pass; exitOk also when a stop or --count ended it.
    int runPass(RecordingReader& reader)
    {
        int result = exitOk;
        std::string error;
        for (;;) {
            if (stopRequested())
                break;
            const int r = reader.next(mMsg, error);
            if (r == 0)
                break;
            if (r < 0) {
                if (!mSettings.quiet)
                    std::fprintf(stderr, "\n");
                std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
                result = exitMalformed;
                break;
            }
            ++mSeen;
            if ((mSettings.onlyOne && mMsg.protocol != mSettings.only) || !mTarget.accepts(mMsg.protocol) ||
                (!mSettings.source.empty() && mMsg.source != mSettings.source)) {
                ++mSkipped;
                continue;
            }
            if (mBase < 0.0)
                mBase = mMsg.recvTime;
            if (!awaitTurn(mMsg.recvTime))
                break;
            if (!mTarget.send(mMsg.protocol, mMsg.bytes.data(), mMsg.bytes.size())) {
                result = stopRequested() ? exitOk : exitFailure;
                break;
            }
            ++mSent;
            progress(false);
            if (countReached())
                break;
        }
        return result;
    }

    /// Waits until the message received at `recvTime` is due: its time in the recorded
    /// pace (none with --fast), or, while paused, a key that resumes or steps. False
    /// when a stop was asked for.
    bool awaitTurn(double recvTime)
    {
        for (;;) {
            if (stopRequested())
                return false;
            if (mPaused) {
                const int key = mKeys.readKey(100);
                if (key == ' ' || key == 'n') {
                    // Resumed or stepped: this message goes now, and the pace goes on
                    // from it.
                    mPaused = key == 'n';
                    mPassStart = monoTime() - (recvTime - mBase) / mSettings.speed;
                    say(key == ' ' ? "resumed" : "sending one message");
                    return !stopRequested();
                }
                continue;
            }
            const double left =
                mSettings.fast ? 0.0 : mPassStart + (recvTime - mBase) / mSettings.speed - monoTime();
            const int waitMs = left > 0.0 ? static_cast<int>(std::ceil(std::min(left, 0.05) * 1000.0)) : 0;
            if ((mKeys.active() || waitMs > 0) && mKeys.readKey(waitMs) == ' ') {
                mPaused = true;
                say("paused: space resumes, n sends one message");
                continue;
            }
            if (left <= 0.0 || mSettings.fast)
                return !stopRequested();
        }
    }

    /// Says at the start that the terminal's keys pause and step the replay.
    void announceKeys()
    {
        if (mKeys.active())
            say("space pauses and resumes, n sends one message while paused");
    }

    bool countReached() const
    {
        return mSettings.count > 0 && static_cast<unsigned long long>(mSent) >= mSettings.count;
    }

    void printSummary() const
    {
        if (mSettings.quiet)
            return;
        const std::string refused = mTarget.refused() > 0 ? ", " + std::to_string(mTarget.refused()) +
                                                                " refused (no receiver listening)"
                                                          : "";
        std::fprintf(stderr, "%s: %lld messages sent, %lld skipped%s in %.2f s\n", kTool, mSent, mSkipped,
                     refused.c_str(), monoTime() - mStart);
    }

private:
    /// A line of its own on the standard error stream, after the progress line.
    void say(const char* text)
    {
        std::fprintf(stderr, "%s%s: %s\n", mProgressShown ? "\n" : "", kTool, text);
        std::fflush(stderr);
        mProgressShown = false;
    }

    void progress(bool final)
    {
        if (mSettings.quiet)
            return;
        const double now = monoTime();
        if (!final && now - mLastProgress < 0.25)
            return;
        mLastProgress = now;
        std::fprintf(stderr, "\r%s: %lld/%lld messages, %.1f of %.1f s recorded, %.1f s elapsed%s", kTool,
                     mSeen, mSum.total, mBase < 0 ? 0.0 : mMsg.recvTime - mSum.first, mSum.last - mSum.first,
                     now - mStart, final ? "\n" : "");
        std::fflush(stderr);
        mProgressShown = !final;
    }

    const ReplaySettings& mSettings;
    const RecordingSummary& mSum;
    Target& mTarget;
    const double mStart = monoTime();
    double mPassStart = 0.0; // monotonic time at which the pass began
    double mBase = -1.0;     // receive time of the first message sent in the pass
    double mLastProgress = 0.0;
    long long mSent = 0, mSkipped = 0, mSeen = 0;
    StoredMessage mMsg;
    TerminalKeys mKeys;
    bool mPaused = false;
    bool mProgressShown = false; // the progress line is on the screen without its end
};

} // namespace

int main(int argc, char** argv)
{
    ReplaySettings settings;
    bool verbose = false;
    int code = readCommandLine(argc, argv, settings, verbose);
    if (code >= 0)
        return code;
    startTool(verbose);

    RecordingReader reader;
    RecordingSummary sum;
    if ((code = openRecording(reader, settings.file, sum)) >= 0 ||
        (code = checkSource(reader, settings.source)) >= 0)
        return code;
    std::unique_ptr<Target> target =
        Target::make(settings.target, kTool, static_cast<uint64_t>(sum.largest), settings.wait);
    if (!target->open())
        return stopRequested() ? exitOk : exitFailure;
    Replayer replayer(settings, sum, *target);
    replayer.announceKeys();
    const int result = replayer.run(reader);
    target->close();
    replayer.printSummary();
    return result;
}
