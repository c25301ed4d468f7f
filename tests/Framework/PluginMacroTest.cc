// The plug-in author's factory macro, and the report of a library without a factory.
#include "SorvekVersion.hh"
#include "Wrapper.hh"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

#include "Framework/HostTestSupport.hh"

namespace {

class PluginMacroTest : public HostTest::HostFixture
{
};

// Loads the library twice, first by hand to look up the factory symbol, then through the wrapper,
// which has to find the same factory and make a working module from it.
TEST_F(PluginMacroTest, AMacroMadeFactoryIsExportedFromAHiddenVisibilityLibraryAndLoads)
{
    // The library is built with hidden visibility: only the macro's marker exports it.
    void* handle = dlopen(HOST_PLUGIN_MACRO, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "makeModule"), nullptr);
    dlclose(handle);

    Framework::Wrapper wrapper(&mReporter, HOST_PLUGIN_MACRO, "Macro");
    ASSERT_TRUE(wrapper.isOperable());
    ASSERT_NE(wrapper.getPlugin(), nullptr);
    EXPECT_EQ(wrapper.getPlugin()->getRevisionInfo(), SORVEK_VERSION_STRING);
    // The expected 42 is neither the argument 41 nor 0, so an echoed argument or a zero default
    // would fail here.
    EXPECT_EQ(wrapper.update(41, nullptr), 42);
}

TEST(PluginVersionTest, TheVersionHeaderSpellsOutTheProjectVersion)
{
    const std::string expected = std::to_string(SORVEK_VERSION_MAJOR) + "." +
                                 std::to_string(SORVEK_VERSION_MINOR) + "." +
                                 std::to_string(SORVEK_VERSION_PATCH);
    EXPECT_EQ(expected, SORVEK_VERSION_STRING);
    // Minor and patch take two decimal digits each: 1.2.3 gives 10203, and a minor of 100 would
    // run into the major digits.
    EXPECT_EQ(SORVEK_VERSION_NUMBER,
              SORVEK_VERSION_MAJOR * 10000 + SORVEK_VERSION_MINOR * 100 + SORVEK_VERSION_PATCH);
    EXPECT_EQ(SORVEK_VERSION_STRING, std::string(SORVEK_PROJECT_VERSION));
}

/// `text` as a POSIX extended regular expression that matches only itself.
std::string literal(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Puts a backslash before each character that has a meaning in the expression: (a.b)
        // becomes \(a\.b\), while <a> passes unchanged.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

TEST(PluginMacroDeathTest, TheReportOfAMissingFactoryNamesTheLibraryAndTheCLinkage)
{
    // The block runs in a child process that must exit with status 255; a constructor that
    // returned would fail the test. The pattern is matched against the child's stderr, so the
    // report must arrive there without a reporter.
    EXPECT_EXIT(
        { Framework::Wrapper wrapper(nullptr, HOST_PLUGIN_NO_FACTORY, "Alpha"); },
        ::testing::ExitedWithCode(255),
        literal("FATAL (Alpha): \"Wrapper::loadPlugin: library <" + std::string(HOST_PLUGIN_NO_FACTORY) +
                "> of module <Alpha> does not export <makeModule>: the factory must be exported with C "
                "linkage (extern \"C\"); SORVEK_PLUGIN(ClassName) of PluginContract.hh defines it\""));
}

} // namespace
