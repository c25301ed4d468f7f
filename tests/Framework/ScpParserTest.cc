// The SCP parser: the element table, the depth-first walk with levels, sub-walks and
// push-back, the attribute getters, parsing of texts and files, and the verbose trace.

#include "ScpParser.hh"
#include "SorvekFramework.hh"

// The public headers keep the XML reader behind forward declarations: a module that
// uses the parser needs none of its headers.
#ifdef TINYXML2_INCLUDED
#error "a public header includes tinyxml2.h"
#endif

#include "Framework/ScpTestSupport.hh"
#include "support/ChildProcess.hh"
#include "support/StderrCapture.hh"
#include "support/TempDir.hh"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using Framework::ScpParser;
using ScpTest::RecordingReporter;
using SorvekTest::StderrCapture;
using SorvekTest::TempDir;
using Op = ScpParser::ScpOpcode;

namespace {

// Bound of the two level searches below and also their answer when no level is found. It has to
// stay above the depth of any document walked here.
constexpr unsigned int kWrapped = 100000;

/// Depth of the node visited last, read through the start level: belowStartLevel()
/// holds for start levels level-1 ... 0 and not once the start level wraps.
unsigned int levelOf(ScpParser& p)
{
    // setStartLevel takes an offset from the level of the current node. At level 3 the offsets -1,
    // -2 and -3 give start levels 2, 1 and 0, all above the node; -4 wraps to a huge value, the
    // test fails and 4 - 1 = 3 is returned. The search leaves the start level changed, so a caller
    // in a sub-walk has to set it again.
    for (unsigned int k = 1; k < kWrapped; ++k) {
        p.setStartLevel(-static_cast<int>(k));
        if (!p.belowStartLevel())
            return k - 1;
    }
    return kWrapped;
}

/// Depth of the node visited next: nextLevelIsBelowStartLevel() holds for start
/// levels below it. kWrapped when it is beyond any real depth.
unsigned int nextLevelOf(ScpParser& p)
{
    // The current level is read first because offsets count from it: s - level makes the start
    // level exactly s. With a next level of 2 the test holds for 0 and 1 and fails at 2, which is
    // returned. A next level that wrapped below 0 would hold for all of them and give kWrapped.
    const int level = static_cast<int>(levelOf(p));
    for (unsigned int s = 0; s < kWrapped; ++s) {
        p.setStartLevel(static_cast<int>(s) - level);
        if (!p.nextLevelIsBelowStartLevel())
            return s;
    }
    return kWrapped;
}

/// One step of a walk: the code, the level of the node and the element name.
struct Step
{
    Op code;
    unsigned int level;
    std::string element;
    // Lets EXPECT_EQ compare whole walks as vectors of steps.
    bool operator==(const Step& o) const
    {
        return code == o.code && level == o.level && element == o.element;
    }
};

// Makes a failed comparison print readable steps instead of raw bytes. It has to be in the
// namespace of Step, where the test library's printing finds it by argument lookup.
std::ostream& operator<<(std::ostream& os, const Step& s)
{
    return os << "{" << s.code << ", level " << s.level << ", [" << s.element << "]}";
}

/// The whole walk up to and including ocEOF (at most `limit` steps).
std::vector<Step> walk(ScpParser& p, size_t limit = 1000)
{
    std::vector<Step> steps;
    // A walk that reaches the limit ends without an ocEOF step, so it differs from any expected
    // list that has one.
    while (steps.size() < limit) {
        Op code = p.getNextOpcode();
        if (code == ScpParser::ocEOF) {
            // The end gets a fixed level and name, because there is no node to read them from.
            steps.push_back({code, 0, ""});
            break;
        }
        // levelOf moves the start level, so this function is not for use inside a sub-walk that
        // relies on one.
        steps.push_back({code, levelOf(p), p.getCurrentElementName()});
    }
    return steps;
}

/// The code of an element name, through a parse of an element so named.
Op codeOf(ScpParser& p, const std::string& name)
{
    // Empties the push-back stack and drops the old document, so the second code read below is
    // that of the element.
    p.flush();
    // A name the reader refuses gives ocError, a code for which the table has no element, so it
    // cannot pass for a match.
    if (!p.handleCommand("<" + name + "/>"))
        return ScpParser::ocError;
    p.getNextOpcode(); // the document
    Op code = p.getNextOpcode();
    p.flush();
    return code;
}

} // namespace

// ---- the element table ----

TEST(ScpParserTest, EnumeratorsHaveTheirValuesWithTheGapsLeftOpen)
{
    // The numbers are written out because codes also travel as plain integers, as in
    // getOpcodeName. An enumerator added or removed in the middle shifts the values behind it and
    // fails here; ocEngine at 208 and ocSimState at 210 keep 209 open.
    const struct
    {
        Op code;
        int value;
    } cases[] = {
        {ScpParser::ocUnknown, 0},     {ScpParser::ocEOF, 1},          {ScpParser::ocLoadScenario, 2},
        {ScpParser::ocSimDone, 4},     {ScpParser::ocPlayer, 22},      {ScpParser::ocWarnActDef, 64},
        {ScpParser::ocWarnActSet, 65}, {ScpParser::ocSetCtrl, 127},    {ScpParser::ocIgnore, 128},
        {ScpParser::ocVersion, 129},   {ScpParser::ocError, 130},      {ScpParser::ocEyepoints, 172},
        {ScpParser::ocEyepoint, 173},  {ScpParser::ocSurfaceCRG, 179}, {ScpParser::ocEngine, 208},
        {ScpParser::ocSimState, 210},  {ScpParser::ocDate, 211},       {ScpParser::ocSpare20, 212},
        {ScpParser::ocSpare40, 232},   {ScpParser::ocSpare60, 252},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(c.code), c.value);
}

TEST(ScpParserTest, ElementNamesMatchInAnyCaseAndUnknownNamesGiveOcUnknown)
{
    // The element name counts, not the enumerator: WarnActuatorDef gives ocWarnActDef, while
    // WarnActDef is unknown. Ignore, EOF and SimDone have enumerators but no element, so a text
    // cannot produce their codes by name.
    const struct
    {
        const char* name;
        Op code;
    } cases[] = {
        {"player", ScpParser::ocPlayer},         {"PLAYER", ScpParser::ocPlayer},
        {"Player", ScpParser::ocPlayer},         {"surfacecrg", ScpParser::ocSurfaceCRG},
        {"surfaceCRG", ScpParser::ocSurfaceCRG}, {"WarnActuatorDef", ScpParser::ocWarnActDef},
        {"WarnActDef", ScpParser::ocUnknown},    {"eyepoints", ScpParser::ocEyepoints},
        {"EyePoint", ScpParser::ocEyepoint},     {"RealtimeMonitor", ScpParser::ocRealtimeMonitor},
        {"Spare20", ScpParser::ocSpare20},       {"spare60", ScpParser::ocSpare60},
        {"Spare61", ScpParser::ocUnknown},       {"Foo", ScpParser::ocUnknown},
        {"Ignore", ScpParser::ocUnknown},        {"EOF", ScpParser::ocUnknown},
        {"SimDone", ScpParser::ocUnknown},
    };
    ScpParser parser("test", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codeOf(parser, c.name), c.code);
    }
}

TEST(ScpParserTest, OpcodeNamesAreLowerCaseAndEveryNameLeadsBackToItsCode)
{
    ScpParser parser("test", nullptr);
    EXPECT_EQ(parser.getOpcodeName(22), "player");
    EXPECT_EQ(parser.getOpcodeName(179), "surfacecrg");
    EXPECT_EQ(parser.getOpcodeName(64), "warnactuatordef");
    EXPECT_EQ(parser.getOpcodeName(252), "spare60");
    // Codes without an element, the gap at 209 and values beyond the table up to the largest
    // unsigned all have to give the same fallback name.
    for (unsigned int none : {0u, 1u, 4u, 128u, 130u, 209u, 253u, 100000u, 0xFFFFFFFFu})
        EXPECT_EQ(parser.getOpcodeName(none), "unknown") << none;

    // Collects the names to show that no two codes share one. The round trip through codeOf alone
    // would not count how many names there are.
    std::set<std::string> names;
    // Runs past the last code, 252, so that names behind the end of the table would be noticed in
    // the count.
    for (unsigned int code = 0; code < 300; ++code) {
        const std::string& name = parser.getOpcodeName(code);
        if (name == "unknown")
            continue;
        names.insert(name);
        EXPECT_EQ(codeOf(parser, name), static_cast<Op>(code)) << name;
        EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
    }
    // 253 codes less the five without an element and the unassigned 209, each once
    EXPECT_EQ(names.size(), 247u);
    EXPECT_EQ(parser.getDefaultPort(), 48179);
}

// ---- the walk ----

TEST(ScpParserTest, AnElementWithAttributesIsVisitedAfterTheDocument)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand("<Player name=\"ego\" ID=\"7\"/>"));
    // The command text is kept as it was passed in, quotes included.
    EXPECT_EQ(parser.getCommand(), "<Player name=\"ego\" ID=\"7\"/>");
    // The first step is the document node itself, at level 0 and without an element name; top
    // level elements follow at level 1.
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore);
    EXPECT_EQ(levelOf(parser), 0u);
    EXPECT_EQ(parser.getCurrentElementName(), "");
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocPlayer);
    EXPECT_EQ(levelOf(parser), 1u);
    EXPECT_EQ(parser.getCurrentOpcode(), ScpParser::ocPlayer);
    EXPECT_EQ(parser.getCurrentElementName(), "Player");
    // Attribute names match in any case, so NAME finds name, and id and Id both find ID.
    EXPECT_EQ(parser.getString("NAME"), "ego");
    EXPECT_TRUE(parser.hasAttribute("id"));
    EXPECT_EQ(parser.getInt("Id"), 7);
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
    // The end is stable: asking again gives ocEOF again and does not restart the walk.
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
}

TEST(ScpParserTest, ANestedTextIsWalkedDepthFirstWithItsLevels)
{
    ScpParser parser("test", nullptr);
    // The text holds each kind of move: down to a first child, across to a sibling and up by one
    // or two levels. There is no whitespace between the nodes, so none has to be considered in the
    // list.
    ASSERT_TRUE(parser.handleCommand("<?xml version='1.0'?>"
                                     "<Set><Player><Position x='1'/>text<Foo/></Player>"
                                     "<!-- note --><Sensor><Frustum/></Sensor></Set><Start/>"));
    // Children are one level below their parent, and nodes that are not elements count as steps
    // too. From Foo at level 3 the walk climbs to the comment at 2, and from Frustum at 3 it
    // climbs two levels in one step to Start at 1.
    const std::vector<Step> want = {
        {ScpParser::ocIgnore, 0, ""},           // document
        {ScpParser::ocIgnore, 1, ""},           // declaration
        {ScpParser::ocSet, 1, "Set"},           //
        {ScpParser::ocPlayer, 2, "Player"},     //
        {ScpParser::ocPosition, 3, "Position"}, //
        {ScpParser::ocIgnore, 3, ""},           // text after a child element
        {ScpParser::ocUnknown, 3, "Foo"},       //
        {ScpParser::ocIgnore, 2, ""},           // comment
        {ScpParser::ocSensor, 2, "Sensor"},     //
        {ScpParser::ocFrustum, 3, "Frustum"},   //
        {ScpParser::ocStart, 1, "Start"},       //
        {ScpParser::ocEOF, 0, ""},
    };
    EXPECT_EQ(walk(parser), want);
}

TEST(ScpParserTest, AnElementsLeadingTextIsItsTextAndANodeOneLevelDeeper)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand("<Text>hello</Text>"));
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore);
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocText);
    // The text can be read as soon as the element is visited, before the walk reaches the text
    // node.
    EXPECT_TRUE(parser.hasText());
    EXPECT_EQ(parser.getText(), "hello");
    // The same text is also a node of its own, below the element: document 0, Text 1, its text 2.
    // Code that handles an element has to expect this ocIgnore step after it.
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore);
    EXPECT_EQ(levelOf(parser), 2u);
    // On a node that is not an element the name is empty, while the text of the element before it
    // can still be read.
    EXPECT_EQ(parser.getCurrentElementName(), "");
    EXPECT_EQ(parser.getText(), "hello");
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
}

// Attributes and text belong to the element last visited; nodes of other kinds leave
// them, the next element replaces them, and text after child elements is not text
// of the element.
TEST(ScpParserTest, AttributesAndTextStayUntilTheNextElement)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand("<A x='1'>first<!-- c --><B/>second</A>"));
    parser.getNextOpcode();
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocUnknown); // A
    EXPECT_EQ(parser.getText(), "first");
    parser.getNextOpcode(); // text
    parser.getNextOpcode(); // comment
    // The current node is now the comment, yet the getters still answer for A, the last element
    // visited.
    EXPECT_EQ(parser.getString("x"), "1");
    EXPECT_EQ(parser.getText(), "first");
    parser.getNextOpcode(); // B
    EXPECT_EQ(parser.getCurrentElementName(), "B");
    // Reaching B replaces the whole set, so nothing of its parent shows through although B has no
    // attributes or text itself.
    EXPECT_FALSE(parser.hasAttribute("x"));
    EXPECT_FALSE(parser.hasText());
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore); // "second"
    // The text node belongs to A, but B is still the last element visited. The getters therefore
    // keep answering for B, which has no text.
    EXPECT_FALSE(parser.hasText());
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
}

TEST(ScpParserTest, ASubWalkYieldsTheChildrenAndFlushLevelSkipsThem)
{
    // One sub-walk below the Set element, either read or skipped, and the codes that must be left
    // for the walk after it.
    struct Case
    {
        const char* label;
        const char* text;
        bool flushChildren;
        std::vector<Op> inside; ///< codes read while the next level is below the start level
        std::vector<Op> after;  ///< codes of the rest of the walk
    };
    const Case cases[] = {
        {"children read",
         "<Set><Player/><Sensor/></Set><Start/>",
         false,
         {ScpParser::ocPlayer, ScpParser::ocSensor},
         {ScpParser::ocStart, ScpParser::ocEOF}},
        {"children skipped",
         "<Set><Player/><Sensor/></Set><Start/>",
         true,
         {},
         {ScpParser::ocStart, ScpParser::ocEOF}},
        // the last element of the document: the climb out of it ends at level 0
        {"children of the last element read",
         "<Set><Player/><Sensor/></Set>",
         false,
         {ScpParser::ocPlayer, ScpParser::ocSensor},
         {ScpParser::ocEOF}},
        {"children of the last element skipped",
         "<Set><Player/><Sensor/></Set>",
         true,
         {},
         {ScpParser::ocEOF}},
        {"grandchildren are inside",
         "<Set><Player><Position/></Player></Set><Stop/>",
         false,
         {ScpParser::ocPlayer, ScpParser::ocPosition},
         {ScpParser::ocStop, ScpParser::ocEOF}},
        {"no children", "<Set/><Stop/>", false, {}, {ScpParser::ocStop, ScpParser::ocEOF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new parser for each case, so no start level or position carries over from the case
        // before.
        ScpParser parser("test", nullptr);
        ASSERT_TRUE(parser.handleCommand(c.text));
        ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore);
        ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocSet);
        // An offset of 0 makes the level of Set, 1, the start level. Nodes from level 2 down are
        // then inside the sub-walk.
        parser.setStartLevel(0);
        std::vector<Op> inside;
        // Skipping has to come before the loop: flushLevel moves the next position past the
        // children, so the loop finds nothing below the start level.
        if (c.flushChildren)
            parser.flushLevel();
        // The next level is tested before reading, so the first node behind the sub-walk is not
        // taken from the outer walk. For a Set without children the next level is 1, not below 1,
        // and the loop does not run. The size limit ends a sub-walk that would not stop.
        while (parser.nextLevelIsBelowStartLevel() && inside.size() < 10) {
            inside.push_back(parser.getNextOpcode());
            // After the step the current level has to agree with what the test on the next level
            // promised.
            EXPECT_TRUE(parser.belowStartLevel());
        }
        EXPECT_EQ(inside, c.inside);
        std::vector<Op> after;
        while (after.size() < 10) {
            after.push_back(parser.getNextOpcode());
            if (after.back() == ScpParser::ocEOF)
                break;
        }
        // Shows that the sub-walk neither swallowed nor repeated a node: the rest begins right
        // behind the end of Set.
        EXPECT_EQ(after, c.after);
    }
}

// The climb out of the last node stops at the document: no step is counted to the
// document's missing parent, so the level does not wrap below 0.
TEST(ScpParserTest, TheLevelAfterTheLastNodeIsZero)
{
    // The last node sits at different depths, so the climb to the end is one, two or three levels
    // long.
    const struct
    {
        const char* text;
        int nodes; ///< the document included
    } cases[] = {
        {"<Start/>", 2},
        {"<Set><Player><Position/></Player></Set>", 4},
        {"<Text>t</Text>", 3},
        {"<!-- only a comment -->", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ScpParser parser("test", nullptr);
        ASSERT_TRUE(parser.handleCommand(c.text));
        // Visits all the nodes but stops before asking for the end, so that the next position is
        // already the end and its level can be read.
        for (int i = 0; i < c.nodes; ++i)
            ASSERT_NE(parser.getNextOpcode(), ScpParser::ocEOF);
        // A level counted down once too often would wrap to a huge value, and the search would
        // return kWrapped instead of 0.
        EXPECT_EQ(nextLevelOf(parser), 0u);
        parser.setStartLevel(-static_cast<int>(levelOf(parser))); // start level 0
        // With a wrapped level this test would hold, and a sub-walk started at the document would
        // run on past the last node.
        EXPECT_FALSE(parser.nextLevelIsBelowStartLevel());
        EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
    }
}

TEST(ScpParserTest, PushAndPopStartLevelKeepTheOuterBoundAcrossANestedSubWalk)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand("<Set><Player><Position/><Speed/></Player><Sensor/></Set><Stop/>"));
    parser.getNextOpcode();
    ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocSet);
    // The outer start level is 1, the level of Set, so Player and Sensor at level 2 are inside.
    parser.setStartLevel(0);
    std::vector<Op> outer, inner;
    while (parser.nextLevelIsBelowStartLevel() && outer.size() < 10) {
        Op code = parser.getNextOpcode();
        outer.push_back(code);
        if (code == ScpParser::ocPlayer) {
            // Saves the outer start level 1 before the inner sub-walk sets its own, 2, the level
            // of Player. Position and Speed at level 3 are inside that one.
            parser.pushStartLevel();
            parser.setStartLevel(0);
            while (parser.nextLevelIsBelowStartLevel() && inner.size() < 10)
                inner.push_back(parser.getNextOpcode());
            // Restores 1. If the start level stayed at 2, Sensor at level 2 would not be below it,
            // and the outer loop would end without reading it.
            parser.popStartLevel();
        }
    }
    EXPECT_EQ(outer, (std::vector<Op>{ScpParser::ocPlayer, ScpParser::ocSensor}));
    EXPECT_EQ(inner, (std::vector<Op>{ScpParser::ocPosition, ScpParser::ocSpeed}));
    // Both loops left Stop at level 1 for the rest of the walk.
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocStop);
}

TEST(ScpParserTest, PushedBackCodesComeBackLastInFirstOutWithoutMoving)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand("<Player/><Stop/>"));
    parser.getNextOpcode();
    ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocPlayer);
    // The pushed code differs from anything at this place in the text, so getting it back shows
    // that it came from the stack and not from the document.
    parser.pushOpcode(ScpParser::ocStart);
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocStart);
    // A code from the stack also becomes the current opcode, while the element name stays that of
    // the node last visited. The two can therefore disagree after a push-back.
    EXPECT_EQ(parser.getCurrentOpcode(), ScpParser::ocStart);
    EXPECT_EQ(parser.getCurrentElementName(), "Player"); // nothing else changed
    parser.pushOpcode(ScpParser::ocStart);
    parser.pushOpcode(ScpParser::ocPause);
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocPause);
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocStart);
    // With the stack empty the walk goes on where it stood before the first push: Stop is the node
    // after Player.
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocStop);

    // many codes, then the end of the walk; flush empties the stack
    for (int i = 0; i < 5000; ++i)
        parser.pushOpcode(static_cast<Op>(i % 253));
    // The codes run through 0 to 252 again and again, so 1, which is ocEOF, is among them. Taken
    // from the stack it is just a code, and the ones pushed before it still follow.
    for (int i = 4999; i >= 0; --i)
        ASSERT_EQ(parser.getNextOpcode(), static_cast<Op>(i % 253));
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
    parser.pushOpcode(ScpParser::ocStart);
    // The walk had already ended, so the pushed ocStart would be the only thing left to read. That
    // ocEOF comes back shows flush emptied the stack.
    parser.flush();
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
    // setCurrentOpcode returns the code it was given and needs no document, as flush has just
    // removed it.
    EXPECT_EQ(parser.setCurrentOpcode(ScpParser::ocDate), ScpParser::ocDate);
    EXPECT_EQ(parser.getCurrentOpcode(), ScpParser::ocDate);
}

TEST(ScpParserTest, FlushEndsTheWalkAndANewTextStartsAtItsDocument)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand("<Set><Player/></Set>"));
    parser.getNextOpcode();
    parser.getNextOpcode();
    // Player has not been visited yet, so the ocEOF after the flush comes from the flush and not
    // from the end of the text.
    parser.flush();
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
    ASSERT_TRUE(parser.handleCommand("<Start/>"));
    // The old walk stood at level 1; the new one has to begin at level 0 again, with the document
    // as its first step.
    EXPECT_EQ(walk(parser), (std::vector<Step>{{ScpParser::ocIgnore, 0, ""},
                                               {ScpParser::ocStart, 1, "Start"},
                                               {ScpParser::ocEOF, 0, ""}}));
}

// Each of the kinds the walk can meet: declarations, unknown entries (a document type,
// a processing instruction), comments, text and CDATA; unknown entries are reported
// even without the trace.
TEST(ScpParserTest, NodesThatAreNotElementsAreIgnoredAndUnknownOnesReported)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand("<?xml version='1.0'?><?app run?><!DOCTYPE scp>"
                                     "<!-- note --><Start><![CDATA[ a  <b> ]]></Start>"));
    // The capture starts after parsing, so the lines checked at the end come from the walk.
    StderrCapture err;
    const std::vector<Step> want = {
        {ScpParser::ocIgnore, 0, ""}, {ScpParser::ocIgnore, 1, ""}, {ScpParser::ocIgnore, 1, ""},
        {ScpParser::ocIgnore, 1, ""}, {ScpParser::ocIgnore, 1, ""}, {ScpParser::ocStart, 1, "Start"},
        {ScpParser::ocIgnore, 2, ""}, {ScpParser::ocEOF, 0, ""},
    };
    // The loop is written out instead of calling walk, because the text has to be read while Start
    // is the current element.
    std::vector<Step> steps;
    std::string textOfStart;
    for (size_t i = 0; i < 20; ++i) {
        Op code = parser.getNextOpcode();
        steps.push_back(
            {code, code == ScpParser::ocEOF ? 0 : levelOf(parser), parser.getCurrentElementName()});
        if (code == ScpParser::ocStart)
            textOfStart = parser.getText();
        if (code == ScpParser::ocEOF)
            break;
    }
    EXPECT_EQ(steps, want);
    // CDATA keeps its blanks and its markup characters as they stand, unlike plain text, whose
    // whitespace is collapsed.
    EXPECT_EQ(textOfStart, " a  <b> ");
    // One line for each of the two unknown entries; the declaration, the comment and the CDATA add
    // none.
    EXPECT_EQ(err.text(), "detected unknown entry \ndetected unknown entry \n");
}

// Text is collapsed as the classic reader did: leading and trailing whitespace
// removed, each run inside made one blank. Attribute values keep theirs.
TEST(ScpParserTest, WhitespaceInTextIsCollapsedAndAttributesKeepTheirs)
{
    ScpParser parser("test", nullptr);
    // The line breaks and indents between the elements must not become nodes. Otherwise extra
    // ocIgnore steps would appear around Text in the walk below.
    ASSERT_TRUE(parser.handleCommand("<Set>\n  <Text a='  x \t y '>  hello \n\t  world  </Text>\n</Set>"));
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore);
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocSet);
    EXPECT_FALSE(parser.hasText()); // whitespace alone is no text
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocText);
    EXPECT_EQ(parser.getText(), "hello world");
    EXPECT_EQ(parser.getString("a"), "  x \t y ");
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore);
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
}

// ---- attribute getters ----

TEST(ScpParserTest, GettersFollowTheirConversionRules)
{
    // One attribute value with the result of each getter. They differ because the getters convert
    // by different rules, and callers depend on those results.
    struct Case
    {
        const char* value;
        int asInt;
        unsigned int asUInt;
        unsigned short asUShort;
        unsigned char asUChar;
        bool asBool;
        double asDouble;
    };
    // getInt and getUInt read a lower case 0x as hexadecimal; the two narrow getters stop at the x
    // and give 0. In "10x0" and "12 0x1" the 0x is not at the front, so the wide getters give 0
    // but the narrow ones 10 and 12. Narrow results keep the low bits: 70000 gives 70000 - 65536 =
    // 4464 and, in 8 bits, 112. For getBool just the word true counts, in any case and without a
    // blank behind it; "1" is false.
    const Case cases[] = {
        {"0x1F", 31, 31, 0, 0, false, 31.0}, // strtod reads hexadecimal too
        {"42", 42, 42, 42, 42, false, 42.0},      {"-7", -7, 4294967289u, 65529, 249, false, -7.0},
        {"10x0", 0, 0, 10, 10, false, 10.0},      {"0X1F", 0, 0, 0, 0, false, 31.0},
        {"300", 300, 300, 300, 44, false, 300.0}, {"70000", 70000, 70000, 4464, 112, false, 70000.0},
        {"0x", 0, 0, 0, 0, false, 0.0},           {"0xg", 0, 0, 0, 0, false, 0.0},
        {"0x1G", 1, 1, 0, 0, false, 1.0},         {"0xFFFFFFFF", -1, 0xFFFFFFFFu, 0, 0, false, 4294967295.0},
        {"0x 1f", 31, 31, 0, 0, false, 0.0},      {"0x-1", -1, 0xFFFFFFFFu, 0, 0, false, 0.0},
        {"12 0x1", 0, 0, 12, 12, false, 12.0},    {"2.75", 2, 2, 2, 2, false, 2.75},
        {"abc", 0, 0, 0, 0, false, 0.0},          {"", 0, 0, 0, 0, false, 0.0},
        {"TRUE", 0, 0, 0, 0, true, 0.0},          {"true", 0, 0, 0, 0, true, 0.0},
        {"tRuE", 0, 0, 0, 0, true, 0.0},          {"1", 1, 1, 1, 1, false, 1.0},
        {"yes", 0, 0, 0, 0, false, 0.0},          {"true ", 0, 0, 0, 0, false, 0.0},
    };
    ScpParser parser("test", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("value <") + c.value + ">");
        ASSERT_TRUE(parser.handleCommand(std::string("<Set v=\"") + c.value + "\"/>"));
        parser.getNextOpcode();
        ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocSet);
        // The text has a lower case v, so this also checks that the name matches in any case.
        EXPECT_EQ(parser.getString("V"), c.value);
        EXPECT_EQ(parser.getInt("v"), c.asInt);
        EXPECT_EQ(parser.getUInt("v"), c.asUInt);
        EXPECT_EQ(parser.getUShort("v"), c.asUShort);
        EXPECT_EQ(parser.getUChar("v"), c.asUChar);
        EXPECT_EQ(parser.getBool("v"), c.asBool);
        EXPECT_DOUBLE_EQ(parser.getDouble("v"), c.asDouble);
        // The float has to be the double result rounded, for the hexadecimal values as well.
        EXPECT_FLOAT_EQ(parser.getFloat("v"), static_cast<float>(c.asDouble));
        parser.flush();
    }
}

// The scan format would overflow on these; the range-checked conversion gives 0.
TEST(ScpParserTest, HexadecimalValuesBeyond32BitsGiveZero)
{
    ScpParser parser("test", nullptr);
    // 0x100000000 is 2^32, the first value that does not fit. Cut to 32 bits, 0x123456789 would
    // give 0x23456789, a wrong number that looks valid. The long row of F digits exceeds 64 bits
    // as well, and the last value is out of range on the negative side.
    for (const char* value : {"0x100000000", "0x123456789", "0xFFFFFFFFFFFFFFFFFFFF", "0x-100000000"}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(parser.handleCommand(std::string("<Set v=\"") + value + "\"/>"));
        parser.getNextOpcode();
        parser.getNextOpcode();
        EXPECT_EQ(parser.getUInt("v"), 0u);
        EXPECT_EQ(parser.getInt("v"), 0);
        parser.flush();
    }
}

TEST(ScpParserTest, MissingAttributesGiveUnknownZeroAndFalse)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand("<Set big='1e300'/>"));
    parser.getNextOpcode();
    parser.getNextOpcode();
    EXPECT_FALSE(parser.hasAttribute("none"));
    // The fallback is an ordinary string that an attribute could also hold, and 0 and false are
    // ordinary values too. Only hasAttribute tells a missing attribute from one with such a value.
    EXPECT_EQ(parser.getString("none"), "unknown");
    EXPECT_EQ(parser.unknownString(), "unknown");
    EXPECT_EQ(parser.getInt("none"), 0);
    EXPECT_EQ(parser.getUInt("none"), 0u);
    EXPECT_EQ(parser.getUShort("none"), 0);
    EXPECT_EQ(parser.getUChar("none"), 0);
    EXPECT_FALSE(parser.getBool("none"));
    EXPECT_EQ(parser.getDouble("none"), 0.0);
    EXPECT_EQ(parser.getFloat("none"), 0.0f);
    // beyond the float range: the infinity of its sign
    EXPECT_TRUE(std::isinf(parser.getFloat("big")));
    EXPECT_GT(parser.getFloat("big"), 0.0f);
}

TEST(ScpParserTest, AttributesAreListedInOrderOfTheirLowerCaseNamesAndTheFirstOfACaseVariantStays)
{
    ScpParser parser("test", nullptr);
    // XML tells name from NAME, so the reader accepts both. The parser lowers the names, which
    // makes them collide, and the value of the first one in the text is kept.
    ASSERT_TRUE(parser.handleCommand("<Player name='ego' ID='7' Alpha='a b' NAME='other'/>"));
    parser.getNextOpcode();
    parser.getNextOpcode();
    EXPECT_EQ(parser.getString("name"), "ego");
    std::string name, value;
    const std::vector<std::pair<std::string, std::string>> want = {
        {"alpha", "a b"}, {"id", "7"}, {"name", "ego"}};
    // Alpha comes before ID here although it stands behind it in the text: the index follows the
    // sorted lower case names.
    for (unsigned int i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(parser.getAttributeAtIndex(i, name, value)) << i;
        EXPECT_EQ(name, want[i].first);
        EXPECT_EQ(value, want[i].second);
    }
    name = "kept";
    // Index 3 is one past the last attribute, and 0xFFFFFFFF is the largest an index can be. On
    // false the output strings are left alone, as the kept name shows.
    EXPECT_FALSE(parser.getAttributeAtIndex(3, name, value));
    EXPECT_FALSE(parser.getAttributeAtIndex(0xFFFFFFFFu, name, value));
    EXPECT_EQ(name, "kept");
    std::string all = "old";
    // The old content is replaced, not extended, and each attribute is written with a blank in
    // front, the first one included.
    EXPECT_TRUE(parser.getAllAttributes(all));
    EXPECT_EQ(all, " alpha=\"a b\" id=\"7\" name=\"ego\"");

    ASSERT_TRUE(parser.handleCommand("<Stop/>"));
    parser.getNextOpcode();
    parser.getNextOpcode();
    // The return value is true for an element without attributes as well, so a caller has to look
    // at the string to see whether there were any.
    EXPECT_TRUE(parser.getAllAttributes(all));
    EXPECT_EQ(all, "");
    EXPECT_FALSE(parser.getAttributeAtIndex(0, name, value));
}

// ---- parsing ----

TEST(ScpParserTest, MalformedTextIsRefusedWithTheFatalReportAndNoDocument)
{
    // An empty and a blank text, unclosed and wrongly nested elements, a repeated attribute, text
    // without an element, a value without quotes, a name starting with a digit and an end tag in
    // another case. The last one shows that the any-case rule holds for looking up names, not for
    // matching tags.
    const char* texts[] = {"",      "   ",        "<Set>",   "<Set><Player></Set>", "<Set a='1' a='2'/>",
                           "hello", "<Set a=1/>", "<1Set/>", "<Set></set>"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        RecordingReporter reporter;
        ScpParser parser("test", &reporter);
        // A good document comes first, so the checks at the end show that a refusal also removes
        // what was there before.
        ASSERT_TRUE(parser.handleCommand("<Start/>"));
        EXPECT_FALSE(parser.handleCommand(text));
        ASSERT_EQ(reporter.reports.size(), 1u);
        EXPECT_EQ(reporter.reports[0].level, Util::ErrorBase::FATAL);
        const std::string& report = reporter.reports[0].text;
        // The description between head and tail is the reader's own wording, so just the two ends
        // are compared and the middle only has to be present.
        const std::string head = "ScpParser::handleCommand: error in tmpdoc.xml: ";
        const std::string tail = std::string(", cmd = $$ ") + text + " $$";
        EXPECT_EQ(report.compare(0, head.size(), head), 0) << report;
        // An ASSERT, because the comparison below subtracts the tail length from the report
        // length, and that would wrap for a shorter report.
        ASSERT_GT(report.size(), head.size() + tail.size())
            << "the reader's description is missing: " << report;
        EXPECT_EQ(report.compare(report.size() - tail.size(), tail.size(), tail), 0) << report;
        // The refused text is not kept as the command; it appears just in the report.
        EXPECT_EQ(parser.getCommand(), "");
        EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
    }
}

TEST(ScpParserTest, TheTextIsReportedOnlyWhenVerbose)
{
    RecordingReporter reporter;
    ScpParser parser("test", &reporter);
    ASSERT_TRUE(parser.handleCommand("<Start/>"));
    EXPECT_TRUE(reporter.reports.empty());
    // Set after a first quiet parse, so the same parser shows both behaviours.
    parser.setVerbose(true);
    StderrCapture err; // the trace of the walk is not under test here
    ASSERT_TRUE(parser.handleCommand("<Stop/>"));
    ASSERT_EQ(reporter.reports.size(), 1u);
    EXPECT_EQ(reporter.reports[0].level, Util::ErrorBase::NOTICE);
    // The double angle brackets are the report's own pair around a text that begins and ends with
    // one.
    EXPECT_EQ(reporter.reports[0].text, "ScpParser::handleCommand: got <<Stop/>>");
}

// The reader bounds the nesting of a text; within the bound the walk (which does not
// recurse) follows every level down and back.
TEST(ScpParserTest, DeepNestingWithinTheReadersLimitIsWalkedAndBeyondItRefused)
{
    // Writes depth start tags and then as many end tags, which gives a single chain with one Set
    // at each level.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<Set>";
        for (int i = 0; i < depth; ++i)
            s += "</Set>";
        return s;
    };
    RecordingReporter reporter;
    ScpParser parser("test", &reporter);
    ASSERT_TRUE(parser.handleCommand(nested(90)));
    unsigned int deepest = 0;
    size_t elements = 0;
    for (Op code = parser.getNextOpcode(); code != ScpParser::ocEOF; code = parser.getNextOpcode()) {
        // Ends the loop if the walk should visit the same elements over and over; the text has
        // just 90.
        ASSERT_LT(elements, 1000u);
        if (code == ScpParser::ocSet)
            ++elements, deepest = std::max(deepest, levelOf(parser));
    }
    // The outermost Set is at level 1, so in a single chain the number of elements equals the
    // deepest level.
    EXPECT_EQ(elements, 90u);
    EXPECT_EQ(deepest, 90u);
    EXPECT_TRUE(reporter.reports.empty());

    // Far beyond the reader's limit: the text has to come back as an ordinary refusal with a
    // report and must not exhaust the stack.
    EXPECT_FALSE(parser.handleCommand(nested(100000)));
    ASSERT_EQ(reporter.reports.size(), 1u);
    EXPECT_EQ(reporter.reports[0].level, Util::ErrorBase::FATAL);
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
}

/// An element `name` with `count` attributes a0 ... a<count-1>, value i each.
std::string elementWith(const std::string& name, size_t count)
{
    // A count of 2 gives attributes a0 and a1 with the values 0 and 1. The names are distinct, so
    // the reader does not refuse the element for a repeated one.
    std::string s = "<" + name;
    for (size_t i = 0; i < count; ++i)
        s += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return s + "/>";
}

// The reader checks each attribute against the ones before it; a text with an element
// beyond the bound is refused before it reaches the reader, naming the element.
TEST(ScpParserTest, AnElementWithMoreAttributesThanTheBoundIsRefusedBeforeParsing)
{
    struct Case
    {
        std::string text;
        bool accepted;
    };
    // '=' in values, comments, CDATA, declarations and text are no attributes
    const std::string manyEquals(400, '=');
    // The bound is inclusive: 256 pass, 257 do not. It holds for each element by itself, and an
    // element within it does not hide a later one beyond it. The runs of 400 equals signs would
    // exceed it if they were counted, and the single quote and closing bracket inside a double
    // quoted value must not end the value or the tag.
    const Case cases[] = {
        {"<Set>" + elementWith("Player", 256) + "</Set>", true},
        {"<Set>" + elementWith("Player", 257) + "</Set>", false},
        {elementWith("Set", 20000), false},
        {"<Set v='" + manyEquals + "' w=\"" + manyEquals + "'>\"/>", true},
        {"<Set><!-- " + manyEquals + " -->" + manyEquals + "<![CDATA[" + manyEquals + "]]></Set>", true},
        {"<?xml version='1.0'?><?pi " + manyEquals + "?><!DOCTYPE x " + manyEquals + "><Set/>", true},
        {"<Set>" + elementWith("Player", 10) + elementWith("Player", 300) + "</Set>", false},
    };
    for (const Case& c : cases) {
        // Cut short, since the longest text has 20000 attributes and would flood the output of a
        // failure.
        SCOPED_TRACE(c.text.substr(0, 120));
        RecordingReporter reporter;
        ScpParser parser("test", &reporter);
        ASSERT_TRUE(parser.handleCommand("<Start/>"));
        EXPECT_EQ(parser.handleCommand(c.text), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(reporter.reports.empty());
            // The check before parsing leaves an accepted text unchanged.
            EXPECT_EQ(parser.getCommand(), c.text);
            continue;
        }
        ASSERT_EQ(reporter.reports.size(), 1u);
        EXPECT_EQ(reporter.reports[0].level, Util::ErrorBase::FATAL);
        const std::string& report = reporter.reports[0].text;
        EXPECT_EQ(report.rfind("ScpParser::handleCommand: element <", 0), 0u) << report;
        EXPECT_NE(report.find("has more than 256 attributes, text refused"), std::string::npos) << report;
        // Malformed texts are repeated in their report; here the text can be huge, so the element
        // name and its offset have to do.
        EXPECT_LT(report.size(), 200u) << "the refused text is not repeated in the report";
        EXPECT_EQ(parser.getCommand(), "");
        EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
    }
    RecordingReporter reporter;
    ScpParser parser("test", &reporter);
    // The part in front of the refused element. Its length is the offset the report has to name,
    // counted from 0 at the start of the whole text, with the ten attributes of the first Player
    // passed over.
    const std::string first = "<Set>" + elementWith("Player", 10);
    EXPECT_FALSE(parser.handleCommand(first + elementWith("Player", 300) + "</Set>"));
    ASSERT_EQ(reporter.reports.size(), 1u);
    EXPECT_EQ(reporter.reports[0].text, "ScpParser::handleCommand: element <Player> at offset " +
                                            std::to_string(first.size()) +
                                            " has more than 256 attributes, text refused");
}

TEST(ScpParserTest, HandleFileRefusesAnElementWithMoreAttributesThanTheBound)
{
    TempDir dir;
    // The Set tag and its line break take 6 characters, which is the offset 6 in the expected
    // line.
    ASSERT_TRUE(dir.writeFile("crowded.xml", "<Set>\n" + elementWith("Player", 257) + "\n</Set>\n"));
    ASSERT_TRUE(dir.writeFile("full.xml", "<Set>\n" + elementWith("Player", 256) + "\n</Set>\n"));
    ScpParser parser("test", nullptr);
    // Shows that 256 attributes pass in a file too, and leaves a document that the refusal below
    // has to remove.
    ASSERT_TRUE(parser.handleFile(dir.file("full.xml")));
    StderrCapture err;
    EXPECT_FALSE(parser.handleFile(dir.file("crowded.xml")));
    // Two lines: first the reason with the element, then the general loading error that the other
    // failures of handleFile print as well.
    EXPECT_EQ(err.text(),
              "ScpParser::handleFile: element <Player> at offset 6 has more than 256 attributes in <" +
                  dir.file("crowded.xml") + ">\nScpParser::handleFile: error loading <" +
                  dir.file("crowded.xml") + ">\n");
    EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
}

// Index access steps from where the previous call stood: in order, backwards and at
// random it gives every attribute, and a new element's attributes are not confused
// with the previous element's.
TEST(ScpParserTest, IndexAccessGivesEveryAttributeInAnyOrderAndFollowsTheCurrentElement)
{
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(
        parser.handleCommand("<Set>" + elementWith("Player", 256) + "<Stop b='2' a='1' c='3'/></Set>"));
    ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocIgnore);
    ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocSet);
    ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocPlayer);
    // The set sorts the names as strings, as the parser does: a0, a1, a10, a100, a101 and so on.
    // Index 2 is therefore a10 and not a2.
    std::set<std::string> sorted;
    for (size_t i = 0; i < 256; ++i)
        sorted.insert("a" + std::to_string(i));
    const std::vector<std::string> names(sorted.begin(), sorted.end());
    std::vector<unsigned int> order;
    for (unsigned int i = 0; i < 256; ++i)
        order.push_back(i);
    // Tests before it decrements, so the body sees 255 down to 0; an unsigned counter compared
    // with >= 0 would not end.
    for (unsigned int i = 256; i-- > 0;)
        order.push_back(i);
    // 97 is odd and so has no factor in common with 256: the products visit each index once, in
    // wide jumps such as 0, 97, 194, 35.
    for (unsigned int i = 0; i < 256; ++i)
        order.push_back((i * 97u) % 256u);
    // Adds the jump from the last attribute straight back to the first.
    order.push_back(255);
    order.push_back(0);
    std::string name, value;
    for (unsigned int index : order) {
        SCOPED_TRACE(index);
        ASSERT_TRUE(parser.getAttributeAtIndex(index, name, value));
        EXPECT_EQ(name, names[index]);
        // The value equals the digits behind the a of the name, so a value taken from a neighbour
        // would be noticed.
        EXPECT_EQ(value, names[index].substr(1));
    }
    EXPECT_FALSE(parser.getAttributeAtIndex(256, name, value));
    // Leaves the position deep inside Player's attributes. If it were kept for Stop, which has
    // three, the next accesses would start outside them.
    ASSERT_TRUE(parser.getAttributeAtIndex(200, name, value));

    ASSERT_EQ(parser.getNextOpcode(), ScpParser::ocStop);
    // The order by name, while the text has b before a.
    const std::vector<std::pair<std::string, std::string>> stop = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
    // Starts at index 1 instead of 0, so the first access cannot succeed just by starting from the
    // beginning.
    for (unsigned int index : {1u, 2u, 0u, 1u}) {
        ASSERT_TRUE(parser.getAttributeAtIndex(index, name, value)) << index;
        EXPECT_EQ(name, stop[index].first);
        EXPECT_EQ(value, stop[index].second);
    }
    EXPECT_FALSE(parser.getAttributeAtIndex(3, name, value));
}

TEST(ScpParserTest, AHugeFlatTextIsWalkedElementByElement)
{
    std::string text = "<Set>";
    for (int i = 0; i < 20000; ++i)
        text += "<Player id='" + std::to_string(i) + "'/>";
    text += "</Set>";
    ScpParser parser("test", nullptr);
    ASSERT_TRUE(parser.handleCommand(text));
    int next = 0;
    for (Op code = parser.getNextOpcode(); code != ScpParser::ocEOF; code = parser.getNextOpcode())
        if (code == ScpParser::ocPlayer) {
            // The ids count up in text order, so a Player that is skipped, repeated or out of
            // place fails at once.
            ASSERT_EQ(parser.getInt("id"), next++);
        }
    // The comparison in the loop cannot notice Players missing at the end; the count can.
    EXPECT_EQ(next, 20000);
}

TEST(ScpParserTest, HandleFileWalksAFileAndRefusesMissingMalformedAndOtherFiles)
{
    TempDir dir;
    ASSERT_TRUE(dir.writeFile("ok.xml", "<?xml version='1.0'?>\n<Set>\n  <Player name='ego'/>\n</Set>\n"));
    ASSERT_TRUE(dir.writeFile("bad.xml", "<Set><Player></Set>"));
    RecordingReporter reporter;
    ScpParser parser("test", &reporter);
    ASSERT_TRUE(parser.handleCommand("<Start/>"));

    ASSERT_TRUE(parser.handleFile(dir.file("ok.xml")));
    EXPECT_EQ(parser.getCommand(), "<Start/>"); // a file does not touch the command text
    // The line breaks and indents in the file give no steps; the declaration gives one at level 1.
    EXPECT_EQ(walk(parser), (std::vector<Step>{{ScpParser::ocIgnore, 0, ""},
                                               {ScpParser::ocIgnore, 1, ""},
                                               {ScpParser::ocSet, 1, "Set"},
                                               {ScpParser::ocPlayer, 2, "Player"},
                                               {ScpParser::ocEOF, 0, ""}}));

    // A path that does not exist, a malformed file and a directory all have to fail in the same
    // way.
    for (const std::string& path : {dir.file("missing.xml"), dir.file("bad.xml"), dir.path()}) {
        SCOPED_TRACE(path);
        // Loaded again for each path, so the ocEOF below shows that the refusal removed a document
        // and did not just find none.
        ASSERT_TRUE(parser.handleFile(dir.file("ok.xml")));
        StderrCapture err;
        EXPECT_FALSE(parser.handleFile(path));
        // Loading errors go to the standard error stream although the parser has a reporter, which
        // stays empty to the end of the test.
        EXPECT_EQ(err.text(), "ScpParser::handleFile: error loading <" + path + ">\n");
        EXPECT_EQ(parser.getNextOpcode(), ScpParser::ocEOF);
    }
    EXPECT_TRUE(reporter.reports.empty());
}

// A FIFO without a writer is refused at once instead of blocking the caller; the
// attempt runs in a child so that a block ends the child, not the suite.
TEST(ScpParserTest, HandleFileDoesNotWaitOnAFifo)
{
    TempDir dir;
    const std::string fifo = dir.file("pipe.xml");
    // Nobody opens the FIFO for writing, so an ordinary blocking open for reading would wait here
    // without end.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    SorvekTest::ChildResult r = SorvekTest::runInChild(
        [&] {
            ScpParser parser("test", nullptr);
            // The child's status is 0 for the expected refusal and 1 if the FIFO was taken for a
            // file.
            return parser.handleFile(fifo) ? 1 : 0;
        },
        5000);
    // Checked apart from the status, so a failure tells a blocked child from one that accepted the
    // FIFO.
    EXPECT_FALSE(r.timedOut) << "handleFile waited for a writer";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "ScpParser::handleFile: error loading <" + fifo + ">\n");
}

// ---- trace, name, print ----

namespace {
/// The trace with every node address replaced by "ADDR" (the null address stays 0).
std::string withoutAddresses(std::string trace)
{
    // Addresses differ from run to run, so they have to go before the trace can be compared as one
    // string.
    const std::string key = "mpCurrentPos = ";
    for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at)) {
        // Moving past the key makes the next search start behind it, so the loop ends even where
        // nothing is replaced.
        at += key.size();
        size_t end = trace.find('\n', at);
        // The whole address is compared, so one that merely begins with 0 is still replaced. A
        // lone 0 stays because it marks the end of the walk.
        if (trace.compare(at, end - at, "0") != 0)
            trace.replace(at, end - at, "ADDR");
    }
    return trace;
}
} // namespace

TEST(ScpParserTest, TheVerboseTraceShowsEveryNodeAndLevel)
{
    RecordingReporter reporter;
    ScpParser parser("test", &reporter);
    // Parsed before verbose is set, so the text itself is not reported and the reporter is still
    // empty at the end.
    ASSERT_TRUE(parser.handleCommand("<?xml version='1.0'?><Player id='1'>hi<!--c--></Player>"));
    parser.setVerbose(true);
    StderrCapture err;
    // The trace is the whole purpose of the loop, so the codes are not looked at.
    while (parser.getNextOpcode() != ScpParser::ocEOF) {
    }
    parser.setStartLevel(2);
    parser.pushStartLevel();
    parser.popStartLevel();
    // The string is compared whole, so order and spacing count, the blanks before line ends
    // included. The five nodes each print the level and position that come next; the last prints
    // level 0 and a null position, and the step that returns ocEOF prints nothing.
    EXPECT_EQ(withoutAddresses(err.text()),
              "ScpParser::getNextOpcode: checking element [tmpdoc.xml] \n"
              "Document\n"
              "ScpParser::getNextOpcode: next level 1 mpCurrentPos = ADDR\n"
              "ScpParser::getNextOpcode: checking element [xml version='1.0'] \n"
              "Declaration\n"
              "ScpParser::getNextOpcode: next level 1 mpCurrentPos = ADDR\n"
              "ScpParser::getNextOpcode: checking element [Player] \n"
              "ScpParser::getNextOpcode: reading element on level 1, tag [Player] with opcode 22..\n"
              "adding Text [hi]\n"
              "ScpParser::getNextOpcode: next level 2 mpCurrentPos = ADDR\n"
              "ScpParser::getNextOpcode: checking element [hi] \n"
              "ScpParser::getNextOpcode: next level 2 mpCurrentPos = ADDR\n"
              "ScpParser::getNextOpcode: checking element [c] \n"
              "Comment [c]\n"
              "ScpParser::getNextOpcode: next level 0 mpCurrentPos = 0\n"
              "ScpParser::setStartLevel: setting start level to 4\n" // level 2 (the comment) + 2
              "ScpParser::setStartLevel: setting start level to 4\n");
    EXPECT_TRUE(reporter.reports.empty());
}

TEST(ScpParserTest, PrintAndNames)
{
    StderrCapture err;
    ScpParser own("first", nullptr);
    own.print();
    EXPECT_EQ(err.text(), "ScpParser::print():\n");
    // Has to take effect on reports made later: without a reporter given from outside, the error
    // line below carries the new name in brackets.
    own.setName("renamed");
    EXPECT_EQ(own.getName(), "renamed");
    err.clear();
    // A single bracket is malformed, the shortest way to make the parser report something.
    EXPECT_FALSE(own.handleCommand("<"));
    EXPECT_NE(err.text().find("(renamed): "), std::string::npos) << err.text();

    RecordingReporter reporter;
    ScpParser given("given", &reporter);
    given.setName("other");
    // Renaming the parser leaves a reporter that was passed in alone, since it belongs to the
    // caller and may serve others.
    EXPECT_EQ(reporter.getFacility(), "ScpTest");
}
