#pragma once
// The command line of a tool: one table of its options drives both getopt_long and the
// option lines of --help. The options every tool has (--verbose, --help, --version)
// and those several share (--count, --duration, --quiet) are defined here once.

#include "Endpoint.hh"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace SorvekTools {

/// One option of a tool.
struct ToolOption
{
    const char* longName = nullptr;
    char shortName = 0;              ///< 0: a long name only
    const char* valueName = nullptr; ///< nullptr: the option takes no value
    std::string help;                ///< text of its --help line; '\n' continues on the next
    /// Reads the value (nullptr for an option without one); false after it has written
    /// "<tool>: <what is wrong>" to the standard error stream.
    std::function<bool(const char* value)> read;
};

class CommandLine
{
public:
    /// `synopsis` follows the tool's name on the usage line ("[options] SOURCE"); `about`
    /// comes between the usage line and the options, `closing` after them (exit codes).
    CommandLine(const char* tool, std::string synopsis, std::string about, std::string closing);

    void add(ToolOption option);
    /// An option that sets `flag`.
    void addFlag(const char* longName, char shortName, std::string help, bool& flag);

    /// An option whose value is a number of seconds, 0 or more.
    void addSeconds(const char* longName, char shortName, std::string help, double& seconds);

    /// -n, --count N: a whole number above 0.
    void addCount(unsigned long long& count, std::string help);
    /// -t, --duration S: seconds above 0.
    void addDuration(double& seconds);
    /// -w, --wait S of a tool that reads a source: seconds to wait for it.
    void addSourceWait(double& seconds);
    /// -r, --rate: a line a second with the source's rates.
    void addRate(bool& rate);
    /// -q, --quiet.
    void addQuiet(bool& quiet, std::string help);

    /// Reads the options (after adding --verbose, --help and --version); the other
    /// arguments go to `operands`. Returns -1 when the tool goes on, otherwise the exit
    /// code main returns (exitOk after --help and --version, exitUsage for wrong options).
    int parse(int argc, char** argv, std::vector<std::string>& operands);
    /// The same for a tool that takes exactly `wanted` operands: other counts are refused
    /// with `give` ("give a SOURCE and a FILE").
    int parse(int argc, char** argv, std::vector<std::string>& operands, size_t wanted, const char* give);
    bool verbose() const { return mVerbose; }

    /// Writes "<tool>: <what> (see <tool> --help)" and returns exitUsage.
    int refuse(const std::string& what) const;
    void usage(FILE* out) const;

private:
    const char* mTool;
    std::string mSynopsis, mAbout, mClosing;
    std::vector<ToolOption> mOptions;
    bool mVerbose = false;
};

/// The option readers behind the shared options, for tools that read such a value in
/// another place. Each returns true, or writes "<tool>: <what is wrong>" to the standard
/// error stream and returns false, after which the tool exits with exitUsage.
/// --count: a whole number above 0.
bool readCountOption(const char* tool, const char* text, unsigned long long& count);
/// --duration: seconds above 0.
bool readDurationOption(const char* tool, const char* text, double& seconds);
/// An endpoint argument (see parseEndpoint).
bool readEndpointArgument(const char* tool, const char* text, Endpoint& ep);

} // namespace SorvekTools
