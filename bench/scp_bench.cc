// The SCP parser over a text of 1000 elements: handleCommand, then getNextOpcode to
// the end with two getters on every element. The baseline is what the parser is built
// on: tinyxml2 parsing the same text (whitespace collapsed, as the parser does) and a
// depth-first walk over its nodes that reads the same two attributes.
//
// Attributes: enumerating the 256 attributes of one element by index against one walk
// over them (getAllAttributes); and parsing 1 MB of elements with as many attributes as
// an element may have (256) against tinyxml2 parsing the same text (the cost of the
// scan before it) and against tinyxml2 parsing 1 MB of flat one-attribute elements (what
// the bound leaves of the reader's duplicate search: a constant factor per byte). Each
// side runs pinned to a core of its own.

#include "PinCore.hh"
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

/// An element with `count` attributes.
std::string crowded(size_t count)
{
    std::string s = "<Player";
    for (size_t i = 0; i < count; ++i)
        s += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return s + "/>";
}

/// Flat elements of one attribute each, at least `bytes` long.
std::string flat(size_t bytes)
{
    std::string s = "<Set>";
    for (size_t i = 0; s.size() < bytes; ++i)
        s += "<Player id='" + std::to_string(i) + "'/>";
    return s + "</Set>";
}

void BM_ScpAttributesByIndex(benchmark::State& state)
{
    SorvekBench::pinToCore(2);
    ScpParser parser("bench", nullptr);
    if (!parser.handleCommand(crowded(256)) || parser.getNextOpcode() != ScpParser::ocIgnore ||
        parser.getNextOpcode() != ScpParser::ocPlayer) {
        state.SkipWithError("parse failed");
        return;
    }
    std::string name, value;
    size_t chars = 0;
    for (auto _ : state)
        for (unsigned int i = 0; parser.getAttributeAtIndex(i, name, value); ++i)
            chars += name.size() + value.size();
    benchmark::DoNotOptimize(chars);
}

void BM_ScpAllAttributes(benchmark::State& state)
{
    SorvekBench::pinToCore(3);
    ScpParser parser("bench", nullptr);
    if (!parser.handleCommand(crowded(256)) || parser.getNextOpcode() != ScpParser::ocIgnore ||
        parser.getNextOpcode() != ScpParser::ocPlayer) {
        state.SkipWithError("parse failed");
        return;
    }
    std::string all;
    size_t chars = 0;
    for (auto _ : state) {
        parser.getAllAttributes(all);
        chars += all.size();
    }
    benchmark::DoNotOptimize(chars);
}

/// About 1 MB of elements with as many attributes as an element may have.
const std::string& crowdedText()
{
    static const std::string text = [] {
        std::string s = "<Set>";
        const std::string element = crowded(256);
        while (s.size() < 1000000)
            s += element;
        return s + "</Set>";
    }();
    return text;
}

void BM_ScpParseCrowdedText(benchmark::State& state)
{
    SorvekBench::pinToCore(2);
    ScpParser parser("bench", nullptr);
    for (auto _ : state) {
        if (!parser.handleCommand(crowdedText())) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(crowdedText().size()));
}

void BM_Tinyxml2ParseCrowdedText(benchmark::State& state)
{
    SorvekBench::pinToCore(3);
    for (auto _ : state) {
        tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
        if (doc.Parse(crowdedText().data(), crowdedText().size()) != tinyxml2::XML_SUCCESS) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(crowdedText().size()));
}

void BM_Tinyxml2ParseFlatText(benchmark::State& state)
{
    SorvekBench::pinToCore(3);
    const std::string text = flat(1000000);
    for (auto _ : state) {
        tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
        if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

} // namespace

BENCHMARK(BM_Tinyxml2ParseAndWalk);
BENCHMARK(BM_ScpParserWalk);
BENCHMARK(BM_ScpAllAttributes);
BENCHMARK(BM_ScpAttributesByIndex);
BENCHMARK(BM_Tinyxml2ParseFlatText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tinyxml2ParseCrowdedText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScpParseCrowdedText)->Unit(benchmark::kMillisecond);

SORVEK_BENCH_MAIN({{"BM_ScpParserWalk", "BM_Tinyxml2ParseAndWalk"},
                   {"BM_ScpAttributesByIndex", "BM_ScpAllAttributes"},
                   {"BM_ScpParseCrowdedText", "BM_Tinyxml2ParseCrowdedText"},
                   {"BM_ScpParseCrowdedText", "BM_Tinyxml2ParseFlatText"}})
