// sorvek-scpsend: sends one SCP text to a module over TCP and prints the answers.

#include "PortTCPClient.hh"
#include "ScpParser.hh"
#include "ToolSupport.hh"
#include "scpIcd.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

using namespace SorvekTools;

namespace {

// Put in front of the error messages printed here, so they can be told apart from the module's
// answers, which go to the standard output.
const char* kTool = "sorvek-scpsend";

/// What the command line asks for.
struct SendSettings
{
    std::string file, sender = "sorvek-scpsend", receiver = "any", text;
    // A negative value means --wait was not given, and main then closes the connection right after
    // sending. Zero is a given wait.
    double wait = -1.0;
    // Zero means no limit, so printAnswers runs until the time is up, a stop is requested or the
    // connection ends.
    unsigned long long count = 0;
    bool longForm = false;
    Endpoint peer;
};

/// Reads the command line into `s`; -1 to go on, otherwise the exit code.
int readCommandLine(int argc, char** argv, SendSettings& s, bool& verbose)
{
    char about[512];
    std::snprintf(about, sizeof(about),
                  "Sends the SCP text TEXT (or the content of --file) to the module listening on\n"
                  "HOST:PORT (an IPv4 address or a host name; the SCP service's default port is %d)\n"
                  "and, with --wait, "
                  "prints the SCP texts that come back, one per line on the standard output.\n",
                  SCP_DEFAULT_PORT);
    CommandLine cl(kTool, "[options] HOST:PORT [TEXT]", about,
                   "Exit codes: 0 sent (and, with --wait, at least one answer or the --count answers\n"
                   "arrived), 1 no connection or the send failed, 2 wrong arguments or an empty text,\n"
                   "3 the peer sent malformed data, 4 fewer answers than expected arrived in time.\n");
    // Builds a setter that stores an option's value in `target`. The setter keeps a reference, so
    // the string must outlive the parsing; the ones used here live in `s`, which belongs to the
    // caller.
    const auto text = [](std::string& target) {
        return [&target](const char* v) {
            target = v;
            return true;
        };
    };
    cl.add({"file", 'f', "FILE", "send the content of FILE (- for the standard input)", text(s.file)});
    cl.add({"sender", 'S', "NAME", "sender name in the header (default sorvek-scpsend)", text(s.sender)});
    cl.add({"receiver", 'R', "NAME", "receiver name in the header (default any)", text(s.receiver)});
    cl.addSeconds("wait", 'w', "wait S seconds for answers and print them", s.wait);
    cl.addCount(s.count, "with --wait: stop after N answers (default: wait the whole time)");
    cl.addFlag("long", 'l', "print each answer as \"sender -> receiver: text\"", s.longForm);
    std::vector<std::string> operands;
    const int code = cl.parse(argc, argv, operands);
    if (code >= 0)
        return code;
    verbose = cl.verbose();
    // With --file only HOST:PORT may follow, without it exactly HOST:PORT and TEXT. So "--file
    // a.xml host:1 text" is refused, as two operands are given where one is expected.
    if (operands.empty() || operands.size() != (s.file.empty() ? 2u : 1u))
        return cl.refuse("give HOST:PORT and either TEXT or --file");
    if (s.count > 0 && s.wait < 0.0) {
        std::fprintf(stderr, "%s: --count needs --wait to say how long to wait for the answers\n", kTool);
        return exitUsage;
    }
    if (s.sender.size() > SCP_NAME_MAX_CHARS || s.receiver.size() > SCP_NAME_MAX_CHARS) {
        std::fprintf(stderr, "%s: sender and receiver names have at most %d characters\n", kTool,
                     SCP_NAME_MAX_CHARS);
        return exitUsage;
    }
    std::string error;
    if (!parseEndpoint("tcp:" + operands[0], s.peer, error)) {
        // The endpoint's reason, with the tool's own form of the argument.
        const std::string form = "tcp:" + operands[0];
        const size_t at = error.find(form);
        if (at != std::string::npos)
            error.replace(at, form.size(), operands[0]);
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return exitUsage;
    }
    if (s.file.empty())
        s.text = operands[1];
    return -1;
}

/// Reads the text to send: the argument, or the content of --file; -1 to go on,
/// otherwise the exit code.
int readText(SendSettings& s)
{
    std::string& text = s.text;
    // Without --file neither branch runs, and `text` keeps the operand stored by readCommandLine.
    if (s.file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else if (!s.file.empty()) {
        std::ifstream in(s.file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read <%s>: check the file name\n", kTool, s.file.c_str());
            return exitFailure;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The text ends at the first zero byte, so file content behind it is not sent. This comes
    // before the empty check, so a file that starts with a zero byte counts as empty.
    if (text.find('\0') != std::string::npos)
        text.resize(text.find('\0'));
    if (text.empty()) {
        std::fprintf(stderr, "%s: the text is empty: give an SCP text such as \"<Stop/>\"\n", kTool);
        return exitUsage;
    }
    // The message also holds the header and one byte beyond the text, so the longest accepted text
    // is kMaxMessageSize - SCP_HEADER_SIZE - 1 bytes.
    if (text.size() + 1 + SCP_HEADER_SIZE > kMaxMessageSize) {
        std::fprintf(stderr, "%s: the text of %zu bytes is longer than the limit of %llu\n", kTool,
                     text.size(), static_cast<unsigned long long>(kMaxMessageSize));
        return exitUsage;
    }
    return -1;
}

// Turns a fixed-size name field of the header into a string. The length is bounded because a name
// that fills the field leaves no room for a closing zero, and a plain strlen would run on into the
// next field.
std::string headerName(const char* field)
{
    return std::string(field, strnlen(field, SCP_NAME_LENGTH));
}

/// Connects to the module and sends the text; -1 to go on, otherwise the exit code.
int sendText(const SendSettings& s, Framework::ScpParser& parser, Com::PortTCPClient& port)
{
    size_t size = 0;
    // The block belongs to this function and is released with std::free on both the failed
    // connection and the write path.
    void* block = parser.text2msg(s.sender, s.receiver, s.text, size);
    if (!block) {
        std::fprintf(stderr, "%s: out of memory\n", kTool);
        return exitFailure;
    }
    port.setTimeout(5000);
    if (!port.open()) {
        std::free(block);
        std::fprintf(stderr, "%s: cannot connect to %s:%d: start the module, or check address and port\n",
                     kTool, s.peer.address.c_str(), s.peer.port);
        return exitFailure;
    }
    const bool sent = port.write(block, size, -1);
    // Freed before the result is looked at, so success and failure share this one release.
    std::free(block);
    if (!sent) {
        std::fprintf(stderr, "%s: sending to %s:%d failed: the module closed the connection\n", kTool,
                     s.peer.address.c_str(), s.peer.port);
        return exitFailure;
    }
    port.flush();
    return -1;
}

/// Prints the SCP answers that arrive within --wait (at most --count of them).
int printAnswers(const SendSettings& s, Framework::ScpParser& parser, Com::PortTCPClient& port)
{
    // Lives outside the loop so that bytes of a message that arrives in pieces are kept from one
    // round to the next.
    StreamFramer framer;
    unsigned long long answers = 0;
    bool malformed = false;
    // The deadline is set once; answers that arrive do not extend it.
    const double end = monoTime() + s.wait;
    while (!stopRequested() && (s.count == 0 || answers < s.count) && port.isConnected()) {
        const double left = end - monoTime();
        if (left <= 0.0)
            break;
        // Waits in short slices so that a stop request or a lost connection is noticed soon. With
        // 2 s left the timeout is 50 + 1 = 51 ms, with 0.4 ms left it is 0 + 1 = 1 ms; the added
        // one keeps the loop from spinning at the end.
        pollfd p{port.getDescriptor(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min(left, 0.05) * 1000.0) + 1);
        framer.appendFrom(port);
        MessageView view;
        std::string why;
        FrameResult r;
        // Takes out every complete message already received before polling again, since one read
        // can bring several.
        while ((r = framer.next(view, why)) == FrameResult::complete) {
            if (view.protocol != Protocol::scp)
                continue; // RDB traffic of the same connection is not an answer
            SCP_MSG_HDR_t hdr;
            // Copied rather than cast, because the message may start at an address that is not
            // aligned for the header type.
            std::memcpy(&hdr, view.data, sizeof(hdr));
            std::string answer = parser.package2string(view.data, view.size);
            if (s.longForm)
                std::printf("%s -> %s: %s\n", headerName(hdr.sender).c_str(),
                            headerName(hdr.receiver).c_str(), answer.c_str());
            else
                std::printf("%s\n", answer.c_str());
            // Hands each answer on at once, even when the output is a pipe or a file and would
            // otherwise be buffered.
            std::fflush(stdout);
            // With a count of 0 this never matches, as `answers` is at least 1 here. On a match
            // `r` is still complete, so the check below is passed over and the outer condition
            // ends the loop.
            if (++answers == s.count)
                break;
        }
        if (r == FrameResult::malformed) {
            std::fprintf(stderr, "%s: the module sent malformed data (%s)\n", kTool, why.c_str());
            malformed = true;
            break;
        }
    }
    port.close();
    // The order decides the exit code: malformed data outranks a stop request, and a stop request
    // outranks missing answers, so an interrupted wait ends with exitOk even if nothing came.
    if (malformed)
        return exitMalformed;
    if (stopRequested())
        return exitOk;
    // With --count 3, two answers are a failure; without --count a single answer is enough.
    if ((s.count > 0 && answers < s.count) || (s.count == 0 && answers == 0)) {
        std::fprintf(stderr, "%s: %llu answer(s) within %.1f s%s\n", kTool, answers, s.wait,
                     s.count > 0 ? (", " + std::to_string(s.count) + " expected").c_str() : "");
        return exitNoAnswer;
    }
    return exitOk;
}

} // namespace

// Runs the steps in order: arguments, text, sending, answers. Each of the first three returns -1
// to go on, and any code from 0 up ends the program, so no connection is tried until the arguments
// and the text have been accepted.
int main(int argc, char** argv)
{
    SendSettings settings;
    bool verbose = false;
    int code = readCommandLine(argc, argv, settings, verbose);
    if (code < 0)
        code = readText(settings);
    if (code >= 0)
        return code;
    startTool(verbose);

    Framework::ScpParser parser("sorvek-scpsend", nullptr);
    Com::PortTCPClient port(settings.peer.address, settings.peer.port, true, false);
    if ((code = sendText(settings, parser, port)) >= 0)
        return code;
    if (settings.wait < 0.0) {
        port.close();
        return exitOk;
    }
    return printAnswers(settings, parser, port);
}
