#include "CommandLine.hh"

#include "SorvekVersion.hh"
#include "ToolRun.hh"

#include <getopt.h>

#include <cstring>
#include <utility>

namespace SorvekTools {

namespace {

/// Column at which the help text of an option starts.
constexpr int kHelpColumn = 22;

std::string optionLabel(const ToolOption& o)
{
    std::string label;
    if (o.shortName)
        label = std::string("-") + o.shortName + ", ";
    else
        label = "    ";
    label += std::string("--") + o.longName;
    if (o.valueName)
        label += std::string(" ") + o.valueName;
    return label;
}

} // namespace

CommandLine::CommandLine(const char* tool, std::string synopsis, std::string about, std::string closing)
    : mTool(tool), mSynopsis(std::move(synopsis)), mAbout(std::move(about)), mClosing(std::move(closing))
{
}

void CommandLine::add(ToolOption option)
{
    mOptions.push_back(std::move(option));
}

void CommandLine::addFlag(const char* longName, char shortName, std::string help, bool& flag)
{
    add({longName, shortName, nullptr, std::move(help), [&flag](const char*) {
             flag = true;
             return true;
         }});
}

void CommandLine::addSeconds(const char* longName, char shortName, std::string help, double& seconds)
{
    const char* tool = mTool;
    add({longName, shortName, "S", std::move(help), [tool, longName, &seconds](const char* v) {
             if (parseNonNegative(v, seconds))
                 return true;
             std::fprintf(stderr, "%s: --%s needs seconds, not <%s>\n", tool, longName, v);
             return false;
         }});
}

void CommandLine::addCount(unsigned long long& count, std::string help)
{
    const char* tool = mTool;
    add({"count", 'n', "N", std::move(help),
         [tool, &count](const char* v) { return readCountOption(tool, v, count); }});
}

void CommandLine::addDuration(double& seconds)
{
    const char* tool = mTool;
    add({"duration", 't', "S", "stop after S seconds",
         [tool, &seconds](const char* v) { return readDurationOption(tool, v, seconds); }});
}

void CommandLine::addSourceWait(double& seconds)
{
    addSeconds("wait", 'w', "tcp: and shm: sources: wait S seconds for the server or the\nsegment to appear",
               seconds);
}

void CommandLine::addRate(bool& rate)
{
    addFlag("rate", 'r', "a line a second with the rates, intervals and frames missing", rate);
}

void CommandLine::addQuiet(bool& quiet, std::string help)
{
    addFlag("quiet", 'q', std::move(help), quiet);
}

int CommandLine::parse(int argc, char** argv, std::vector<std::string>& operands)
{
    bool help = false, version = false;
    addFlag("verbose", 'v', "keep the library's notices (QZ_NOTIFY_LEVEL otherwise WARN)", mVerbose);
    addFlag("help", 'h', "this text", help);
    addFlag("version", 'V', "name and version of the tool", version);

    // getopt_long tells the options by their short letter; those with a long name only
    // get a number above every letter.
    const auto code = [this](size_t i) {
        return mOptions[i].shortName ? static_cast<int>(mOptions[i].shortName) : 256 + static_cast<int>(i);
    };
    std::vector<option> longOptions;
    std::string shortOptions;
    for (size_t i = 0; i < mOptions.size(); ++i) {
        const ToolOption& o = mOptions[i];
        longOptions.push_back({o.longName, o.valueName ? required_argument : no_argument, nullptr, code(i)});
        if (o.shortName) {
            shortOptions += o.shortName;
            if (o.valueName)
                shortOptions += ':';
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
    int c;
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1) {
        const ToolOption* found = nullptr;
        for (size_t i = 0; i < mOptions.size(); ++i)
            if (code(i) == c)
                found = &mOptions[i];
        if (!found) {
            std::fprintf(stderr, "%s: see %s --help\n", mTool, mTool);
            return exitUsage;
        }
        if (!found->read(found->valueName ? optarg : nullptr))
            return exitUsage;
        if (help) {
            usage(stdout);
            return exitOk;
        }
        if (version) {
            std::printf("%s %s\n", mTool, SORVEK_VERSION_STRING);
            return exitOk;
        }
    }
    operands.assign(argv + optind, argv + argc);
    return -1;
}

int CommandLine::parse(int argc, char** argv, std::vector<std::string>& operands, size_t wanted,
                       const char* give)
{
    const int code = parse(argc, argv, operands);
    if (code < 0 && operands.size() != wanted)
        return refuse(give);
    return code;
}

int CommandLine::refuse(const std::string& what) const
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", mTool, what.c_str(), mTool);
    return exitUsage;
}

void CommandLine::usage(FILE* out) const
{
    std::fprintf(out, "Usage: %s %s\n%s\nOptions:\n", mTool, mSynopsis.c_str(), mAbout.c_str());
    for (const ToolOption& o : mOptions) {
        std::string line = "  " + optionLabel(o);
        size_t start = 0;
        do {
            const size_t end = o.help.find('\n', start);
            const int pad = kHelpColumn - static_cast<int>(line.size());
            line.append(static_cast<size_t>(pad > 1 ? pad : 1), ' ');
            line += o.help.substr(start, end == std::string::npos ? std::string::npos : end - start);
            std::fprintf(out, "%s\n", line.c_str());
            line.clear();
            start = end == std::string::npos ? end : end + 1;
        } while (start != std::string::npos);
    }
    std::fprintf(out, "\n%s", mClosing.c_str());
}

bool readCountOption(const char* tool, const char* text, unsigned long long& count)
{
    if (parseUnsigned(text, count) && count > 0)
        return true;
    std::fprintf(stderr, "%s: --count needs a number above 0, not <%s>\n", tool, text);
    return false;
}

bool readDurationOption(const char* tool, const char* text, double& seconds)
{
    if (parseNonNegative(text, seconds) && seconds > 0.0)
        return true;
    std::fprintf(stderr, "%s: --duration needs seconds above 0, not <%s>\n", tool, text);
    return false;
}

bool readEndpointArgument(const char* tool, const char* text, Endpoint& ep)
{
    std::string error;
    if (parseEndpoint(text, ep, error))
        return true;
    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
    return false;
}

} // namespace SorvekTools
