// The options every tool shares, run as processes: --version and --help.

#include "ToolTestSupport.hh"

#include "SorvekVersion.hh"

using namespace ToolTest;

namespace {

const char* const kTools[] = {"sorvek-rdbdump", "sorvek-record", "sorvek-replay", "sorvek-scpsend"};

TEST(ToolCommandLineTest, EveryToolSaysItsNameAndVersion)
{
    for (const char* name : kTools) {
        SCOPED_TRACE(name);
        for (const char* option : {"--version", "-V"}) {
            ToolProcess tool(name, {option});
            ASSERT_EQ(tool.wait(), 0) << tool.err();
            EXPECT_EQ(tool.out(), std::string(name) + " " + SORVEK_VERSION_STRING + "\n");
            EXPECT_EQ(tool.err(), "");
        }
    }
}

TEST(ToolCommandLineTest, EveryToolListsTheSharedOptionsInItsHelp)
{
    for (const char* name : kTools) {
        SCOPED_TRACE(name);
        ToolProcess tool(name, {"--help"});
        ASSERT_EQ(tool.wait(), 0) << tool.err();
        const std::string out = tool.out();
        EXPECT_EQ(out.rfind(std::string("Usage: ") + name + " [options] ", 0), 0u) << out;
        for (const char* line :
             {"  -v, --verbose       keep the library's notices", "  -h, --help          this text",
              "  -V, --version       name and version of the tool", "Exit codes: 0 "})
            EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

} // namespace
