// The options every tool shares, run as processes: --version and --help; and the value
// checks of the bridge and the monitor, which read their options with the same table.

#include "ToolTestSupport.hh"

#include "SorvekVersion.hh"

using namespace ToolTest;

namespace {

/// A tool by its name and the program that runs it.
struct Tool
{
    // `program` has to be an absolute path: ToolProcess passes it through toolPath() again, which
    // leaves a leading slash alone but puts the tools directory before anything else.
    std::string name, program;
};

// The tools both shared-option tests run over; one added here is checked by both. The bridge and
// the monitor join only in builds that define the macro with their program's path.
std::vector<Tool> tools()
{
    std::vector<Tool> all;
    for (const char* name :
         {"sorvek-rdbdump", "sorvek-record", "sorvek-replay", "sorvek-scpsend", "sorvek-info"})
        all.push_back({name, toolPath(name)});
#ifdef SORVEK_TEST_DDS_BRIDGE
    all.push_back({"sorvek-dds-bridge", SORVEK_TEST_DDS_BRIDGE});
#endif
#ifdef SORVEK_TEST_MONITOR
    all.push_back({"sorvek-monitor", SORVEK_TEST_MONITOR});
#endif
    return all;
}

TEST(ToolCommandLineTest, EveryToolSaysItsNameAndVersion)
{
    for (const Tool& t : tools()) {
        SCOPED_TRACE(t.name);
        // Both spellings must give the same single line on standard output and leave standard
        // error empty.
        for (const char* option : {"--version", "-V"}) {
            ToolProcess tool(t.program, {option});
            ASSERT_EQ(tool.wait(), 0) << tool.err();
            EXPECT_EQ(tool.out(), t.name + " " + SORVEK_VERSION_STRING + "\n");
            EXPECT_EQ(tool.err(), "");
        }
    }
}

TEST(ToolCommandLineTest, EveryToolListsTheSharedOptionsInItsHelp)
{
    for (const Tool& t : tools()) {
        SCOPED_TRACE(t.name);
        ToolProcess tool(t.program, {"--help"});
        ASSERT_EQ(tool.wait(), 0) << tool.err();
        const std::string out = tool.out();
        // rfind() with position 0 can match only at the very start, so this is a prefix test:
        // nothing may be printed before the usage line.
        EXPECT_EQ(out.rfind("Usage: " + t.name + " [options] ", 0), 0u) << out;
        // The texts are searched for with their column spacing, so realigning a tool's help breaks
        // this test even when the words stay the same.
        for (const char* line :
             {"  -v, --verbose       keep the library's notices", "  -h, --help          this text",
              "  -V, --version       name and version of the tool", "Exit codes: 0 "})
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

#if defined(SORVEK_TEST_DDS_BRIDGE) || defined(SORVEK_TEST_MONITOR)
/// A command line a tool refuses, and what it says about it.
struct Refusal
{
    std::vector<std::string> args;
    // Holds the message alone; expectRefusals() puts the tool's name and a colon before it and a
    // newline after it.
    std::string says;
};

// Runs the tool once for each refusal and expects exit code 2, the message at the end of standard
// error and nothing on standard output. A different exit code ends the function at once, so later
// refusals are not tried; a wrong text lets the loop go on.
void expectRefusals(const Tool& t, const std::vector<Refusal>& refusals)
{
    for (const Refusal& r : refusals) {
        // The joined command line is only for the trace, which tells the table's rows apart in a
        // failure; the tool gets the arguments as separate strings.
        std::string command = t.name;
        for (const std::string& a : r.args)
            command += " " + a;
        SCOPED_TRACE(command);
        ToolProcess tool(t.program, r.args);
        ASSERT_EQ(tool.wait(), 2) << tool.err();
        // Its own line ends the standard error (getopt_long's line about an unknown
        // option comes before it).
        const std::string err = tool.err(), line = t.name + ": " + r.says + "\n";
        // The size is checked first because the subtraction is unsigned: with 5 bytes of output
        // and a line of 40 it would wrap to a huge position and compare() would throw.
        EXPECT_TRUE(err.size() >= line.size() &&
                    err.compare(err.size() - line.size(), line.size(), line) == 0)
            << err;
        EXPECT_EQ(tool.out(), "");
    }
}
#endif

#ifdef SORVEK_TEST_DDS_BRIDGE
TEST(ToolCommandLineTest, TheBridgeRefusesWrongValuesAndOperandsWithExitCodeTwo)
{
    // Should a line be taken, its participant stays on the loopback interface.
    ASSERT_EQ(setenv("CYCLONEDDS_URI",
                     "<General><Interfaces><NetworkInterface name=\"lo\"/></Interfaces></General>", 1),
              0);
    // A well-formed operand, so that in the rows with a bad option value that value is the only
    // thing to refuse.
    const std::string source = "tcp:127.0.0.1:1";
    // Numeric rows sit just outside the range, such as 231 for 0 to 230 and 100001 for 1 to
    // 100000. Short options are reported under their long names, so -d x yields a message about
    // --domain. The last row uses an option the bridge does not know, where only the pointer to
    // the help is compared.
    expectRefusals(
        {"sorvek-dds-bridge", SORVEK_TEST_DDS_BRIDGE},
        {{{"--domain", "231", source}, "--domain needs a domain id of 0 to 230, not <231>"},
         {{"-d", "x", source}, "--domain needs a domain id of 0 to 230, not <x>"},
         {{"--depth", "0", source}, "--depth needs a depth of 1 to 100000, not <0>"},
         {{"-k", "100001", source}, "--depth needs a depth of 1 to 100000, not <100001>"},
         {{"--prefix", "sim//car", source},
          "--prefix needs a ROS 2 namespace such as sorvek or sim/car1 (letters, digits, _ and /), not "
          "<sim//car>"},
         {{"-p", "a-b", source},
          "--prefix needs a ROS 2 namespace such as sorvek or sim/car1 (letters, digits, _ and /), not "
          "<a-b>"},
         {{"--count", "0", source}, "--count needs a number above 0, not <0>"},
         {{"--duration", "0", source}, "--duration needs seconds above 0, not <0>"},
         {{"--scp", "127.0.0.1", source},
          "--scp needs HOST:PORT with a dotted IPv4 HOST and a PORT of 1 to 65535, not <127.0.0.1>"},
         {{"--scp", "127.0.0.1:0"},
          "--scp needs HOST:PORT with a dotted IPv4 HOST and a PORT of 1 to 65535, not "
          "<127.0.0.1:0>"},
         {{}, "give one SOURCE, or --scp, or both (see sorvek-dds-bridge --help)"},
         {{source, source}, "give one SOURCE, or --scp, or both (see sorvek-dds-bridge --help)"},
         {{"--port", "1", source}, "see sorvek-dds-bridge --help"}});
}
#endif

#ifdef SORVEK_TEST_MONITOR
// Follows the bridge's test with the monitor's own limits and wording. Unlike the bridge, the
// monitor wants exactly one SOURCE, so none and two are both refused.
TEST(ToolCommandLineTest, TheMonitorRefusesWrongValuesAndOperandsWithExitCodeTwo)
{
    const std::string source = "tcp:127.0.0.1:1";
    // 65536, 1000001 and 1001 are each one above the largest accepted value. In the -t row, -1
    // must be taken as the option's value and not as another option. "file:" has a known prefix
    // but no path after it, so the operand itself is refused.
    expectRefusals(
        {"sorvek-monitor", SORVEK_TEST_MONITOR},
        {{{"--port", "65536", source}, "--port needs a port of 0 to 65535, not <65536>"},
         {{"--listen", "127.0.0.1", source},
          "--listen needs ADDR:PORT with a dotted IPv4 ADDR, not <127.0.0.1>"},
         {{"--listen", "foo:0", source}, "--listen needs ADDR:PORT with a dotted IPv4 ADDR, not <foo:0>"},
         {{"-L", "127.0.0.1:70000", source},
          "--listen needs ADDR:PORT with a dotted IPv4 ADDR, not <127.0.0.1:70000>"},
         {{"--scp", "host", source}, "--scp needs HOST:PORT with a dotted IPv4 HOST, not <host>"},
         {{"--allow-origin", "ftp://a", source},
          "--allow-origin needs an origin such as https://host, not <ftp://a>"},
         {{"--max-objects", "0", source}, "--max-objects needs 1 to 1000000, not <0>"},
         {{"-m", "1000001", source}, "--max-objects needs 1 to 1000000, not <1000001>"},
         {{"--max-clients", "1001", source}, "--max-clients needs 1 to 1000, not <1001>"},
         {{"-t", "-1", source}, "--duration needs seconds above 0, not <-1>"},
         {{}, "give exactly one SOURCE (see sorvek-monitor --help)"},
         {{source, source}, "give exactly one SOURCE (see sorvek-monitor --help)"},
         {{"file:"}, "file: needs the path of a recording"},
         {{"--domain", "1", source}, "see sorvek-monitor --help"}});
}
#endif

} // namespace
