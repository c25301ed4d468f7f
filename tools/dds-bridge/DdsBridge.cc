// sorvek-dds-bridge: publishes a module's RDB frames, object states and SCP texts as
// DDS topics with ROS 2's names and types, and sends SCP commands published on DDS to
// the module's SCP port, publishing what comes back.

#include "DdsParticipant.hh"
#include "RdbContent.hh"
#include "ScpContent.hh"
#include "ScpLink.hh"
#include "ToolSupport.hh"
#include "qzRDBIcd.h"
#include "scpIcd.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace SorvekTools;
using namespace SorvekDds;

namespace {

const char* kTool = "sorvek-dds-bridge";

/// A name that may stand in a topic name: letters, digits, '_' and '/' between parts.
bool validPrefix(const std::string& p)
{
    // These four forms would leave an empty part in the topic name, which is "rt/" + prefix + "/"
    // + suffix. For example "sim/car1" gives rt/sim/car1/scp, while "/car1" would give
    // rt//car1/scp.
    if (p.empty() || p.front() == '/' || p.back() == '/' || p.find("//") != std::string::npos)
        return false;
    // isalnum is undefined for negative values, so each char goes through unsigned char first; a
    // byte above 127 is negative where char is signed.
    for (char c : p)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/'))
            return false;
    return true;
}

/// What the command line asks for.
struct BridgeSettings
{
    DdsOptions dds;
    std::string scp; ///< HOST:PORT of the module's SCP port (empty: none)
    unsigned long long count = 0;
    double duration = 0.0;
    // True when a SOURCE operand was given and parsed; `source` is filled only then, as
    // `scpEndpoint` is filled only when `scp` is not empty.
    bool haveSource = false;
    Endpoint source, scpEndpoint;
};

/// Reads the command line into `s`; -1 to go on, otherwise the exit code.
int readCommandLine(int argc, char** argv, BridgeSettings& s, bool& verbose)
{
    CommandLine cl(
        kTool, "[options] [SOURCE]",
        std::string("Publishes the RDB messages and SCP texts read from SOURCE on DDS (Cyclone DDS) with\n"
                    "the names and types of ROS 2 (package sorvek_msgs):\n"
                    "  rt/PREFIX/rdb_frames     sorvek_msgs::msg::dds_::RdbFrame_     every RDB message\n"
                    "  rt/PREFIX/object_states  sorvek_msgs::msg::dds_::ObjectState_  keyed by object id\n"
                    "  rt/PREFIX/scp            sorvek_msgs::msg::dds_::ScpText_      SCP texts of SOURCE\n"
                    "With --scp, texts published on rt/PREFIX/scp_command go to the module's SCP port and\n"
                    "what comes back there is published on rt/PREFIX/scp_answer (both ScpText_).\n\n"
                    "SOURCE (optional with --scp):\n") +
            endpointHelp(),
        "Cyclone DDS reads its configuration from CYCLONEDDS_URI (for example\n"
        "'<General><Interfaces><NetworkInterface name=\"eth1\"/></Interfaces></General>'); the\n"
        "bridge prints the interfaces it selected.\n\n"
        "Exit codes: 0 done (also after Ctrl-C, SIGTERM, --count or --duration), 1 the source or\n"
        "DDS could not be opened, 2 wrong arguments, 3 malformed input was refused (from the\n"
        "module's side or a DDS command that is not a valid SCP text).\n");
    cl.add({"scp", 's', "HOST:PORT",
            "the module's SCP port (dotted IPv4; SCP's default port is " + std::to_string(SCP_DEFAULT_PORT) +
                ")",
            [&s](const char* v) {
                // Only stored here. The text is checked once all options are read, where it goes
                // through the same parser as SOURCE.
                s.scp = v;
                return true;
            }});
    cl.add({"domain", 'd', "N", "DDS domain id (default 0)", [&s](const char* v) {
                // Cyclone takes domain ids 0 to 230 (UDP ports are derived from them).
                unsigned long long value = 0;
                // The range is tested on the wide value, before the cast to the domain id type
                // could cut it down.
                if (!parseUnsigned(v, value) || value > 230) {
                    std::fprintf(stderr, "%s: --domain needs a domain id of 0 to 230, not <%s>\n", kTool, v);
                    return false;
                }
                s.dds.domain = static_cast<dds_domainid_t>(value);
                return true;
            }});
    cl.add(
        {"depth", 'k', "N", "keep-last depth of frames and object states (default 5)", [&s](const char* v) {
             unsigned long long value = 0;
             // A keep-last history needs at least one sample, and the upper limit keeps the cast
             // to int lossless.
             if (!parseUnsigned(v, value) || value < 1 || value > 100000) {
                 std::fprintf(stderr, "%s: --depth needs a depth of 1 to 100000, not <%s>\n", kTool, v);
                 return false;
             }
             s.dds.depth = static_cast<int>(value);
             return true;
         }});
    cl.addFlag("reliable", 'r', "frames and object states reliable (default best effort)",
               s.dds.reliableFrames);
    cl.add({"prefix", 'p', "NAME", "topic namespace after rt/ (default sorvek)", [&s](const char* v) {
                s.dds.prefix = v;
                if (validPrefix(s.dds.prefix))
                    return true;
                std::fprintf(stderr,
                             "%s: --prefix needs a ROS 2 namespace such as sorvek or sim/car1 (letters, "
                             "digits, _ and /), not <%s>\n",
                             kTool, v);
                return false;
            }});
    cl.addCount(s.count, "stop after N published RDB messages");
    cl.addDuration(s.duration);
    std::vector<std::string> operands;
    // A negative result means go on; zero or more is an exit code, which is handed up unchanged
    // and ends main before anything is opened.
    const int code = cl.parse(argc, argv, operands);
    if (code >= 0)
        return code;
    verbose = cl.verbose();
    // No operand is acceptable only with --scp, since the bridge would otherwise have nothing to
    // carry. More than one operand is refused in every case.
    if (operands.size() > 1 || (operands.empty() && s.scp.empty()))
        return cl.refuse("give one SOURCE, or --scp, or both");
    s.haveSource = operands.size() == 1;
    if (s.haveSource && !readEndpointArgument(kTool, operands[0].c_str(), s.source))
        return exitUsage;
    std::string error;
    // The "tcp:" in front lets the common endpoint parser check HOST:PORT, so --scp follows the
    // same rules for address and port as a TCP SOURCE.
    if (!s.scp.empty() && !parseEndpoint("tcp:" + s.scp, s.scpEndpoint, error)) {
        std::fprintf(stderr,
                     "%s: --scp needs HOST:PORT with a dotted IPv4 HOST and a PORT of 1 to 65535, not <%s>\n",
                     kTool, s.scp.c_str());
        return exitUsage;
    }
    return -1;
}

// Totals shared by the threads, hence atomic: runCommands counts commands, badCommands and unsent,
// runAnswers counts answers, and the source callback in main counts the rest. main sums them up
// after joining both threads.
struct Counts
{
    std::atomic<unsigned long long> frames{0}, objects{0}, scp{0}, commands{0}, answers{0};
    std::atomic<unsigned long long> badRdb{0}, badScp{0}, badCommands{0}, unsent{0};
};

/// Takes the commands of the command topic and sends them to the SCP port.
void runCommands(DdsParticipant& dds, dds_entity_t reader, ScpLink& link, Counts& counts)
{
    const dds_entity_t waitset = dds_create_waitset(dds.participant());
    // The condition is met while the reader holds samples of whatever state, so samples left over
    // from one pass wake the next wait at once.
    const dds_entity_t cond = dds_create_readcondition(reader, DDS_ANY_STATE);
    dds_waitset_attach(waitset, cond, 0);
    // This thread has a checker of its own; the source callback in main uses another, so the two
    // share no checker state.
    ScpChecker checker;
    while (!stopRequested()) {
        // The timeout bounds how long a stop request goes unnoticed while no command arrives. The
        // list of triggered conditions is not asked for, as just one is attached.
        dds_waitset_wait(waitset, nullptr, 0, DDS_MSECS(100));
        // Null pointers make dds_take lend its own sample memory instead of filling buffers of
        // ours. The loan has to go back after the loop, and nothing may point into the samples
        // after that.
        void* samples[16] = {nullptr};
        dds_sample_info_t infos[16];
        // Takes up to 16 samples and removes them from the reader, so no command is sent twice.
        // With 20 waiting, 16 are handled now and 4 on the next pass. A negative result is an
        // error: the loop below does not run and no loan is returned.
        const dds_return_t n = dds_take(reader, samples, infos, 16, 16);
        for (dds_return_t i = 0; i < n; ++i) {
            // A sample without valid data only tells of a change of the instance, such as a writer
            // that went away, and its text must not be read.
            if (!infos[i].valid_data)
                continue;
            const auto* s = static_cast<const sorvek_msgs_msg_dds__ScpText_*>(samples[i]);
            ScpFields f;
            std::string why;
            // A refused command is counted and skipped, and the rest of the batch is still
            // handled. The count later turns the exit code into 3.
            if (!checker.checkCommand(s->sender_, s->receiver_, s->text_, f, why)) {
                ++counts.badCommands;
                std::fprintf(stderr, "%s: refused a command from DDS: %s\n", kTool, why.c_str());
                continue;
            }
            const std::string msg = checker.toMessage(f);
            // An empty message is tested first, so it never reaches the link; `why` holds a send
            // error only when send was really called. Commands that fail here count as unsent,
            // which leaves the exit code as it is.
            if (msg.empty() || !link.send(msg, why)) {
                ++counts.unsent;
                std::fprintf(stderr, "%s: command <%s> not sent: %s\n", kTool, f.text.c_str(),
                             msg.empty() ? "out of memory" : why.c_str());
                continue;
            }
            ++counts.commands;
        }
        if (n > 0)
            dds_return_loan(reader, samples, n);
    }
    dds_delete(waitset);
}

/// Publishes what comes back on the SCP port.
void runAnswers(dds_entity_t writer, ScpLink& link, Counts& counts)
{
    while (!stopRequested()) {
        // Waits in steps of 50 ms so that the loop looks at the stop flag regularly. The link is
        // the same object that runCommands sends through, so commands and answers share it.
        link.poll(50, [&](const ScpFields& f) {
            sorvek_msgs_msg_dds__ScpText_ s;
            // The generated type has plain char pointers, but dds_write only reads them. The
            // strings are lent from `f` and need to live just until the write returns.
            s.sender_ = const_cast<char*>(f.sender.c_str());
            s.receiver_ = const_cast<char*>(f.receiver.c_str());
            s.text_ = const_cast<char*>(f.text.c_str());
            if (dds_write(writer, &s) == DDS_RETCODE_OK)
                ++counts.answers;
        });
    }
}

} // namespace

// Sets up in a fixed order: command line, DDS domain, writers and reader, source, then the two SCP
// threads. The main thread then polls the source, or just waits if there is none, until a stop,
// the duration or the end of a recording. At the end it stops and joins the threads before it adds
// up the counters and chooses the exit code.
int main(int argc, char** argv)
{
    BridgeSettings settings;
    bool verbose = false;
    const int code = readCommandLine(argc, argv, settings, verbose);
    if (code >= 0)
        return code;
    const DdsOptions& dds = settings.dds;
    const std::string& scp = settings.scp;
    const unsigned long long count = settings.count;
    const double duration = settings.duration;
    // A copy that can change, unlike the references around it: it becomes false when a recording
    // has ended and the bridge goes on for --scp alone.
    bool haveSource = settings.haveSource;
    const Endpoint& source = settings.source;
    const Endpoint& scpEp = settings.scpEndpoint;
    std::string error;
    startTool(verbose);

    DdsParticipant participant;
    if (!participant.open(dds, error)) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.c_str());
        return exitFailure;
    }
    std::fprintf(stderr, "%s: DDS domain %d, interfaces %s\n", kTool, int(dds.domain),
                 participant.interfaces().c_str());
    // The writers exist before the source is opened and the threads start, so whatever arrives
    // first already has a topic to go to.
    const dds_entity_t frameWriter = participant.makeWriter(Topic::rdbFrames);
    const dds_entity_t objectWriter = participant.makeWriter(Topic::objectStates);
    const dds_entity_t scpWriter = participant.makeWriter(Topic::scp);
    // Without --scp both entities stay 0, which passes the test for negative values below and is
    // never used, because the threads are not started.
    const dds_entity_t answerWriter = scp.empty() ? 0 : participant.makeWriter(Topic::scpAnswer);
    const dds_entity_t commandReader = scp.empty() ? 0 : participant.makeReader(Topic::scpCommand);
    if (frameWriter < 0 || objectWriter < 0 || scpWriter < 0 || answerWriter < 0 || commandReader < 0) {
        // Valid entities are positive and unused ones 0, so the minimum is an error code whenever
        // a creation failed. With 7, 8, -3, 0 and 0 it picks -3.
        std::fprintf(
            stderr, "%s: cannot create the DDS topics: %s\n", kTool,
            dds_strretcode(std::min({frameWriter, objectWriter, scpWriter, answerWriter, commandReader})));
        return exitFailure;
    }

    std::unique_ptr<Source> src;
    if (haveSource) {
        src = Source::make(source, kTool);
        // The first open must succeed or the tool exits. Once the bridge runs, a failed open is
        // merely tried again.
        if (!src->open()) {
            std::fflush(stderr);
            return exitFailure;
        }
    }
    // Counts and link are handed to the threads by reference and must outlive them. From the start
    // of the threads on, main has no return before the joins, and a std::thread destroyed while
    // joinable would end the process.
    Counts counts;
    std::unique_ptr<ScpLink> link;
    std::thread commands, answers;
    if (!scp.empty()) {
        link = std::make_unique<ScpLink>(scpEp.address, scpEp.port);
        commands =
            std::thread(runCommands, std::ref(participant), commandReader, std::ref(*link), std::ref(counts));
        answers = std::thread(runAnswers, answerWriter, std::ref(*link), std::ref(counts));
    }
    std::fprintf(stderr, "%s: bridging %s%s%s to %s/*\n", kTool, haveSource ? source.text.c_str() : "",
                 haveSource && !scp.empty() ? " and " : "", scp.empty() ? "" : ("scp:" + scp).c_str(),
                 ("rt/" + dds.prefix).c_str());
    std::fflush(stderr);

    ScpChecker checker;
    // Kept outside the callback so that the vector's storage is used again from message to
    // message.
    std::vector<ObjectStateSample> states;
    // One callback serves the source for the whole run, including those made anew after a lost
    // connection, so totals and --count go on across reconnects.
    const Source::Callback onMessage = [&](const Received& rec) {
        // One poll can deliver several messages. With --count 10 and 15 messages in a poll, the
        // tenth requests the stop and the last five are dropped here, which keeps the count exact.
        if (stopRequested())
            return;
        std::string why;
        if (rec.msg.protocol == Protocol::scp) {
            ScpFields f;
            if (!checker.checkMessage(rec.msg.data, rec.msg.size, f, why)) {
                ++counts.badScp;
                std::fprintf(stderr, "%s: refused an SCP message from %s: %s\n", kTool, rec.source.c_str(),
                             why.c_str());
                return;
            }
            sorvek_msgs_msg_dds__ScpText_ s;
            s.sender_ = const_cast<char*>(f.sender.c_str());
            s.receiver_ = const_cast<char*>(f.receiver.c_str());
            s.text_ = const_cast<char*>(f.text.c_str());
            if (dds_write(scpWriter, &s) == DDS_RETCODE_OK)
                ++counts.scp;
            return;
        }
        // This check has to come before the header is copied and before readObjectStates, since
        // both rely on the sizes being right. A refused message is published neither as a frame
        // nor as object states.
        if (!checkRdbEntries(rec.msg.data, rec.msg.size, why)) {
            ++counts.badRdb;
            std::fprintf(stderr, "%s: refused an RDB message from %s: %s\n", kTool, rec.source.c_str(),
                         why.c_str());
            return;
        }
        RDB_MSG_HDR_t hdr;
        // Copied instead of cast, because the message bytes need not be aligned for the header
        // type.
        std::memcpy(&hdr, rec.msg.data, sizeof(hdr));
        sorvek_msgs_msg_dds__RdbFrame_ frame;
        frame.sim_time_ = hdr.simTime;
        frame.frame_no_ = hdr.frameNo;
        // The frame borrows the message bytes instead of copying them. With _release false, DDS
        // does not regard the buffer as its own to free, and it is needed only until dds_write
        // returns.
        frame.data_._maximum = frame.data_._length = static_cast<uint32_t>(rec.msg.size);
        frame.data_._buffer = const_cast<uint8_t*>(rec.msg.data);
        frame.data_._release = false;
        if (dds_write(frameWriter, &frame) == DDS_RETCODE_OK)
            ++counts.frames;
        // Fills `states` anew for this message; a message without object states leaves it empty
        // and the loop below does nothing.
        readObjectStates(rec.msg.data, rec.msg.size, states);
        for (ObjectStateSample& s : states)
            if (dds_write(objectWriter, &s.sample) == DDS_RETCODE_OK)
                ++counts.objects;
        // Only frames that were written count towards the limit, not SCP texts or object states,
        // and 0 means no limit. The test comes last so that the object states of the final frame
        // are still published.
        if (count > 0 && counts.frames >= count)
            requestStop();
    };

    // The duration runs from here, so the time spent on setting up DDS and the source is not part
    // of it.
    const double t0 = monoTime();
    bool sourceAlive = haveSource;
    double reopenAt = 0.0;
    while (!stopRequested()) {
        if (duration > 0.0 && monoTime() - t0 >= duration)
            break;
        // With --scp alone, or after a recording has ended, the two threads do the work and this
        // loop only watches the stop flag and the duration.
        if (!haveSource) {
            ::poll(nullptr, 0, 50);
            continue;
        }
        if (!sourceAlive) {
            // A TCP module that went away: connect again while the bridge runs.
            if (monoTime() >= reopenAt) {
                // The old source is closed before a new one is made for the same endpoint. If the
                // open fails, sourceAlive stays false and this branch runs again later.
                src->close();
                src = Source::make(source, kTool);
                sourceAlive = src->open();
                // Taken after open returned, so even an attempt that took long is followed by a
                // pause of half a second.
                reopenAt = monoTime() + 0.5;
            } else {
                ::poll(nullptr, 0, 50);
            }
            continue;
        }
        // False means that the source has ended. A file is finished then, while other kinds are
        // opened again after half a second.
        if (!src->poll(50, onMessage)) {
            if (source.kind == Endpoint::file) {
                // A recording ends once: it is published once. With --scp the bridge
                // goes on carrying commands; otherwise it is done.
                std::fprintf(stderr, "%s: %s ended\n", kTool, source.text.c_str());
                // `src` itself is kept, because its count of malformed input is still read at the
                // end.
                haveSource = false;
                if (!link)
                    break;
                continue;
            }
            std::fprintf(stderr, "%s: %s ended; connecting again\n", kTool, source.text.c_str());
            sourceAlive = false;
            reopenAt = monoTime() + 0.5;
        }
    }
    // The loop may have ended through the duration or the end of a recording, without a stop
    // request. The threads leave their loops only on that flag, so the joins below would otherwise
    // block forever.
    requestStop();
    if (commands.joinable())
        commands.join();
    if (answers.joinable())
        answers.join();
    unsigned long long malformedSource = 0;
    if (src) {
        // Read before the source is closed.
        malformedSource = src->malformed();
        src->close();
    }
    // Both threads have been joined, so the counters no longer change. SCP refusals seen by the
    // source callback and those seen by the link are added together.
    const unsigned long long refusedScp = counts.badScp + (link ? link->refused() : 0);
    const unsigned long long unframed = malformedSource + (link ? link->unframed() : 0);
    // Decides the exit code: a single refused message, command or unframed stream is enough for 3.
    // Unsent commands are left out, so a run whose only trouble was an unreachable SCP port still
    // ends with 0.
    const unsigned long long refused = counts.badRdb + refusedScp + unframed + counts.badCommands;
    std::fprintf(stderr,
                 "%s: published %llu frames, %llu object states, %llu SCP texts, %llu answers; sent %llu "
                 "commands (%llu not sent); refused %llu RDB, %llu SCP from the module, %llu commands from "
                 "DDS; %llu streams or datagrams that could not be framed\n",
                 kTool, counts.frames.load(), counts.objects.load(), counts.scp.load(), counts.answers.load(),
                 counts.commands.load(), counts.unsent.load(), counts.badRdb.load(), refusedScp,
                 counts.badCommands.load(), unframed);
    std::fflush(stderr);
    return refused > 0 ? exitMalformed : exitOk;
}
