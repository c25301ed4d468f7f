// sorvek-scpsend: sends one SCP text to a module over TCP and prints the answers.

#include "PortTCPClient.hh"
#include "ScpParser.hh"
#include "ToolSupport.hh"
#include "scpIcd.h"

#include <getopt.h>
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

const char* kTool = "sorvek-scpsend";

// The help text takes the SCP default port from the ICD header, so the argument list must keep its
// order: tool name, then port.
void usage(FILE* out)
{
    std::fprintf(out,
                 "Usage: %s [options] HOST:PORT [TEXT]\n"
                 "Sends the SCP text TEXT (or the content of --file) to the module listening on\n"
                 "HOST:PORT (dotted IPv4; the SCP service's default port is %d) and, with --wait,\n"
                 "prints the SCP texts that come back, one per line on the standard output.\n\n"
                 "Options:\n"
                 "  -f, --file FILE     send the content of FILE (- for the standard input)\n"
                 "  -S, --sender NAME   sender name in the header (default sorvek-scpsend)\n"
                 "  -R, --receiver NAME receiver name in the header (default any)\n"
                 "  -w, --wait S        wait S seconds for answers and print them\n"
                 "  -n, --count N       with --wait: stop after N answers (default: wait the whole time)\n"
                 "  -l, --long          print each answer as \"sender -> receiver: text\"\n"
                 "  -v, --verbose       keep the library's notices (QZ_NOTIFY_LEVEL otherwise WARN)\n"
                 "  -h, --help          this text\n\n"
                 "Exit codes: 0 sent (and, with --wait, at least one answer or the --count answers\n"
                 "arrived), 1 no connection or the send failed, 2 wrong arguments or an empty text,\n"
                 "3 the peer sent malformed data, 4 fewer answers than expected arrived in time.\n",
                 kTool, SCP_DEFAULT_PORT);
}

// The name fields have a fixed length and may fill it without a terminating zero, so the scan
// stops at SCP_NAME_LENGTH instead of trusting a terminator.
std::string headerName(const char* field)
{
    return std::string(field, strnlen(field, SCP_NAME_LENGTH));
}

} // namespace

// One parser object builds the outgoing message and later turns answers back into text. The
// message is complete before the connection is opened, so argument, file and size errors never
// reach the module. Without --wait the work ends after the flush; with it, received bytes pass
// through the framer, which cuts them into messages, and the SCP ones are printed until the
// deadline, the count, a lost connection, a stop request or malformed data.
int main(int argc, char** argv)
{
    std::string file, sender = "sorvek-scpsend", receiver = "any";
    // Negative means that --wait was not given. parseNonNegative cannot produce such a value, so
    // an explicit --wait 0 stays distinguishable.
    double wait = -1.0;
    unsigned long long count = 0;
    bool longForm = false, verbose = false;
    static const option longOptions[] = {{"file", required_argument, nullptr, 'f'},
                                         {"sender", required_argument, nullptr, 'S'},
                                         {"receiver", required_argument, nullptr, 'R'},
                                         {"wait", required_argument, nullptr, 'w'},
                                         {"count", required_argument, nullptr, 'n'},
                                         {"long", no_argument, nullptr, 'l'},
                                         {"verbose", no_argument, nullptr, 'v'},
                                         {"help", no_argument, nullptr, 'h'},
                                         {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "f:S:R:w:n:lvh", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'f':
            file = optarg;
            break;
        case 'S':
            sender = optarg;
            break;
        case 'R':
            receiver = optarg;
            break;
        case 'w':
            if (!parseNonNegative(optarg, wait)) {
                std::fprintf(stderr, "%s: --wait needs seconds, not <%s>\n", kTool, optarg);
                return exitUsage;
            }
            break;
        case 'n':
            if (!readCountOption(kTool, optarg, count))
                return exitUsage;
            break;
        case 'l':
            longForm = true;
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
    // Number of operands after HOST:PORT. Without --file it must be 1, with --file 0, so the text
    // has exactly one origin. With no operands at all it is -1, which the first half of the test
    // below catches.
    const int texts = argc - optind - 1;
    if (argc - optind < 1 || (file.empty() ? texts != 1 : texts != 0)) {
        std::fprintf(stderr, "%s: give HOST:PORT and either TEXT or --file (see %s --help)\n", kTool, kTool);
        return exitUsage;
    }
    if (count > 0 && wait < 0.0) {
        std::fprintf(stderr, "%s: --count needs --wait to say how long to wait for the answers\n", kTool);
        return exitUsage;
    }
    if (sender.size() > SCP_NAME_MAX_CHARS || receiver.size() > SCP_NAME_MAX_CHARS) {
        std::fprintf(stderr, "%s: sender and receiver names have at most %d characters\n", kTool,
                     SCP_NAME_MAX_CHARS);
        return exitUsage;
    }
    Endpoint ep;
    std::string error;
    // The scheme is put in front so that the shared endpoint parser can be used. The message names
    // only the HOST:PORT form, since the user never typed the scheme.
    if (!parseEndpoint(std::string("tcp:") + argv[optind], ep, error)) {
        std::fprintf(stderr, "%s: <%s> is not HOST:PORT with a dotted IPv4 HOST and a PORT of 1 to 65535\n",
                     kTool, argv[optind]);
        return exitUsage;
    }
    std::string text;
    if (file.empty()) {
        text = argv[optind + 1];
    } else if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        // Binary mode keeps the bytes of the file as they are, without newline translation.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read <%s>: check the file name\n", kTool, file.c_str());
            return exitFailure;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The text ends at its first zero byte, so a file with "ab", a zero and "cd" sends "ab". This
    // must come before the empty check, because content that starts with a zero becomes empty
    // here.
    if (text.find('\0') != std::string::npos)
        text.resize(text.find('\0'));
    if (text.empty()) {
        std::fprintf(stderr, "%s: the text is empty: give an SCP text such as \"<Stop/>\"\n", kTool);
        return exitUsage;
    }
    // The 1 stands for the terminating zero that follows the text in the message, and the header
    // counts against the limit too.
    if (text.size() + 1 + SCP_HEADER_SIZE > kMaxMessageSize) {
        std::fprintf(stderr, "%s: the text of %zu bytes is longer than the limit of %llu\n", kTool,
                     text.size(), static_cast<unsigned long long>(kMaxMessageSize));
        return exitUsage;
    }
    startTool(verbose);

    Framework::ScpParser parser("sorvek-scpsend", nullptr);
    size_t size = 0;
    // The block comes from the C heap and belongs to this function, which must release it with
    // free() on each path, including a failed connect.
    void* block = parser.text2msg(sender, receiver, text, size);
    if (!block) {
        std::fprintf(stderr, "%s: out of memory\n", kTool);
        return exitFailure;
    }
    Com::PortTCPClient port(ep.address, ep.port, true, false);
    port.setTimeout(5000);
    if (!port.open()) {
        std::free(block);
        std::fprintf(stderr, "%s: cannot connect to %s:%d: start the module, or check address and port\n",
                     kTool, ep.address.c_str(), ep.port);
        return exitFailure;
    }
    const bool sent = port.write(block, size, -1);
    // The block is not needed after the write, so it is released before the result is examined;
    // this covers success and failure in one place.
    std::free(block);
    if (!sent) {
        std::fprintf(stderr, "%s: sending to %s:%d failed: the module closed the connection\n", kTool,
                     ep.address.c_str(), ep.port);
        return exitFailure;
    }
    port.flush();
    if (wait < 0.0) {
        port.close();
        return exitOk;
    }

    // TCP keeps no message boundaries: one read may hold half a message or several. The framer
    // lives outside the loop so that an incomplete rest is kept until the next bytes arrive.
    StreamFramer framer;
    unsigned long long answers = 0;
    bool malformed = false;
    // A fixed end on the monotonic clock, so answers that arrive do not extend the wait and
    // changes of the system time do not affect it.
    const double end = monoTime() + wait;
    while (!stopRequested() && (count == 0 || answers < count) && port.isConnected()) {
        const double left = end - monoTime();
        if (left <= 0.0)
            break;
        // Waits for data in slices of at most 51 ms, so stop requests and the deadline are checked
        // regularly. The added 1 keeps the timeout above 0: with 0.0004 s left the product
        // truncates to 0, and poll gets 1 ms instead of returning at once.
        pollfd p{port.getDescriptor(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min(left, 0.05) * 1000.0) + 1);
        void* data = nullptr;
        // Empties the port before framing. Each successful read hands over a buffer that has to be
        // freed here, after the framer has been given its bytes.
        while (port.read(data)) {
            // The size is signed; a negative value cast directly to size_t would become a huge
            // length, so it is raised to 0 first.
            framer.append(data, static_cast<size_t>(std::max(0, port.getTransmitSize())));
            std::free(data);
            data = nullptr;
        }
        MessageView view;
        std::string why;
        FrameResult r;
        // One batch of bytes can complete several messages, so the framer is asked until it has no
        // complete one left. r keeps the last result for the test after the loop.
        while ((r = framer.next(view, why)) == FrameResult::complete) {
            if (view.protocol != Protocol::scp)
                continue; // RDB traffic of the same connection is not an answer
            SCP_MSG_HDR_t hdr;
            // Copied out rather than accessed through a cast pointer, because a message inside a
            // byte stream need not be aligned for the header type.
            std::memcpy(&hdr, view.data, sizeof(hdr));
            std::string answer = parser.package2string(view.data, view.size);
            if (longForm)
                std::printf("%s -> %s: %s\n", headerName(hdr.sender).c_str(),
                            headerName(hdr.receiver).c_str(), answer.c_str());
            else
                std::printf("%s\n", answer.c_str());
            // When the output goes to a pipe it is buffered in blocks; flushing lets the reader
            // see each answer as it arrives.
            std::fflush(stdout);
            // Further answers already in the framer are left unprinted. With no --count the
            // comparison is against 0, which the incremented counter does not match.
            if (++answers == count)
                break;
        }
        // Valid answers ahead of the bad data have been printed by now. The stream cannot be
        // continued from here, so the outer loop ends as well.
        if (r == FrameResult::malformed) {
            std::fprintf(stderr, "%s: the module sent malformed data (%s)\n", kTool, why.c_str());
            malformed = true;
            break;
        }
    }
    port.close();
    // The order sets the priority: malformed data outranks a stop request, and a stop request
    // outranks missing answers, so Ctrl-C during the wait still returns exitOk.
    if (malformed)
        return exitMalformed;
    if (stopRequested())
        return exitOk;
    // With --count 3, two answers are a failure; without a count a single answer is enough.
    if ((count > 0 && answers < count) || (count == 0 && answers == 0)) {
        // The temporary string behind c_str() lives until the end of the full expression, so it is
        // still valid while fprintf runs.
        std::fprintf(stderr, "%s: %llu answer(s) within %.1f s%s\n", kTool, answers, wait,
                     count > 0 ? (", " + std::to_string(count) + " expected").c_str() : "");
        return exitNoAnswer;
    }
    return exitOk;
}
