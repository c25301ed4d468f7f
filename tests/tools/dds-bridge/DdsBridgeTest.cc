// sorvek-dds-bridge as a process on loopback: the test is its module (TCP peers for
// its RDB source and its SCP port) and subscribes with Cyclone DDS participants of its
// own (C API) by the topics' literal names. Each test uses a domain and a topic prefix
// of its own process, so that tests running at once do not see each other.

#include "DdsTestSupport.hh"
#include "Recording.hh"
#include "ToolTestSupport.hh"
#include "scpIcd.h"
#include "support/EnvGuard.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <sstream>

using namespace DdsTest;
using ToolTest::PeerServer;
using ToolTest::ToolProcess;

namespace {

// These are the topics' last parts. The tests build the full names with topic(), and also pass
// them to bridgeSeesReaders() to look for the bridge's line about that topic.
const char kFrames[] = "rdb_frames";
const char kObjectTopic[] = "object_states";
const char kScp[] = "scp";
const char kCommand[] = "scp_command";
const char kAnswer[] = "scp_answer";

// Shared setup for the tests that need a DDS participant. The participant exists before a test
// starts the bridge, so readers can be opened first. The configuration goes to it directly, and
// also into CYCLONEDDS_URI for the duration of the test.
class DdsBridgeTest : public ::testing::Test
{
protected:
    DdsBridgeTest()
        : mConfig(configFor("lo")), mEnv("CYCLONEDDS_URI", mConfig.c_str()), mDomain(testDomain()),
          mPrefix(testPrefix()), mPeer(mDomain, mConfig)
    {
    }

    // With prefix "p" and suffix "rdb_frames" this gives "rt/p/rdb_frames".
    std::string topic(const char* suffix) const { return "rt/" + mPrefix + "/" + suffix; }

    /// The bridge with `args` plus this test's domain and prefix; waits until it runs.
    std::unique_ptr<ToolProcess> startBridge(std::vector<std::string> args)
    {
        // The domain and prefix options come first and the caller's arguments follow in their
        // order, so a source such as "udp:0" given last stays last on the command line.
        std::vector<std::string> all{"--domain", std::to_string(mDomain), "--prefix", mPrefix};
        all.insert(all.end(), args.begin(), args.end());
        auto bridge = std::make_unique<ToolProcess>("sorvek-dds-bridge", all);
        // ASSERT_TRUE cannot be used in a function that returns a value. After a failed start the
        // process object is still returned and the test runs on to its own checks, with the
        // bridge's stderr already printed here.
        EXPECT_TRUE(bridge->waitForErr("sorvek-dds-bridge: bridging")) << bridge->err();
        return bridge;
    }

    /// Waits until the bridge says that each of its writers of `suffixes` has a
    /// subscriber: a reader that sees the writer is not yet always seen by it, and a
    /// sample written before that reaches nobody.
    bool bridgeSeesReaders(ToolProcess& bridge, std::initializer_list<const char*> suffixes)
    {
        // The text looked for holds the count 1, so this fits tests with a single reader on each
        // listed topic. The first topic that is not reported in time ends the wait with false.
        for (const char* suffix : suffixes)
            if (!bridge.waitForErr(topic(suffix) + ": 1 subscriber(s)"))
                return false;
        return true;
    }

    /// Stops the bridge with SIGINT; its exit code.
    static int stop(ToolProcess& bridge)
    {
        // The tests below expect exit code 0 when nothing was refused and 3 when at least one
        // message or command was. They look for the closing counts in stderr only after this
        // returns.
        bridge.signal(SIGINT);
        return bridge.wait();
    }

    // The order of these members matters, since C++ initialises them as declared: mEnv and mPeer
    // read mConfig, and mPeer also reads mDomain. Moving mConfig or mDomain below their users
    // would hand over unset values.
    std::string mConfig;
    SorvekTest::EnvGuard mEnv;
    int mDomain;
    std::string mPrefix;
    Peer mPeer;
};

/// An SCP message with its fields as given (the test breaks them on purpose).
std::vector<uint8_t> rawScp(const std::string& sender, const std::string& receiver,
                            const std::string& textArea)
{
    // The header is zeroed first, so a name shorter than its field ends in a zero. A name that
    // fills the field leaves no room for one, which is how a test makes an unterminated name.
    // Longer names are cut to the field.
    SCP_MSG_HDR_t hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    hdr.magicNo = SCP_MAGIC_NO;
    hdr.version = 1;
    std::memcpy(hdr.sender, sender.data(), std::min(sender.size(), sizeof(hdr.sender)));
    std::memcpy(hdr.receiver, receiver.data(), std::min(receiver.size(), sizeof(hdr.receiver)));
    // The size is that of the text area exactly as given. The caller appends the terminating zero
    // if it wants one: "<Stop/>" alone gives 7, and with '\0' it gives 8.
    hdr.dataSize = static_cast<uint32_t>(textArea.size());
    std::vector<uint8_t> bytes(sizeof(hdr) + textArea.size());
    std::memcpy(bytes.data(), &hdr, sizeof(hdr));
    std::memcpy(bytes.data() + sizeof(hdr), textArea.data(), textArea.size());
    return bytes;
}

// Overwrites the bytes at an offset with a value in host byte order. Callers name T explicitly,
// because a plain literal would be written with the width of int, and a 16-bit field such as the
// flags would spill into its neighbour. There is no bounds check, so at + sizeof(T) must lie
// within the vector.
template <typename T> void put(std::vector<uint8_t>& bytes, size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof(value));
}

const size_t kEntry = sizeof(RDB_MSG_HDR_t); ///< the first entry (start of frame) of frameBytes
// The first entry contributes its header only, so the next entry header follows directly. If
// frameBytes gave the first entry data, this offset and each case built on it would have to move.
const size_t kStates = kEntry + sizeof(RDB_MSG_ENTRY_HDR_t); ///< the object-state entry
const size_t kDataSize = offsetof(RDB_MSG_HDR_t, dataSize);
// This offset and the three after it count from the start of an entry header, so they are added to
// kEntry or kStates. kDataSize above counts from the start of the message instead.
const size_t kEntryHeaderSize = offsetof(RDB_MSG_ENTRY_HDR_t, headerSize);
const size_t kEntryDataSize = offsetof(RDB_MSG_ENTRY_HDR_t, dataSize);
const size_t kEntryElementSize = offsetof(RDB_MSG_ENTRY_HDR_t, elementSize);
const size_t kEntryFlags = offsetof(RDB_MSG_ENTRY_HDR_t, flags);

} // namespace

// Sends 30 frames with two texts among them, and compares what arrives field by field and byte by
// byte. The readers ask for reliable delivery, so the bridge has to run with --reliable to match
// them.
TEST_F(DdsBridgeTest, FramesObjectStatesAndScpTextsOfTheModuleArriveAsSentUnderTheirRosNames)
{
    PeerServer module;
    ASSERT_TRUE(module.open());
    const dds_entity_t frames = mPeer.reader(topic(kFrames), &sorvek_msgs_msg_dds__RdbFrame__desc, true);
    const dds_entity_t objects =
        mPeer.reader(topic(kObjectTopic), &sorvek_msgs_msg_dds__ObjectState__desc, true);
    const dds_entity_t scp = mPeer.reader(topic(kScp), &sorvek_msgs_msg_dds__ScpText__desc, true);
    ASSERT_GT(frames, 0);
    ASSERT_GT(objects, 0);
    ASSERT_GT(scp, 0);
    // A depth of 64 is above the 30 samples that each object gets here. Object states are keyed by
    // their id, so keep-last history counts per object and the 90 states do not compete for the
    // same 64 places.
    auto bridge =
        startBridge({"--reliable", "--depth", "64", "tcp:127.0.0.1:" + std::to_string(module.port())});
    EXPECT_NE(bridge->err().find("interfaces lo\n"), std::string::npos) << bridge->err();
    ASSERT_TRUE(module.accept());
    ASSERT_TRUE(waitFor([&] {
        return matchedWriters(frames) && matchedWriters(objects) && matchedWriters(scp);
    })) << bridge->err();
    // Matching has to be seen from both sides before the first send. The wait above covers the
    // test's readers, this one the bridge's writers; without it the first frames could be written
    // to nobody and the exact comparison below would fail.
    ASSERT_TRUE(bridgeSeesReaders(*bridge, {kFrames, kObjectTopic, kScp})) << bridge->err();

    const uint32_t kCount = 30;
    const std::vector<std::string> texts{"<SimCtrl><Start/></SimCtrl>",
                                         "<Set entity=\"player\" name=\"Ego\"/>"};
    for (uint32_t f = 1; f <= kCount; ++f) {
        ASSERT_TRUE(module.send(frameBytes(f, f * 0.01)));
        // Frame 15 is followed by texts[0] and frame 30 by texts[1]. A larger kCount would need
        // more texts, or the index runs past the end.
        if (f % 15 == 0) {
            ASSERT_TRUE(module.send(ToolTest::scpMessage("TestModule", "any", texts[f / 15 - 1])));
        }
    }

    std::vector<uint32_t> frameNos;
    std::vector<std::string> failures;
    std::map<uint32_t, unsigned> objectsOfFrame;
    std::vector<std::string> gotTexts;
    // Taking samples removes them from the reader, so the results gather in the containers outside
    // and survive from one poll to the next. The lambda returns true once enough has arrived; the
    // exact counts are checked afterwards.
    auto collect = [&] {
        takeAll<sorvek_msgs_msg_dds__RdbFrame_>(frames, [&](const sorvek_msgs_msg_dds__RdbFrame_& s) {
            frameNos.push_back(s.frame_no_);
            const std::vector<uint8_t> want = frameBytes(s.frame_no_, s.frame_no_ * 0.01);
            if (s.sim_time_ != s.frame_no_ * 0.01 || s.data_._length != want.size() ||
                std::memcmp(s.data_._buffer, want.data(), want.size()) != 0)
                failures.push_back("frame " + std::to_string(s.frame_no_) + " differs");
        });
        takeAll<sorvek_msgs_msg_dds__ObjectState_>(objects, [&](const sorvek_msgs_msg_dds__ObjectState_& s) {
            std::string diff;
            // The ids of the sent objects start at 10. The subtraction is unsigned, so an id below
            // 10 wraps to a huge number and fails the range test just as one that is too large
            // does.
            const unsigned k = s.id_ - 10;
            // sameObject is skipped for an unknown id, which leaves diff empty; that is how the
            // next line tells an unknown object from one whose values differ.
            if (k >= kObjects || !sameObject(s, s.frame_no_, k, s.frame_no_ * 0.01, diff))
                failures.push_back(diff.empty() ? "unknown object " + std::to_string(s.id_) : diff);
            ++objectsOfFrame[s.frame_no_];
        });
        takeAll<sorvek_msgs_msg_dds__ScpText_>(scp, [&](const sorvek_msgs_msg_dds__ScpText_& s) {
            gotTexts.push_back(std::string(s.sender_) + "|" + s.receiver_ + "|" + s.text_);
        });
        return frameNos.size() >= kCount && objectsOfFrame.size() >= kCount && gotTexts.size() >= 2;
    };
    EXPECT_TRUE(waitFor(collect)) << frameNos.size() << " frames, " << gotTexts.size() << " texts\n"
                                  << bridge->err();
    std::vector<uint32_t> want(kCount);
    for (uint32_t f = 1; f <= kCount; ++f)
        want[f - 1] = f;
    // Comparing whole sequences finds lost, repeated and reordered frames at once, where a count
    // would miss a swap or a loss made up for by a duplicate.
    EXPECT_EQ(frameNos, want);
    EXPECT_EQ(failures, std::vector<std::string>());
    for (uint32_t f = 1; f <= kCount; ++f)
        EXPECT_EQ(objectsOfFrame[f], kObjects) << "frame " << f;
    EXPECT_EQ(gotTexts,
              (std::vector<std::string>{"TestModule|any|" + texts[0], "TestModule|any|" + texts[1]}));

    EXPECT_EQ(stop(*bridge), 0) << bridge->err();
    // 30 frames with 3 objects each make 90 object states. The bridge's own counts must agree with
    // what the subscriber saw.
    EXPECT_NE(bridge->err().find("published 30 frames, 90 object states, 2 SCP texts"), std::string::npos)
        << bridge->err();
}

// Reads what the bridge announces through Cyclone's built-in topics, then checks that the
// announced reliability also decides which readers get matched. The bridge runs without --reliable
// here.
TEST_F(DdsBridgeTest, TopicsCarryRos2TypeNamesAndTheirQualityOfService)
{
    PeerServer module, scpPort;
    ASSERT_TRUE(module.open());
    ASSERT_TRUE(scpPort.open());
    // Before the bridge starts, so that its endpoints are announced to this reader.
    const dds_entity_t pubs =
        dds_create_reader(mPeer.participant(), DDS_BUILTIN_TOPIC_DCPSPUBLICATION, nullptr, nullptr);
    const dds_entity_t subs =
        dds_create_reader(mPeer.participant(), DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, nullptr, nullptr);
    ASSERT_GT(pubs, 0);
    ASSERT_GT(subs, 0);
    // Two readers of one topic that differ in the reliability they ask for. The end of the test
    // expects only the second to match.
    const dds_entity_t reliableFrames =
        mPeer.reader(topic(kFrames), &sorvek_msgs_msg_dds__RdbFrame__desc, true);
    const dds_entity_t bestEffortFrames =
        mPeer.reader(topic(kFrames), &sorvek_msgs_msg_dds__RdbFrame__desc, false, 10);
    auto bridge = startBridge({"--depth", "3", "--scp", "127.0.0.1:" + std::to_string(scpPort.port()),
                               "tcp:127.0.0.1:" + std::to_string(module.port())});

    struct Seen
    {
        std::string type;
        dds_reliability_kind_t reliability = DDS_RELIABILITY_BEST_EFFORT;
        dds_history_kind_t history = DDS_HISTORY_KEEP_ALL;
        int32_t depth = 0;
        bool historyKnown = false;
    };
    std::map<std::string, Seen> writers, readers;
    // The test's own readers use the same topic names as the bridge, so a name cannot tell them
    // apart. The participant's GUID can, and endpoints that carry it are skipped below.
    dds_guid_t self;
    ASSERT_EQ(dds_get_guid(mPeer.participant(), &self), DDS_RETCODE_OK);
    auto collect = [&](dds_entity_t builtin, std::map<std::string, Seen>& into) {
        takeAll<dds_builtintopic_endpoint_t>(builtin, [&](const dds_builtintopic_endpoint_t& e) {
            // A missing topic name becomes an empty string, which fails the prefix test and is
            // skipped.
            const std::string name = e.topic_name ? e.topic_name : "";
            // only the bridge's endpoints, not this test's own readers
            if (name.rfind("rt/" + mPrefix + "/", 0) != 0 ||
                std::memcmp(&e.participant_key, &self, sizeof(self)) == 0)
                return;
            // Entries are kept by topic name, so a repeated announcement updates the entry instead
            // of adding to the count that the wait below relies on.
            Seen& s = into[name];
            s.type = e.type_name ? e.type_name : "";
            dds_duration_t blocking;
            dds_qget_reliability(e.qos, &s.reliability, &blocking);
            s.historyKnown = dds_qget_history(e.qos, &s.history, &s.depth);
        });
    };
    // Four writers are expected (frames, object states, texts, answers) and one reader (commands).
    // The answer writer and the command reader belong to the --scp port.
    ASSERT_TRUE(waitFor([&] {
        collect(pubs, writers);
        collect(subs, readers);
        return writers.size() >= 4 && readers.size() >= 1;
    })) << writers.size()
        << " writers, " << readers.size() << " readers";

    const std::string frameType = "sorvek_msgs::msg::dds_::RdbFrame_";
    const std::string objectType = "sorvek_msgs::msg::dds_::ObjectState_";
    const std::string textType = "sorvek_msgs::msg::dds_::ScpText_";
    // Without --reliable only the frame and object-state streams are best effort. The text topics
    // stay reliable, since a lost command or answer is not made good by a later sample.
    std::map<std::string, std::pair<std::string, dds_reliability_kind_t>> wantWriters;
    wantWriters[topic(kFrames)] = {frameType, DDS_RELIABILITY_BEST_EFFORT};
    wantWriters[topic(kObjectTopic)] = {objectType, DDS_RELIABILITY_BEST_EFFORT};
    wantWriters[topic(kScp)] = {textType, DDS_RELIABILITY_RELIABLE};
    wantWriters[topic(kAnswer)] = {textType, DDS_RELIABILITY_RELIABLE};
    EXPECT_EQ(writers.size(), wantWriters.size());
    for (const auto& w : wantWriters) {
        SCOPED_TRACE(w.first);
        ASSERT_EQ(writers.count(w.first), 1u);
        EXPECT_EQ(writers[w.first].type, w.second.first);
        EXPECT_EQ(writers[w.first].reliability, w.second.second);
    }
    ASSERT_EQ(readers.size(), 1u);
    EXPECT_EQ(readers.count(topic(kCommand)), 1u);
    EXPECT_EQ(readers[topic(kCommand)].type, textType);
    EXPECT_EQ(readers[topic(kCommand)].reliability, DDS_RELIABILITY_RELIABLE);
    // The keep-last depth of frames and object states (Cyclone announces the history).
    for (const char* t : {kFrames, kObjectTopic}) {
        SCOPED_TRACE(t);
        const Seen& s = writers[topic(t)];
        ASSERT_TRUE(s.historyKnown);
        EXPECT_EQ(s.history, DDS_HISTORY_KEEP_LAST);
        EXPECT_EQ(s.depth, 3);
    }
    for (const char* t : {kScp, kAnswer}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(writers[topic(t)].history, DDS_HISTORY_KEEP_ALL);
    }

    // A best-effort writer offers less than a reliable reader asks for: only the
    // best-effort reader is matched, and the reliable one is told why.
    ASSERT_TRUE(waitFor([&] { return matchedWriters(bestEffortFrames) == 1; }));
    dds_requested_incompatible_qos_status_t incompatible;
    ASSERT_TRUE(waitFor([&] {
        return dds_get_requested_incompatible_qos_status(reliableFrames, &incompatible) == DDS_RETCODE_OK &&
               incompatible.total_count > 0;
    }));
    EXPECT_EQ(incompatible.last_policy_id, DDS_RELIABILITY_QOS_POLICY_ID);
    // This is checked after the incompatibility has been reported. Before that, a count of zero
    // could simply mean that discovery had not finished.
    EXPECT_EQ(matchedWriters(reliableFrames), 0u);
    EXPECT_EQ(stop(*bridge), 0) << bridge->err();
}

// Puts each broken message between good ones on a single connection. The test thus shows both that
// the broken one is refused and that the stream stays in step for the message after it.
TEST_F(DdsBridgeTest, MalformedMessagesFromTheModuleAreRefusedCountedAndNeverPublished)
{
    struct Case
    {
        const char* name;
        bool scp;
        std::function<void(std::vector<uint8_t>&)> breakIt; ///< on a frame or on a good SCP message
        const char* reason;
    };
    // The RDB cases change a base-form frame whose object-state entry holds 3 x 112 = 336 bytes.
    // The first case claims 3 x 208 + 4 = 628 bytes, which runs past the end of the message. With
    // elements of 200 bytes, 336 leaves a rest of 136.
    const std::vector<Case> cases{
        {"entry larger than the message", false,
         [](std::vector<uint8_t>& b) { put<uint32_t>(b, kStates + kEntryDataSize, 3 * 208 + 4); },
         "does not fit"},
        {"bytes after the last entry", false,
         [](std::vector<uint8_t>& b) {
             // The message size is raised along with the four extra bytes, so the message is still
             // complete as a whole and only the walk through its entries finds them. Without that,
             // the four bytes would be taken for the start of the next message.
             b.insert(b.end(), {1, 2, 3, 4});
             put<uint32_t>(b, kDataSize, uint32_t(b.size() - sizeof(RDB_MSG_HDR_t)));
         },
         "4 bytes after the last entry"},
        {"entry header shorter than 16 bytes", false,
         [](std::vector<uint8_t>& b) { put<uint32_t>(b, kEntry + kEntryHeaderSize, 8); }, "header size of 8"},
        {"data not whole elements", false,
         [](std::vector<uint8_t>& b) { put<uint32_t>(b, kStates + kEntryElementSize, 200); },
         "not whole elements of 200"},
        {"elements without a size", false,
         [](std::vector<uint8_t>& b) { put<uint32_t>(b, kStates + kEntryElementSize, 0); },
         "not whole elements of 0"},
        {"object states smaller than their form", false,
         [](std::vector<uint8_t>& b) {
             // The size must divide 336, or the check for whole elements would refuse the entry
             // first and the check against the form would go untested.
             put<uint32_t>(b, kStates + kEntryElementSize, 56); // 6 elements of 56 in 336 bytes
         },
         "object states of 56 bytes, base form needs 112"},
        {"base-form object states marked extended", false,
         [](std::vector<uint8_t>& b) {
             // an even (base-form) frame: 3 x 112 bytes
             put<uint16_t>(b, kStates + kEntryFlags, RDB_PKG_FLAG_EXTENDED);
         },
         "object states of 112 bytes, extended form needs 208"},
        {"text without terminating zero", true,
         [](std::vector<uint8_t>& b) { b = rawScp("TestModule", "any", "<Stop/>"); },
         "the text has no terminating zero"},
        {"bytes after the terminating zero", true,
         [](std::vector<uint8_t>& b) {
             // The area still ends in a zero, so looking at its last byte alone would not reveal
             // the extra text. The size is set again so that the added bytes belong to this
             // message.
             b.insert(b.end(), {0, 'x', 0});
             put<uint32_t>(b, offsetof(SCP_MSG_HDR_t, dataSize), uint32_t(b.size() - SCP_HEADER_SIZE));
         },
         "bytes follow the terminating zero"},
        {"text that is not XML", true,
         [](std::vector<uint8_t>& b) {
             // The '\0' is appended as a character, because a zero inside the literal would end
             // the string there. With the terminator in place, the unclosed Start element is the
             // only fault.
             b = rawScp("TestModule", "any", std::string("<Start><Stop/>") + '\0');
         },
         "not well-formed XML"},
        {"empty text", true,
         [](std::vector<uint8_t>& b) { b = rawScp("TestModule", "any", std::string(1, '\0')); },
         "the text is empty"},
        {"sender without terminating zero", true,
         [](std::vector<uint8_t>& b) {
             // 64 characters fill the sender field to its last byte. Receiver and text are valid,
             // so the refusal can only come from the sender.
             b = rawScp(std::string(64, 'S'), "any", std::string("<Stop/>") + '\0');
         },
         "a name in the header has no terminating zero"},
    };

    PeerServer module;
    ASSERT_TRUE(module.open());
    const dds_entity_t frames = mPeer.reader(topic(kFrames), &sorvek_msgs_msg_dds__RdbFrame__desc, true);
    const dds_entity_t objects =
        mPeer.reader(topic(kObjectTopic), &sorvek_msgs_msg_dds__ObjectState__desc, true);
    const dds_entity_t scp = mPeer.reader(topic(kScp), &sorvek_msgs_msg_dds__ScpText__desc, true);
    auto bridge =
        startBridge({"--reliable", "--depth", "64", "tcp:127.0.0.1:" + std::to_string(module.port())});
    ASSERT_TRUE(module.accept());
    ASSERT_TRUE(
        waitFor([&] { return matchedWriters(frames) && matchedWriters(objects) && matchedWriters(scp); }));
    ASSERT_TRUE(bridgeSeesReaders(*bridge, {kFrames, kObjectTopic, kScp})) << bridge->err();

    // Good frames have odd numbers 1, 3, 5, ...; a broken frame takes the even number
    // after it (base form), so that a frame that gets through shows which case it was.
    // Each broken SCP message follows a good one whose text names the case number.
    uint32_t frame = 1;
    // Counted while sending, so that a case added to the table is carried into the totals expected
    // from the bridge: 7 RDB and 5 SCP with the present table.
    unsigned rdbCases = 0, scpCases = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(module.send(frameBytes(frame, frame)));
        std::vector<uint8_t> bad;
        if (cases[i].scp) {
            ASSERT_TRUE(module.send(
                ToolTest::scpMessage("TestModule", "any", "<Case n=\"" + std::to_string(i) + "\"/>")));
            bad = ToolTest::scpMessage("TestModule", "any", "<Broken n=\"" + std::to_string(i) + "\"/>");
            ++scpCases;
        } else {
            bad = frameBytes(frame + 1, frame + 1);
            ++rdbCases;
        }
        // A case may edit the message in place or replace it completely; the ones built with
        // rawScp do the latter.
        cases[i].breakIt(bad);
        ASSERT_TRUE(module.send(bad));
        frame += 2;
    }
    // With 12 cases the loop leaves frame at 25, so the good frames are 1, 3, ... 25 and the
    // broken ones lie between them.
    ASSERT_TRUE(module.send(frameBytes(frame, frame))); // the last one shows that all before it were read

    std::vector<uint32_t> got;
    std::set<uint32_t> objectFrames;
    std::vector<std::string> texts;
    EXPECT_TRUE(waitFor([&] {
        takeAll<sorvek_msgs_msg_dds__RdbFrame_>(
            frames, [&](const sorvek_msgs_msg_dds__RdbFrame_& s) { got.push_back(s.frame_no_); });
        takeAll<sorvek_msgs_msg_dds__ObjectState_>(
            objects, [&](const sorvek_msgs_msg_dds__ObjectState_& s) { objectFrames.insert(s.frame_no_); });
        takeAll<sorvek_msgs_msg_dds__ScpText_>(
            scp, [&](const sorvek_msgs_msg_dds__ScpText_& s) { texts.push_back(s.text_); });
        return !got.empty() && got.back() == frame;
    })) << bridge->err();
    // Whatever came late would come with the last frame's object states or before them.
    waitFor([&] {
        // The result of this wait is not tested here. If the last object states stay away, the
        // comparison of objectFrames below fails and shows which frames are there.
        takeAll<sorvek_msgs_msg_dds__ObjectState_>(
            objects, [&](const sorvek_msgs_msg_dds__ObjectState_& s) { objectFrames.insert(s.frame_no_); });
        return objectFrames.count(frame) == 1;
    });
    std::vector<uint32_t> wantFrames;
    std::set<uint32_t> wantObjectFrames;
    std::vector<std::string> wantTexts;
    for (uint32_t f = 1; f <= frame; f += 2) {
        wantFrames.push_back(f);
        wantObjectFrames.insert(f);
    }
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i].scp)
            wantTexts.push_back("<Case n=\"" + std::to_string(i) + "\"/>");
    // An even number in either frame list would be a broken frame that got through; number 2 * i +
    // 2 belongs to case i.
    EXPECT_EQ(got, wantFrames);
    EXPECT_EQ(objectFrames, wantObjectFrames);
    EXPECT_EQ(texts, wantTexts);

    EXPECT_EQ(stop(*bridge), 3) << bridge->err();
    const std::string err = bridge->err();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each refusal has to name the kind of message and the source it came from, besides the
        // reason checked next.
        EXPECT_NE(err.find(std::string("sorvek-dds-bridge: refused an ") + (c.scp ? "SCP" : "RDB") +
                           " message from tcp:127.0.0.1:" + std::to_string(module.port())),
                  std::string::npos);
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    }
    EXPECT_NE(err.find("refused " + std::to_string(rdbCases) + " RDB, " + std::to_string(scpCases) + " SCP"),
              std::string::npos)
        << err;
}

// Runs the bridge with an SCP port and no data source. Four commands that must be refused are
// written ahead of two valid ones, and a broken answer is put between two good ones.
TEST_F(DdsBridgeTest, CommandsFromDdsReachTheScpPortAndTheAnswersComeBackWhileInvalidOnesAreRefused)
{
    PeerServer scpPort;
    ASSERT_TRUE(scpPort.open());
    const dds_entity_t commands = mPeer.writer(topic(kCommand), &sorvek_msgs_msg_dds__ScpText__desc);
    const dds_entity_t answers = mPeer.reader(topic(kAnswer), &sorvek_msgs_msg_dds__ScpText__desc, true);
    auto bridge = startBridge({"--scp", "127.0.0.1:" + std::to_string(scpPort.port())});
    ASSERT_TRUE(scpPort.accept());
    ASSERT_TRUE(waitFor([&] { return matchedReaders(commands) && matchedWriters(answers); }))
        << bridge->err();
    ASSERT_TRUE(bridgeSeesReaders(*bridge, {kAnswer})) << bridge->err();

    struct Command
    {
        std::string sender, receiver, text;
        const char* refusal; ///< null: valid
    };
    // The valid commands are the entries at 4 and 5, and the code below picks them by index, so a
    // new case must not be put in front of them. Names of 64 characters are one too many for a
    // field that also holds the terminating zero.
    const std::vector<Command> sent{
        {std::string(64, 's'), "any", "<Stop/>", "sender and receiver have at most 63 characters"},
        {"Ros", std::string(64, 'r'), "<Stop/>", "sender and receiver have at most 63 characters"},
        {"Ros", "any", "", "the text is empty"},
        {"Ros", "any", "<Query entity=\"player\">", "the text is not well-formed XML"},
        {"Ros", "TaskControl", "<Query entity=\"player\"/>", nullptr},
        {"", "", "<SimCtrl><Start/></SimCtrl>", nullptr},
    };
    for (const Command& c : sent) {
        sorvek_msgs_msg_dds__ScpText_ s;
        // The generated C struct has non-const pointers, but dds_write only reads the sample. The
        // strings belong to the table and need to last no longer than the call.
        s.sender_ = const_cast<char*>(c.sender.c_str());
        s.receiver_ = const_cast<char*>(c.receiver.c_str());
        s.text_ = const_cast<char*>(c.text.c_str());
        ASSERT_EQ(dds_write(commands, &s), DDS_RETCODE_OK);
    }
    // The module gets exactly the two valid commands, the second with the default names.
    const std::vector<uint8_t> first = ToolTest::scpMessage("Ros", "TaskControl", sent[4].text);
    // The last command leaves both names empty, and the bridge fills in "sorvek-dds-bridge" as
    // sender and "any" as receiver.
    const std::vector<uint8_t> second = ToolTest::scpMessage("sorvek-dds-bridge", "any", sent[5].text);
    std::vector<uint8_t> want = first;
    want.insert(want.end(), second.begin(), second.end());
    // The comparison covers the byte stream from its start. A refused command that was forwarded
    // after all would come first and shift everything behind it.
    EXPECT_EQ(scpPort.receive(want.size()), want) << bridge->err();

    // Its answers come back on DDS; a malformed one between them is refused.
    ASSERT_TRUE(
        scpPort.send(ToolTest::scpMessage("TaskControl", "Ros", "<Reply entity=\"player\" n=\"1\"/>")));
    // The text is terminated, so only the XML check can refuse it. The good answer sent next shows
    // that the bridge goes on reading.
    ASSERT_TRUE(scpPort.send(rawScp("TaskControl", "Ros", std::string("<Reply") + '\0')));
    ASSERT_TRUE(scpPort.send(ToolTest::scpMessage("TaskControl", "any", "<Info/>")));
    std::vector<std::string> got;
    EXPECT_TRUE(waitFor([&] {
        takeAll<sorvek_msgs_msg_dds__ScpText_>(answers, [&](const sorvek_msgs_msg_dds__ScpText_& s) {
            got.push_back(std::string(s.sender_) + "|" + s.receiver_ + "|" + s.text_);
        });
        return got.size() >= 2;
    })) << bridge->err();
    EXPECT_EQ(got, (std::vector<std::string>{"TaskControl|Ros|<Reply entity=\"player\" n=\"1\"/>",
                                             "TaskControl|any|<Info/>"}));

    EXPECT_EQ(stop(*bridge), 3) << bridge->err();
    const std::string err = bridge->err();
    for (const Command& c : sent) {
        if (c.refusal) {
            EXPECT_NE(err.find(std::string("refused a command from DDS: ") + c.refusal), std::string::npos)
                << c.text << "\n"
                << err;
        }
    }
    EXPECT_NE(err.find("sent 2 commands (0 not sent)"), std::string::npos) << err;
    // The one SCP message is the broken answer, and the four commands are the first four of the
    // table. No RDB source is given, hence 0.
    EXPECT_NE(err.find("refused 0 RDB, 1 SCP from the module, 4 commands from DDS"), std::string::npos)
        << err;
    EXPECT_NE(err.find("refused an SCP message from 127.0.0.1:" + std::to_string(scpPort.port()) +
                       ": the text is not well-formed XML"),
              std::string::npos)
        << err;
}

// Reads the IDL and the .msg files as text and compares the members in order. ROS 2 nodes and the
// bridge only understand each other while the two descriptions agree.
TEST(DdsBridgeMessagesTest, RosMessageFilesDescribeTheIdlTypesMemberForMember)
{
    // ROS 2's DDS mapping: a .msg field "TYPE name" is the IDL member "IDLTYPE name_",
    // in the same order, in the struct <Msg>_ of sorvek_msgs::msg::dds_.
    const std::map<std::string, std::string> idlType{
        {"float64", "double"},    {"float32", "float"}, {"uint32", "unsigned long"},    {"uint8", "octet"},
        {"bool", "boolean"},      {"string", "string"}, {"uint8[]", "sequence<octet>"}, {"Coord", "Coord_"},
        {"Geometry", "Geometry_"}};
    std::ifstream idlFile(std::string(SORVEK_DDS_BRIDGE_SOURCE_DIR) + "/idl/SorvekMsgs.idl");
    ASSERT_TRUE(idlFile);
    std::stringstream idlText;
    idlText << idlFile.rdbuf();
    const std::string idl = idlText.str();
    // The module lines are compared as one piece of text, so even a change of line breaks there
    // fails the test.
    EXPECT_NE(idl.find("module sorvek_msgs {\nmodule msg {\nmodule dds_ {"), std::string::npos);

    // The members of each struct, line by line: "struct Name_" ... "};", a member being
    // "[@key ]TYPE name_;".
    std::map<std::string, std::vector<std::string>> idlStructs;
    std::istringstream lines(idl);
    std::string line, current;
    while (std::getline(lines, line)) {
        // Indentation is removed first. A line with nothing but spaces becomes empty and is
        // skipped further down.
        const size_t first = line.find_first_not_of(' ');
        line = first == std::string::npos ? "" : line.substr(first);
        if (line.rfind("struct ", 0) == 0 && line.back() == '_') {
            // For "struct Coord_" (13 characters) this takes 5 characters from position 7, which
            // gives "Coord", the name of the .msg file.
            current = line.substr(7, line.size() - 8);
            continue;
        }
        if (current.empty() || line.empty() || line[0] == '{' || line.rfind("//", 0) == 0)
            continue;
        if (line == "};") {
            current.clear();
            continue;
        }
        // A .msg file has no notation for keys, so the mark is dropped before comparing. The key
        // itself is checked at the end of the test on the generated descriptor.
        if (line.rfind("@key ", 0) == 0)
            line = line.substr(5);
        // Each member needs a line of its own that ends in a semicolon; a comment behind a member
        // would stop the test here.
        ASSERT_EQ(line.back(), ';') << line;
        idlStructs[current].push_back(line.substr(0, line.size() - 1));
    }
    const std::vector<std::string> messages{"Coord", "Geometry", "ObjectState", "RdbFrame", "ScpText"};
    // A struct added to the IDL without an entry in the list above is noticed here, as the loop
    // below only visits the listed names.
    EXPECT_EQ(idlStructs.size(), messages.size());
    for (const std::string& msg : messages) {
        SCOPED_TRACE(msg);
        std::ifstream in(std::string(SORVEK_DDS_BRIDGE_SOURCE_DIR) + "/ros/sorvek_msgs/msg/" + msg + ".msg");
        ASSERT_TRUE(in);
        std::vector<std::string> fromMsg;
        while (std::getline(in, line)) {
            // Cuts off a trailing comment. Without a '#', find returns npos and substr keeps the
            // whole line. Lines left without a type and a name are skipped.
            std::istringstream fields(line.substr(0, line.find('#')));
            std::string type, name;
            if (!(fields >> type >> name))
                continue;
            ASSERT_EQ(idlType.count(type), 1u) << type;
            fromMsg.push_back(idlType.at(type) + " " + name + "_");
        }
        // A struct missing from the IDL yields an empty list here and so fails the comparison.
        EXPECT_EQ(fromMsg, idlStructs[msg]);
    }
    EXPECT_STREQ(sorvek_msgs_msg_dds__ObjectState__desc.m_typename, "sorvek_msgs::msg::dds_::ObjectState_");
    // The id is the only key, so DDS treats each object as an instance of its own with its own
    // history depth.
    EXPECT_EQ(sorvek_msgs_msg_dds__ObjectState__desc.m_nkeys, 1u);
    EXPECT_STREQ(sorvek_msgs_msg_dds__ObjectState__desc.m_keys[0].m_name, "id_");
}

// Passes a frame and a command through, closes both connections from the module's side, and passes
// a second pair through the new ones. The bridge process and the DDS endpoints stay the same
// throughout.
TEST_F(DdsBridgeTest, AModuleThatDropsItsConnectionsIsConnectedAgainAndTheTopicsGoOn)
{
    PeerServer module, scpPort;
    ASSERT_TRUE(module.open());
    ASSERT_TRUE(scpPort.open());
    const dds_entity_t frames = mPeer.reader(topic(kFrames), &sorvek_msgs_msg_dds__RdbFrame__desc, true);
    const dds_entity_t commands = mPeer.writer(topic(kCommand), &sorvek_msgs_msg_dds__ScpText__desc);
    auto bridge =
        startBridge({"--reliable", "--depth", "64", "--scp", "127.0.0.1:" + std::to_string(scpPort.port()),
                     "tcp:127.0.0.1:" + std::to_string(module.port())});
    ASSERT_TRUE(module.accept());
    ASSERT_TRUE(scpPort.accept());
    ASSERT_TRUE(waitFor([&] { return matchedWriters(frames) && matchedReaders(commands); })) << bridge->err();
    ASSERT_TRUE(bridgeSeesReaders(*bridge, {kFrames})) << bridge->err();
    // Other frames are taken and dropped while waiting. The flag lives outside the polled lambda,
    // so the wait does not depend on finding the frame in any particular poll.
    auto frameArrives = [&](uint32_t no) {
        bool seen = false;
        return waitFor([&] {
            takeAll<sorvek_msgs_msg_dds__RdbFrame_>(
                frames, [&](const sorvek_msgs_msg_dds__RdbFrame_& s) { seen = seen || s.frame_no_ == no; });
            return seen;
        });
    };
    auto command = [&](const std::string& text) {
        sorvek_msgs_msg_dds__ScpText_ s;
        s.sender_ = const_cast<char*>("Ros");
        s.receiver_ = const_cast<char*>("any");
        s.text_ = const_cast<char*>(text.c_str());
        return dds_write(commands, &s) == DDS_RETCODE_OK;
    };
    ASSERT_TRUE(module.send(frameBytes(1, 0.01)));
    EXPECT_TRUE(frameArrives(1));
    ASSERT_TRUE(command("<Stop n=\"1\"/>"));
    const std::vector<uint8_t> first = ToolTest::scpMessage("Ros", "any", "<Stop n=\"1\"/>");
    EXPECT_EQ(scpPort.receive(first.size()), first);

    // Both connections go; the bridge connects again by itself.
    module.tcp().close();
    scpPort.tcp().close();
    EXPECT_TRUE(
        bridge->waitForErr("tcp:127.0.0.1:" + std::to_string(module.port()) + " ended; connecting again"))
        << bridge->err();
    // Both new connections are accepted before anything is sent. The frame then goes over the new
    // connection, and the command finds the SCP port connected.
    ASSERT_TRUE(module.accept());
    ASSERT_TRUE(scpPort.accept());
    ASSERT_TRUE(module.send(frameBytes(2, 0.02)));
    EXPECT_TRUE(frameArrives(2)) << bridge->err();
    ASSERT_TRUE(command("<Stop n=\"2\"/>"));
    const std::vector<uint8_t> second = ToolTest::scpMessage("Ros", "any", "<Stop n=\"2\"/>");
    EXPECT_EQ(scpPort.receive(second.size()), second) << bridge->err();
    // A connection that ends and comes back is not counted as a failure, so the exit code stays 0.
    EXPECT_EQ(stop(*bridge), 0) << bridge->err();
}

TEST_F(DdsBridgeTest, TheUsersCycloneConfigurationWinsOverTheBridgesOwnTraceSettings)
{
    // The bridge turns Cyclone's configuration trace on for itself (to name the
    // interfaces); a user's own trace file and categories must still be honoured.
    SorvekTest::TempDir dir;
    const std::string trace = dir.file("cyclone.log");
    // CYCLONEDDS_URI may hold several configuration fragments in a row, so the tracing settings
    // are added behind the fixture's and the loopback interface stays in force.
    const std::string uri =
        mConfig + "<Tracing><Category>discovery</Category><OutputFile>" + trace + "</OutputFile></Tracing>";
    // Replaces the fixture's value for this test and has to be set before the bridge starts. The
    // test's own participant was created earlier with the plain configuration, so the trace comes
    // from the bridge.
    SorvekTest::EnvGuard env("CYCLONEDDS_URI", uri.c_str());
    auto bridge = startBridge({"--duration", "30", "udp:0"});
    EXPECT_NE(bridge->err().find("interfaces lo\n"), std::string::npos) << bridge->err();
    // The bridge's topics are traced as the category asks, into the user's file.
    EXPECT_TRUE(waitFor([&] {
        // The file is read afresh at each poll, because it is written by another process and may
        // not exist or be complete at first.
        return SorvekTest::TempDir::readFile(trace).find("topic_name=\"" + topic(kFrames) + "\"") !=
               std::string::npos;
    })) << SorvekTest::TempDir::readFile(trace).substr(0, 2000);
    EXPECT_EQ(stop(*bridge), 0) << bridge->err();
}

TEST_F(DdsBridgeTest, ARecordingIsPublishedOnceAndThenTheBridgeIsDone)
{
    SorvekTest::TempDir dir;
    const std::string file = dir.file("run.db");
    {
        // The inner block closes and destroys the writer before the bridge opens the file.
        SorvekTools::RecordingWriter writer;
        std::string error;
        ASSERT_TRUE(writer.create(file, "tcp:127.0.0.1:1", false, 100, 0.5, true, error)) << error;
        for (uint32_t f = 1; f <= 5; ++f) {
            // The record only points at these bytes, so they have to stay alive until add returns.
            const std::vector<uint8_t> bytes = frameBytes(f, f * 0.01);
            SorvekTools::Received rec;
            rec.msg.protocol = SorvekTools::Protocol::rdb;
            rec.msg.data = bytes.data();
            rec.msg.size = bytes.size();
            // The receive times run from 1000.01 to 1000.05, in step with the frames' own times
            // 0.01 to 0.05.
            rec.recvTime = 1000.0 + f * 0.01;
            rec.source = "tcp:127.0.0.1:1";
            ASSERT_TRUE(writer.add(rec, error)) << error;
        }
        ASSERT_TRUE(writer.close(error)) << error;
    }
    // --duration only bounds a bridge that would read the recording again and again.
    auto bridge = startBridge({"--duration", "20", "file:" + file});
    // No signal is sent: the bridge must end by itself. The wait of 30 s is longer than
    // --duration, so a bridge that kept repeating the file would still exit in time, and the line
    // about the end and the count of 5 frames tell the two apart.
    EXPECT_EQ(bridge->wait(30000), 0) << bridge->err();
    EXPECT_NE(bridge->err().find("file:" + file + " ended\n"), std::string::npos) << bridge->err();
    EXPECT_NE(bridge->err().find("published 5 frames"), std::string::npos) << bridge->err();
}
