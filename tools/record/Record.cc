// sorvek-record: records the RDB and SCP messages of a source into an SQLite file.

#include "Recording.hh"
#include "StatusLine.hh"
#include "ToolSupport.hh"
#include "qzRDBIcd.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

using namespace SorvekTools;

namespace {

// Stores what one or more sources deliver in a single database file through a recording writer.
// The sources are opened first, then the file is created, and the pump hands each message with the
// index of its source to the recorder, while a periodic callback commits due batches and refreshes
// the rate and progress lines. That index ties together three lists that must keep the same order:
// the endpoints in the settings, the opened sources and the counts per source. The first write
// failure is remembered, stops the run and decides the exit code, which may be read only after
// finish has closed the file.
const char* kTool = "sorvek-record";

/// What the command line asks for.
struct RecordSettings
{
    // A count of 0 is the default, for a recording without a limit on messages.
    unsigned long long batch = 100, count = 0;
    double batchTime = 0.5, duration = 0.0, wait = 0.0;
    bool overwrite = false, quiet = false, noFsync = false, rate = false;
    std::vector<Endpoint> sources;
    std::string file;
};

/// Reads the command line into `s`; -1 to go on, otherwise the exit code.
int readCommandLine(int argc, char** argv, RecordSettings& s, bool& verbose)
{
    CommandLine cl(
        kTool, "[options] SOURCE... FILE",
        std::string("Records every RDB and SCP message from each SOURCE, with its time of receipt "
                    "and\n"
                    "its source, into the SQLite database FILE (schema in the library's "
                    "docs/tools.md).\n"
                    "Messages are committed in batches; a recorder that is killed loses at most its "
                    "last\n"
                    "uncommitted batch. On a terminal a progress line shows what was recorded.\n\n"
                    "SOURCE is one of\n") +
            endpointHelp(),
        "Exit codes: 0 done (also after Ctrl-C, SIGTERM, --count or --duration), 1 the source\n"
        "or FILE could not be opened or written, 2 wrong arguments, 3 malformed input was seen\n"
        "(reported and not recorded).\n");
    cl.add({"batch", 'b', "N", "messages per committed batch (default 100)", [&s](const char* v) {
                // The upper bound also keeps the later cast to unsigned int in create without
                // loss.
                if (parseUnsigned(v, s.batch) && s.batch > 0 && s.batch <= 1000000)
                    return true;
                std::fprintf(stderr, "%s: --batch needs a number from 1 to 1000000, not <%s>\n", kTool, v);
                return false;
            }});
    cl.addSeconds("batch-time", 'B', "longest time a message waits for its commit (default 0.5 s)",
                  s.batchTime);
    cl.addCount(s.count, "stop after N messages");
    cl.addDuration(s.duration);
    cl.addFlag("overwrite", 'o', "replace FILE when it exists", s.overwrite);
    cl.addFlag("no-fsync", 'N',
               "no flushes to the disk (a killed recorder keeps its committed\n"
               "batches, a crash of the system may not): fewer stalls",
               s.noFsync);
    cl.addSourceWait(s.wait);
    cl.addRate(s.rate);
    cl.addQuiet(s.quiet, "no summary line and no progress line");
    std::vector<std::string> operands;
    // No number of operands is given to parse, since any number of sources may come before the
    // file; the minimum is checked below.
    const int code = cl.parse(argc, argv, operands);
    if (code >= 0)
        return code;
    if (operands.size() < 2)
        return cl.refuse("give a SOURCE (or several) and a FILE");
    verbose = cl.verbose();
    // The last operand is the file and the others are sources: with "A B out.db", A and B are left
    // after the pop.
    s.file = operands.back();
    operands.pop_back();
    for (const std::string& text : operands) {
        // Compares the texts as typed, before the new one is parsed.
        for (const Endpoint& before : s.sources)
            if (before.text == text)
                return cl.refuse("the source <" + text + "> is given twice");
        Endpoint ep;
        if (!readEndpointArgument(kTool, text.c_str(), ep))
            return exitUsage;
        // --wait is one option for the whole run, so each endpoint gets the same value.
        ep.waitS = s.wait;
        s.sources.push_back(ep);
    }
    return -1;
}

/// The frames missing and malformed inputs of every source together.
FrameGaps allGaps(const std::vector<Source*>& sources)
{
    // Merged anew from the sources on each call, so a caller gets the current totals and nothing
    // is counted twice.
    FrameGaps sum;
    for (const Source* src : sources)
        sum.merge(src->frameGaps());
    return sum;
}

unsigned long allMalformed(const std::vector<Source*>& sources)
{
    unsigned long sum = 0;
    for (const Source* src : sources)
        sum += src->malformed();
    return sum;
}

/// The SOURCE arguments as the meta table keeps them: one, or several separated by blanks.
std::string sourceTexts(const std::vector<Endpoint>& eps)
{
    // The blank goes in front of every text but the first, so one source is kept exactly as typed.
    std::string text;
    for (const Endpoint& ep : eps)
        text += (text.empty() ? "" : " ") + ep.text;
    return text;
}

/// Stores each message the sources hand on; the first failure stops the recording.
class Recorder
{
public:
    // One counter per source, all starting at 0. The progress line is on only without --quiet and
    // when the standard error stream is a terminal, so a log file gets none.
    explicit Recorder(const RecordSettings& s)
        : mSettings(s), mPerSource(s.sources.size(), 0), mStatus(!s.quiet && isatty(STDERR_FILENO))
    {
    }

    bool create(std::string& error)
    {
        return mWriter.create(mSettings.file, sourceTexts(mSettings.sources), mSettings.overwrite,
                              static_cast<unsigned int>(mSettings.batch), mSettings.batchTime,
                              mSettings.noFsync, error);
    }

    // source is the position in the list given to pumpSources and indexes mPerSource directly.
    void onMessage(size_t source, const Received& rec)
    {
        // After a failure or a stop, further messages are dropped, so nothing more is added to a
        // writer that has failed and --count is not overrun.
        if (mFailed || stopRequested())
            return;
        std::string error;
        if (!mWriter.add(rec, error)) {
            fail(error);
            requestStop();
            return;
        }
        // Reached only when the writer took the message, so bytes and counts leave out the one
        // that failed.
        mBytes += rec.msg.size;
        ++mPerSource[source];
        if (mSettings.rate)
            mRate.note(rec, monoTime());
        if (mWriter.added() == mSettings.count)
            requestStop();
    }

    /// Commits a batch that is due, with the frames the sources have missed so far;
    /// false when that failed.
    bool commitDue(const std::vector<Source*>& sources)
    {
        // Gathered once, so the rate line, the progress line and the database all get the same
        // figures in this call.
        const FrameGaps gaps = allGaps(sources);
        const double now = monoTime();
        if (mSettings.rate) {
            const std::string line = mRate.due(now, gaps.missing());
            if (!line.empty()) {
                // The progress line is wiped first, or the rate line would be written into it.
                mStatus.clear();
                std::fprintf(stderr, "%s: %s\n", kTool, line.c_str());
            }
        }
        if (mStatus.due(now)) {
            char text[160];
            // A text longer than the buffer is cut, not overrun.
            std::snprintf(text, sizeof(text),
                          "%s: %llu messages, %.3f MB recorded in %.0f s, %llu frames missing", kTool,
                          mWriter.added(), mBytes / 1e6, now - mStart, gaps.missing());
            mStatus.show(text, now);
        }
        // Handed over before the commit, so that a batch committed now can carry the current gaps.
        mWriter.noteFrameGaps(gaps);
        std::string error;
        if (mWriter.maybeCommit(error))
            return true;
        fail(error);
        return false;
    }

    // Called once the pump has ended and the sources are closed, so the totals no longer change.
    // Closing the writer can still fail, and that sets mFailed, which exitCode reads afterwards.
    void finish(const std::vector<Source*>& sources)
    {
        mStatus.clear();
        const FrameGaps gaps = allGaps(sources);
        mWriter.noteFrameGaps(gaps);
        std::string error;
        if (!mWriter.close(error))
            fail(error);
        const double elapsed = monoTime() - mStart;
        // Only the report depends on --quiet; the file is already closed by now, and a failure was
        // reported above.
        if (mSettings.quiet)
            return;
        // Gives committed messages, not added ones: if 250 were added but the last 50 could not be
        // committed, it says 200. The size still covers all that were added.
        std::fprintf(
            stderr, "%s: %llu messages (%.3f MB) recorded in %.2f s (%.1f messages/s), %lu malformed, %s\n",
            kTool, mWriter.committed(), mBytes / 1e6, elapsed,
            elapsed > 0 ? mWriter.committed() / elapsed : 0.0, allMalformed(sources), gaps.text().c_str());
        // Several sources: what each gave (messages received, whether committed or not).
        for (size_t i = 0; sources.size() > 1 && i < sources.size(); ++i)
            std::fprintf(stderr, "%s:   %s: %llu messages, %lu malformed, %s\n", kTool,
                         mSettings.sources[i].text.c_str(), mPerSource[i], sources[i]->malformed(),
                         sources[i]->frameGaps().text().c_str());
    }

    int exitCode(const std::vector<Source*>& sources) const
    {
        // A failure to write outranks malformed input.
        if (mFailed)
            return exitFailure;
        return allMalformed(sources) > 0 ? exitMalformed : exitOk;
    }

private:
    /// Reports the first failure only: what follows from it (a commit of a batch the
    /// database has already given up) says nothing new.
    void fail(const std::string& error)
    {
        // Cleared on every call, while the message appears only the first time.
        mStatus.clear();
        if (!mFailed)
            std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        mFailed = true;
    }

    // A reference, so main must keep the settings alive as long as the recorder.
    const RecordSettings& mSettings;
    RecordingWriter mWriter;
    bool mFailed = false;
    unsigned long long mBytes = 0;
    std::vector<unsigned long long> mPerSource;
    RateMeter mRate;
    StatusLine mStatus;
    // Taken when the recorder is built, after all sources are open, so time spent waiting for a
    // source is not in the rates.
    const double mStart = monoTime();
};

} // namespace

int main(int argc, char** argv)
{
    RecordSettings settings;
    bool verbose = false;
    const int code = readCommandLine(argc, argv, settings, verbose);
    if (code >= 0)
        return code;
    startTool(verbose);

    // The file is made only once every source is open: a source that cannot be opened
    // leaves no empty recording behind that a second try would refuse to overwrite.
    std::vector<std::unique_ptr<Source>> owned;
    // Plain pointers for the pump and the recorder; owned keeps the objects alive. A source enters
    // this list only after it has opened, so closeAll touches opened ones only.
    std::vector<Source*> sources;
    const auto closeAll = [&sources] {
        for (Source* src : sources)
            src->close();
    };
    for (const Endpoint& ep : settings.sources) {
        owned.push_back(Source::make(ep, kTool));
        if (!owned.back()->open()) {
            // A failed source is not in the list that closeAll walks. The result prefers malformed
            // input, then a stop asked for while opening, which ends normally, then failure.
            const bool malformed = owned.back()->malformed() > 0;
            closeAll();
            return malformed ? exitMalformed : stopRequested() ? exitOk : exitFailure;
        }
        sources.push_back(owned.back().get());
    }
    Recorder recorder(settings);
    std::string error;
    if (!recorder.create(error)) {
        // The sources are already open here, so they are closed before leaving.
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        closeAll();
        return exitFailure;
    }
    pumpSources(
        sources, settings.duration,
        [&recorder](size_t i, const Received& rec) { recorder.onMessage(i, rec); },
        [&recorder, &sources] { return recorder.commitDue(sources); });
    // Sources first, then the file, then the exit code: finish reads their final counts, and
    // exitCode needs to know whether finish could close the file.
    closeAll();
    recorder.finish(sources);
    return recorder.exitCode(sources);
}
