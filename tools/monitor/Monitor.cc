// sorvek-monitor: reads RDB and SCP from a source and shows the simulation in the
// browser (its own page) and to Foxglove clients, on one port.

#include "FrameCollector.hh"
#include "MonitorServer.hh"
#include "Recording.hh"
#include "ScpConsole.hh"
#include "ToolSupport.hh"
#include "scpIcd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace SorvekTools;

namespace {

const char* kTool = "sorvek-monitor";

// Finds the page relative to the executable, so an installed tree can be moved as a whole:
// /opt/x/bin/sorvek-monitor gives /opt/x/bin/../share/SorvekFramework/monitor.
std::string defaultPageDir()
{
    char exe[4096];
    // readlink() does not terminate the text, so one byte is left for the '\0' added below. If the
    // link can't be read, the fallback path depends on the current directory.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return "share/SorvekFramework/monitor";
    exe[n] = '\0';
    std::string dir(exe);
    dir.resize(dir.rfind('/'));
    return dir + "/../share/SorvekFramework/monitor";
}

// Four 32-bit draws of eight hex digits each give 32 characters. The padding to eight digits keeps
// the length fixed, and hex digits need no escaping in an address or a cookie.
std::string makeToken()
{
    std::random_device rd;
    std::string t;
    char hex[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned int>(rd()));
        t += hex;
    }
    return t;
}

// Borrows the endpoint parser by putting "tcp:" in front. On failure `host` and `port` keep their
// values, and the parser's error text is dropped because the caller prints its own.
bool splitHostPort(const std::string& text, std::string& host, int& port)
{
    Endpoint ep;
    std::string error;
    if (!parseEndpoint("tcp:" + text, ep, error))
        return false;
    host = ep.address;
    port = ep.port;
    return true;
}

// Zero is refused as well as anything above `max`, so a limit read this way lets at least one item
// through.
bool parseCount(const char* text, unsigned long long& v, unsigned long long max)
{
    return parseUnsigned(text, v) && v >= 1 && v <= max;
}

/// What the command line asks for.
struct MonitorSettings
{
    SorvekMonitor::ServerOptions server;
    std::string scpHost = "127.0.0.1";
    int scpPort = SCP_DEFAULT_PORT;
    unsigned long long maxObjects = 5000;
    double duration = 0.0;
    bool listen = false;
    std::string source;
    bool recording = false; ///< source is file:PATH
    Endpoint endpoint;      ///< the source otherwise
};

/// Reads the command line into `s`; -1 to go on, otherwise the exit code.
int readCommandLine(int argc, char** argv, MonitorSettings& s, bool& verbose)
{
    // The option callbacks write straight into `s` through references, so defaults set by the
    // caller stay unless an option replaces them. A callback that rejects its value prints the
    // reason itself and returns false.
    SorvekMonitor::ServerOptions& so = s.server;
    CommandLine cl(
        kTool, "[options] SOURCE",
        std::string("Reads every RDB and SCP message of SOURCE and serves the simulation to browsers on one\n"
                    "port: its own page (scene from above, timing, objects, packages, SCP console) and the\n"
                    "Foxglove WebSocket protocol (subprotocol foxglove.websocket.v1, JSON) for Foxglove.\n\n"
                    "SOURCE is one of\n") +
            endpointHelp() + "(a file: recording is played at its recorded pace)\n",
        "Exit codes: 0 done (also after Ctrl-C or --duration), 1 the source, the port or the page\n"
        "could not be opened, 2 wrong arguments, 3 malformed input was seen (reported, skipped).\n");
    cl.add({"port", 'p', "N", "port on 127.0.0.1 (default 8765; 0 picks a free one)", [&so](const char* v) {
                unsigned long long value = 0;
                if (!parseUnsigned(v, value) || value > 65535) {
                    std::fprintf(stderr, "%s: --port needs a port of 0 to 65535, not <%s>\n", kTool, v);
                    return false;
                }
                so.port = static_cast<int>(value);
                return true;
            }});
    cl.add({"listen", 'L', "ADDR:PORT",
            "listen on another address; every request then needs the\n"
            "token printed at start (in the address once, then a cookie)",
            [&s, &so](const char* v) {
                const std::string text = v;
                const size_t colon = text.rfind(':');
                unsigned long long value = 0;
                in_addr address;
                if (colon == std::string::npos || !parseUnsigned(text.substr(colon + 1), value) ||
                    value > 65535 || inet_pton(AF_INET, text.substr(0, colon).c_str(), &address) != 1) {
                    std::fprintf(stderr, "%s: --listen needs ADDR:PORT with a dotted IPv4 ADDR, not <%s>\n",
                                 kTool, v);
                    return false;
                }
                so.address = text.substr(0, colon);
                so.port = static_cast<int>(value);
                s.listen = true;
                return true;
            }});
    cl.add(
        {"scp", 's', "HOST:PORT",
         "the module the SCP console sends to (default 127.0.0.1:" + std::to_string(SCP_DEFAULT_PORT) + ")",
         [&s](const char* v) {
             if (splitHostPort(v, s.scpHost, s.scpPort))
                 return true;
             std::fprintf(stderr, "%s: --scp needs HOST:PORT with a dotted IPv4 HOST, not <%s>\n", kTool, v);
             return false;
         }});
    cl.addFlag("read-only", 'r', "no SCP console", so.readOnly);
    cl.add({"allow-origin", 'o', "O",
            "also let pages of origin O (such as https://app.example) open\n"
            "the WebSocket; may be given more than once",
            [&so](const char* v) {
                if (std::strncmp(v, "http://", 7) != 0 && std::strncmp(v, "https://", 8) != 0) {
                    std::fprintf(stderr,
                                 "%s: --allow-origin needs an origin such as https://host, not <%s>\n", kTool,
                                 v);
                    return false;
                }
                so.allowedOrigins.push_back(v);
                return true;
            }});
    cl.add({"page-dir", 'd', "DIR", "the page's files (default: the installed page)", [&so](const char* v) {
                so.pageDir = v;
                return true;
            }});
    cl.add({"max-objects", 'm', "N", "object states kept per frame (default 5000)", [&s](const char* v) {
                if (parseCount(v, s.maxObjects, 1000000))
                    return true;
                std::fprintf(stderr, "%s: --max-objects needs 1 to 1000000, not <%s>\n", kTool, v);
                return false;
            }});
    cl.add({"max-clients", 'c', "N", "WebSocket clients at once (default 32)", [&so](const char* v) {
                unsigned long long value = 0;
                if (!parseCount(v, value, 1000)) {
                    std::fprintf(stderr, "%s: --max-clients needs 1 to 1000, not <%s>\n", kTool, v);
                    return false;
                }
                so.maxClients = value;
                return true;
            }});
    cl.addDuration(s.duration);
    std::vector<std::string> operands;
    const int code = cl.parse(argc, argv, operands, 1, "give exactly one SOURCE");
    if (code >= 0)
        return code;
    verbose = cl.verbose();
    s.source = operands[0];
    // A recording is recognised by its prefix before the endpoint parser sees the text, and
    // `endpoint` then stays at its defaults. "file:" alone is five characters long and names no
    // path.
    s.recording = s.source.compare(0, 5, "file:") == 0;
    if (s.recording) {
        if (s.source.size() == 5) {
            std::fprintf(stderr, "%s: file: needs the path of a recording\n", kTool);
            return exitUsage;
        }
    } else if (!readEndpointArgument(kTool, s.source.c_str(), s.endpoint)) {
        return exitUsage;
    }
    return -1;
}

/// Hands the messages of a recording to `cb` at their recorded pace.
int playRecording(const std::string& path, SorvekMonitor::FrameCollector& collector,
                  SorvekMonitor::MonitorServer& server, double duration, double t0)
{
    RecordingReader reader;
    std::string error;
    bool malformed = false;
    // start() runs only if open() succeeded. `malformed` separates a recording with bad content
    // from one that could not be opened, which have different exit codes.
    if (!reader.open(path, error, malformed) || !reader.start(0.0, error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return malformed ? exitMalformed : exitFailure;
    }
    collector.setSourceState(true, 0);
    StoredMessage msg;
    bool first = true;
    double recorded0 = 0.0, start = 0.0;
    int r;
    while (!stopRequested() && (r = reader.next(msg, error)) == 1) {
        // The first message sets the zero point of both clocks, so it is played at once whatever
        // its recorded time.
        if (first) {
            recorded0 = msg.recvTime;
            start = monoTime();
            first = false;
        }
        for (;;) {
            // The wait is measured from the start of playback, not from the previous message, so
            // delays do not add up. With recorded0 at 100.0, a message of 102.5 and 2.0 s played,
            // 0.5 s remain. A late message gives a negative wait and goes out at once.
            const double wait = (msg.recvTime - recorded0) - (monoTime() - start);
            if (wait <= 0.0 || stopRequested() || (duration > 0.0 && monoTime() - t0 >= duration))
                break;
            // Sleeping at most 0.1 s at a time lets a stop request or the end of the duration cut
            // a long pause short.
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 0.1)));
        }
        // The wait also ends on a stop or at the time limit, so both are tested again before the
        // message is handed on.
        if (stopRequested() || (duration > 0.0 && monoTime() - t0 >= duration))
            break;
        Received rec;
        rec.msg.protocol = msg.protocol;
        // `rec` only points into the bytes of `msg`, which the next reader.next() fills anew, so
        // add() has to be done with them before the loop goes round.
        rec.msg.data = msg.bytes.data();
        rec.msg.size = msg.bytes.size();
        // The receive time is the present one, not the recorded one, so frame times and intervals
        // describe this playback. The recorded time serves only for pacing.
        rec.recvTime = wallTime();
        rec.source = msg.source;
        collector.add(rec);
        server.notify();
    }
    // Marks the source as ended; the frame already published remains available to the server.
    collector.setSourceState(false, 0);
    if (r == -1) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return exitMalformed;
    }
    std::fprintf(stderr, "%s: the recording has ended; the last state stays on show\n", kTool);
    // The page keeps showing the last frame until the monitor is stopped.
    while (!stopRequested() && !(duration > 0.0 && monoTime() - t0 >= duration))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return exitOk;
}

} // namespace

int main(int argc, char** argv)
{
    MonitorSettings settings;
    // Set before the command line is read, so that --page-dir can replace it.
    settings.server.pageDir = defaultPageDir();
    bool verbose = false;
    const int code = readCommandLine(argc, argv, settings, verbose);
    if (code >= 0)
        return code;
    SorvekMonitor::ServerOptions& so = settings.server;
    const std::string& scpHost = settings.scpHost;
    const int scpPort = settings.scpPort;
    const unsigned long long maxObjects = settings.maxObjects;
    const double duration = settings.duration;
    const bool listen = settings.listen;
    const std::string& sourceText = settings.source;
    const bool recording = settings.recording;
    const Endpoint& ep = settings.endpoint;
    // The token and the demand for it follow from the same option. Without --listen there is no
    // token, and requests are checked by their Host name instead.
    if (listen)
        so.token = makeToken();
    so.requireToken = listen;
    startTool(verbose);

    // The collector and the console are declared before the server that uses them, so they are
    // destroyed after it. In read-only mode the server gets a null console.
    SorvekMonitor::FrameCollector collector(sourceText, maxObjects);
    std::unique_ptr<SorvekMonitor::ScpConsole> console;
    if (!so.readOnly)
        console.reset(new SorvekMonitor::ScpConsole(scpHost, scpPort));
    const std::string address = so.address;
    const bool token = so.requireToken;
    const std::string tokenText = so.token;
    SorvekMonitor::MonitorServer server(so, collector, console.get());
    std::string error;
    // The server starts before the source is opened, so a port or page that can't be used ends the
    // program before anything is read.
    if (!server.start(error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return exitFailure;
    }
    // server.port() is printed rather than the requested port, which may be 0 for a free one.
    if (token)
        std::fprintf(stderr, "%s: serving http://%s:%d/?token=%s\n", kTool, address.c_str(), server.port(),
                     tokenText.c_str());
    else
        std::fprintf(stderr, "%s: serving http://%s:%d/\n", kTool, address.c_str(), server.port());
    std::fprintf(stderr, "%s: SCP console %s\n", kTool,
                 console ? ("sends to " + console->target()).c_str() : "off (read-only)");
    std::fflush(stderr);

    // The duration counts from here, with the server already running, and includes time spent
    // waiting for a source.
    const double t0 = monoTime();
    int status = exitOk;
    // Holds the malformed inputs of sources already closed. Each attempt makes a new Source with
    // its own count, so the running total is the sum: 3 from before and 2 from the present one are
    // reported as 5.
    unsigned long malformed = 0;
    if (recording) {
        status = playRecording(sourceText.substr(5), collector, server, duration, t0);
    } else {
        // add() comes first, so the new data is already published when the server is told about
        // it.
        const Source::Callback onMessage = [&](const Received& rec) {
            collector.add(rec);
            server.notify();
        };
        // Limits the retry message to one for each outage; a successful open arms it again.
        bool announced = false;
        while (!stopRequested() && !(duration > 0.0 && monoTime() - t0 >= duration)) {
            std::unique_ptr<Source> source = Source::make(ep, kTool);
            if (source->open()) {
                collector.setSourceState(true, malformed);
                announced = false;
                // A false result from poll() means this source is finished, and the outer loop
                // then makes a new one. The duration is tested inside too, since a source that
                // keeps delivering would otherwise hold the loop.
                while (!stopRequested() && source->poll(50, onMessage)) {
                    collector.setSourceState(true, malformed + source->malformed());
                    if (duration > 0.0 && monoTime() - t0 >= duration)
                        break;
                }
                malformed += source->malformed();
                source->close();
                collector.setSourceState(false, malformed);
            } else if (!announced) {
                std::fprintf(stderr, "%s: trying again every second\n", kTool);
                announced = true;
            }
            // The pause before the next attempt is 20 waits of 50 ms, one second in all, split up
            // so that a stop or the time limit takes effect quickly.
            std::fflush(stderr);
            // A monitor outlives its source: it opens it again and keeps the last state on show.
            for (int i = 0; i < 20 && !stopRequested() && !(duration > 0.0 && monoTime() - t0 >= duration);
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Only live sources are judged by this count; a recording has already set its own exit
        // code.
        if (malformed > 0)
            status = exitMalformed;
    }
    // Reading has ended by now, so the totals taken next are final.
    server.stop();
    const SorvekMonitor::Statistics s = collector.statistics();
    const double elapsed = monoTime() - t0;
    // uint64_t is unsigned long on some platforms, so the casts are needed to match %llu.
    std::fprintf(stderr,
                 "%s: %llu frames, %llu messages, %llu SCP read in %.2f s; %llu gaps (%llu frames missing), "
                 "%lu malformed\n",
                 kTool, static_cast<unsigned long long>(s.frames),
                 static_cast<unsigned long long>(s.messages), static_cast<unsigned long long>(s.scpMessages),
                 elapsed, static_cast<unsigned long long>(s.gapsTotal),
                 static_cast<unsigned long long>(s.missingTotal), s.malformed);
    std::fflush(stderr);
    return status;
}
