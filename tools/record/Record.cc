// sorvek-record: records the RDB and SCP messages of a source into an SQLite file.

#include "Recording.hh"
#include "ToolSupport.hh"
#include "qzRDBIcd.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace SorvekTools;

namespace {

const char* kTool = "sorvek-record";

/// What the command line asks for.
struct RecordSettings
{
    unsigned long long batch = 100, count = 0;
    double batchTime = 0.5, duration = 0.0, wait = 0.0;
    bool overwrite = false, quiet = false, noFsync = false, rate = false;
    Endpoint source;
    std::string file;
};

/// Reads the command line into `s`; -1 to go on, otherwise the exit code.
int readCommandLine(int argc, char** argv, RecordSettings& s, bool& verbose)
{
    CommandLine cl(
        kTool, "[options] SOURCE FILE",
        std::string("Records every RDB and SCP message from SOURCE, with its time of receipt, into "
                    "the\n"
                    "SQLite database FILE (schema in the library's docs/tools.md). Messages are "
                    "committed\n"
                    "in batches; a recorder that is killed loses at most its last uncommitted "
                    "batch.\n\n"
                    "SOURCE is one of\n") +
            endpointHelp(),
        "Exit codes: 0 done (also after Ctrl-C, SIGTERM, --count or --duration), 1 the source\n"
        "or FILE could not be opened or written, 2 wrong arguments, 3 malformed input was seen\n"
        "(reported and not recorded).\n");
    cl.add({"batch", 'b', "N", "messages per committed batch (default 100)", [&s](const char* v) {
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
    cl.addQuiet(s.quiet, "no summary line");
    std::vector<std::string> operands;
    const int code = cl.parse(argc, argv, operands, 2, "give a SOURCE and a FILE");
    if (code >= 0)
        return code;
    verbose = cl.verbose();
    s.file = operands[1];
    if (!readEndpointArgument(kTool, operands[0].c_str(), s.source))
        return exitUsage;
    s.source.waitS = s.wait;
    return -1;
}

/// Stores each message a source hands on; the first failure stops the recording.
class Recorder
{
public:
    explicit Recorder(const RecordSettings& s) : mSettings(s) {}

    bool create(std::string& error)
    {
        return mWriter.create(mSettings.file, mSettings.source.text, mSettings.overwrite,
                              static_cast<unsigned int>(mSettings.batch), mSettings.batchTime,
                              mSettings.noFsync, error);
    }

    void onMessage(const Received& rec)
    {
        if (mFailed || stopRequested())
            return;
        std::string error;
        if (!mWriter.add(rec, error)) {
            fail(error);
            requestStop();
            return;
        }
        mBytes += rec.msg.size;
        if (mSettings.rate)
            mRate.note(rec, monoTime());
        if (mWriter.added() == mSettings.count)
            requestStop();
    }

    /// Commits a batch that is due, with the frames the source has missed so far;
    /// false when that failed.
    bool commitDue(const Source& source)
    {
        if (mSettings.rate) {
            const std::string line = mRate.due(monoTime(), source.frameGaps().missing());
            if (!line.empty())
                std::fprintf(stderr, "%s: %s\n", kTool, line.c_str());
        }
        mWriter.noteFrameGaps(source.frameGaps());
        std::string error;
        if (mWriter.maybeCommit(error))
            return true;
        fail(error);
        return false;
    }

    void finish(const Source& source)
    {
        mWriter.noteFrameGaps(source.frameGaps());
        std::string error;
        if (!mWriter.close(error))
            fail(error);
        const double elapsed = monoTime() - mStart;
        if (!mSettings.quiet)
            std::fprintf(stderr,
                         "%s: %llu messages (%.3f MB) recorded in %.2f s (%.1f messages/s), %lu malformed, "
                         "%s\n",
                         kTool, mWriter.committed(), mBytes / 1e6, elapsed,
                         elapsed > 0 ? mWriter.committed() / elapsed : 0.0, source.malformed(),
                         source.frameGaps().text().c_str());
    }

    int exitCode(const Source& source) const
    {
        if (mFailed)
            return exitFailure;
        return source.malformed() > 0 ? exitMalformed : exitOk;
    }

private:
    /// Reports the first failure only: what follows from it (a commit of a batch the
    /// database has already given up) says nothing new.
    void fail(const std::string& error)
    {
        if (!mFailed)
            std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        mFailed = true;
    }

    const RecordSettings& mSettings;
    RecordingWriter mWriter;
    bool mFailed = false;
    unsigned long long mBytes = 0;
    RateMeter mRate;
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

    // The file is made only once the source is open: a source that cannot be opened
    // leaves no empty recording behind that a second try would refuse to overwrite.
    std::unique_ptr<Source> source = Source::make(settings.source, kTool);
    if (!source->open())
        return source->malformed() > 0 ? exitMalformed : stopRequested() ? exitOk : exitFailure;
    Recorder recorder(settings);
    std::string error;
    if (!recorder.create(error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        source->close();
        return exitFailure;
    }
    pumpSource(
        *source, settings.duration, [&recorder](const Received& rec) { recorder.onMessage(rec); },
        [&recorder, &source] { return recorder.commitDue(*source); });
    source->close();
    recorder.finish(*source);
    return recorder.exitCode(*source);
}
