#include "ToolRun.hh"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace SorvekTools {

namespace {

volatile std::sig_atomic_t gStop = 0; // the one flag a signal handler may set

void onStopSignal(int)
{
    gStop = 1;
}

} // namespace

void startTool(bool verbose)
{
    if (!verbose)
        setenv("QZ_NOTIFY_LEVEL", "WARN", 0);
    // Colour escapes belong on a terminal, not into a log file or a pipe.
    if (!isatty(STDERR_FILENO))
        setenv("NO_COLOR", "1", 0);
    installStopHandlers();
}

void installStopHandlers()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A reader of our output that goes away ends the tool through the write error,
    // not through the signal.
    std::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested()
{
    return gStop != 0;
}

void requestStop()
{
    gStop = 1;
}

double wallTime()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monoTime()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace SorvekTools
