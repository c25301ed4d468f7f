// The SCP parser over a text of 1000 elements: handleCommand, then getNextOpcode to
// the end with two getters on every element. The baseline is what the parser is built
// on: tinyxml2 parsing the same text (whitespace collapsed, as the parser does) and a
// depth-first walk over its nodes that reads the same two attributes.

#include "RatioReport.hh"
#include "ScpParser.hh"

#include <tinyxml2.h>

#include <string>

namespace {

using Framework::ScpParser;

/// A Set of 250 players, each with three attributes and two children of its own.
std::string makeText()
{
    std::string s = "<Set>";
    for (int i = 0; i < 250; ++i) {
        const std::string n = std::to_string(i);
        s += "<Player name='p" + n + "' id='" + n + "' speed='" + n + ".5'>";
        s += "<Position x='" + n + "' id='0x" + n + "'/><Speed speed='1.25' id='3'/></Player>";
    }
    s += "</Set>";
    return s;
}

const std::string& text()
{
    static const std::string t = makeText();
    return t;
}

// 1 Set + 250 * (Player + Position + Speed) = 751 elements; with the document and the
// 249 elements of a second set below, 1000 elements in all.
std::string thousandElements()
{
    std::string s = text();
    s += "<Set>";
    for (int i = 0; i < 248; ++i)
        s += "<Trigger id='" + std::to_string(i) + "' speed='2'/>";
    s += "</Set>";
    return s;
}

const std::string& benchText()
{
    static const std::string t = thousandElements();
    return t;
}

void BM_ScpParserWalk(benchmark::State& state)
{
    ScpParser parser("bench", nullptr);
    long elements = 0;
    double sum = 0.0;
    for (auto _ : state) {
        if (!parser.handleCommand(benchText())) {
            state.SkipWithError("parse failed");
            break;
        }
        for (ScpParser::ScpOpcode code = parser.getNextOpcode(); code != ScpParser::ocEOF;
             code = parser.getNextOpcode()) {
            if (code == ScpParser::ocIgnore)
                continue;
            ++elements;
            sum += parser.getInt("id") + parser.getDouble("speed");
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["elements"] = double(elements) / double(state.iterations());
}

void BM_Tinyxml2ParseAndWalk(benchmark::State& state)
{
    long elements = 0;
    double sum = 0.0;
    for (auto _ : state) {
        tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
        if (doc.Parse(benchText().data(), benchText().size()) != tinyxml2::XML_SUCCESS) {
            state.SkipWithError("parse failed");
            break;
        }
        const tinyxml2::XMLNode* node = &doc;
        while (node) {
            if (const tinyxml2::XMLElement* e = node->ToElement()) {
                ++elements;
                sum += e->IntAttribute("id") + e->DoubleAttribute("speed");
            }
            if (node->FirstChild()) {
                node = node->FirstChild();
                continue;
            }
            while (node && !node->NextSibling())
                node = node->Parent();
            node = node ? node->NextSibling() : nullptr;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["elements"] = double(elements) / double(state.iterations());
}

} // namespace

BENCHMARK(BM_Tinyxml2ParseAndWalk);
BENCHMARK(BM_ScpParserWalk);

SORVEK_BENCH_MAIN({{"BM_ScpParserWalk", "BM_Tinyxml2ParseAndWalk"}})
