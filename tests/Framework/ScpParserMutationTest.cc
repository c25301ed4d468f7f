// Robustness of the SCP parser against damaged input: a few thousand deterministic
// mutations of SCP texts and of whole packages, each parsed, walked to the end with
// every getter on every element, sub-walks and push-back. Run under the sanitizers, a
// read outside the input or any undefined behaviour fails the test.

#include "ScpParser.hh"

#include "Framework/ScpTestSupport.hh"
#include "support/StderrCapture.hh"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using Framework::ScpParser;

namespace {

const char* const kSeeds[] = {
    "<?xml version='1.0'?><Set><Player name='ego' id='0x1F' x='1.5' on='true'><Position x='12' "
    "y='-3.5e2' z='0x7fffffff'/>text</Player><!-- c --><Sensor type='radar'><Frustum near='0.1' far='1e9'/>"
    "</Sensor></Set><Start/>",
    "<TaskControl><RDB client='true' portType='UDP' port='48190'/><Text>hello  world</Text>"
    "<SimCtrl><Pause/><Step size='0x'/></SimCtrl></TaskControl>",
    "<!DOCTYPE scp><Player><![CDATA[ raw <data> ]]><Speed value='300' u='70000' b='TRUE'/></Player>",
    "<RealtimeMonitor enable='true' frameTime='0.01' tolerance='0.2' "
    "verbose='false'/><a><b><c><d/></c></b></a>",
};

/// Characters that change the structure of XML when they appear in the wrong place.
const char kSpecial[] = "<>/='\"&;!?-[] x0\n\t";

std::string mutate(const std::string& seed, std::mt19937& rng)
{
    std::string s = seed;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const size_t at = rng() % s.size();
        switch (rng() % 6) {
        case 0: // replace with a structural character
            s[at] = kSpecial[rng() % (sizeof(kSpecial) - 1)];
            break;
        case 1: // replace with any byte
            s[at] = static_cast<char>(rng() % 256);
            break;
        case 2: // delete a run
            s.erase(at, 1 + rng() % 8);
            break;
        case 3: // duplicate a run
            s.insert(at, s.substr(at, 1 + rng() % 16));
            break;
        case 4: // cut the text
            s.resize(at);
            break;
        default: // insert a structural character
            s.insert(at, 1, kSpecial[rng() % (sizeof(kSpecial) - 1)]);
            break;
        }
    }
    return s;
}

/// Walks the current document to its end with every getter on every element; counts
/// the steps so that a walk that did not end fails.
size_t walkEverything(ScpParser& p)
{
    static const char* const names[] = {"name", "ID", "x",     "y",    "z",   "on",
                                        "b",    "u",  "value", "size", "far", "missing"};
    size_t steps = 0;
    for (ScpParser::ScpOpcode code = p.getNextOpcode(); code != ScpParser::ocEOF; code = p.getNextOpcode()) {
        if (++steps > 10000)
            break;
        if (code == ScpParser::ocIgnore)
            continue;
        for (const char* n : names) {
            (void)p.hasAttribute(n);
            (void)p.getString(n);
            (void)p.getFloat(n);
            (void)p.getDouble(n);
            (void)p.getUInt(n);
            (void)p.getInt(n);
            (void)p.getUShort(n);
            (void)p.getUChar(n);
            (void)p.getBool(n);
        }
        std::string name, value, all;
        for (unsigned int i = 0; p.getAttributeAtIndex(i, name, value); ++i) {
            (void)p.getInt(name);
            (void)p.getUInt(value);
        }
        p.getAllAttributes(all);
        (void)p.getText();
        (void)p.getOpcodeName(code);
        if (code == ScpParser::ocSet || code == ScpParser::ocSimCtrl) {
            p.setStartLevel(0);
            p.pushStartLevel();
            p.flushLevel();
            p.popStartLevel();
        }
        if (steps % 7 == 0) {
            p.pushOpcode(code);
            (void)p.getNextOpcode();
        }
    }
    return steps;
}

} // namespace

TEST(ScpParserMutationTest, MutatedTextsAndPackagesNeitherCrashNorReadOutside)
{
    ScpTest::RecordingReporter reporter;
    ScpParser parser("mutation", &reporter);
    std::mt19937 rng(20261225);
    size_t parsed = 0, refused = 0;
    SorvekTest::StderrCapture err; // unknown entries and refused packages
    for (int round = 0; round < 4000; ++round) {
        const std::string text = mutate(kSeeds[round % (sizeof(kSeeds) / sizeof(kSeeds[0]))], rng);
        bool ok;
        if (round % 2 == 0) {
            ok = parser.handleCommand(text);
        } else {
            // a package around the text; then the header itself damaged
            size_t size = 0;
            void* block = parser.text2msg("sender", "receiver", text, size);
            ASSERT_NE(block, nullptr);
            std::vector<unsigned char> bytes(static_cast<unsigned char*>(block),
                                             static_cast<unsigned char*>(block) + size);
            std::free(block);
            switch (rng() % 5) {
            case 0: // a byte of the header or the text
                bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
                break;
            case 1: // cut anywhere
                bytes.resize(rng() % bytes.size());
                break;
            case 2: // dataSize anything
                for (int i = 0; i < 4; ++i)
                    bytes[132 + i] = static_cast<unsigned char>(rng());
                break;
            case 3: // names without terminator
                for (size_t i = 4; i < 132; ++i)
                    bytes[i] = 'N';
                break;
            default:
                break;
            }
            // exactly as many bytes as the package has, so that any read past it is caught
            const std::vector<unsigned char> exact(bytes.begin(), bytes.end());
            std::string sender;
            (void)ScpTest::package2string(parser, exact, &sender);
            EXPECT_LE(sender.size(), 64u);
            ok = ScpTest::handlePackage(parser, exact);
        }
        ok ? ++parsed : ++refused;
        ASSERT_LT(walkEverything(parser), 10000u) << text;
        parser.flush();
        if (round % 500 == 0) {
            err.clear();
            reporter.reports.clear();
        }
    }
    // both paths were exercised
    EXPECT_GT(parsed, 400u);
    EXPECT_GT(refused, 400u);
    std::printf("%zu texts parsed, %zu refused\n", parsed, refused);
}
