#pragma once
// What every tool shares while it runs: the exit codes, the stop flag that SIGINT and
// SIGTERM set, the start-up every tool does and the two clocks.

namespace SorvekTools {

/// Exit codes shared by every tool (documented in docs/tools.md and each --help).
enum ExitCode
{
    exitOk = 0,        ///< done (also after Ctrl-C, SIGTERM, --count or --duration)
    exitFailure = 1,   ///< a source, target or file could not be opened, read or written
    exitUsage = 2,     ///< wrong arguments
    exitMalformed = 3, ///< the input (peer, segment, recording) held malformed data
    exitNoAnswer = 4   ///< sorvek-scpsend: fewer answers than asked for arrived in time
};

/// What every tool does before it starts its work: the library's NOTICE lines are held
/// back (QZ_NOTIFY_LEVEL=WARN, unless the user set a level) without `verbose`, the
/// reporters' colours are off when the standard error stream is not a terminal
/// (NO_COLOR, unless the user set it), and SIGINT and SIGTERM only ask the tool to
/// stop (installStopHandlers).
void startTool(bool verbose);

/// SIGINT and SIGTERM set a flag that stopRequested() reports; the loops of the tools
/// poll it at least every 100 ms and then close their files and segments normally.
void installStopHandlers();
bool stopRequested();
/// Sets the flag from inside the tool (for --count and --duration).
void requestStop();

/// Wall-clock time in seconds since the epoch (receive times).
double wallTime();
/// Monotonic time in seconds (pacing and rates).
double monoTime();

} // namespace SorvekTools
