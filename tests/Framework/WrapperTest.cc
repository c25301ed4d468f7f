/*
 * Checks how a Framework::Wrapper loads a plug-in library, passes calls on to its module and takes
 * both down again. The recording plug-ins write the calls they receive to a process-wide journal,
 * while the wrapper's own messages go to mReporter, so a test can compare the two. Where the order
 * between them matters, a hook that runs after a journal entry notes how many reports existed at
 * that moment. Tests of a later phase clear the journal after loading, so that it holds just that
 * phase. HostTest::clear() also removes the hook, so a hook has to be set after the clear, not
 * before.
 */
#include "Wrapper.hh"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>
#include <vector>

#include "Framework/HostTestSupport.hh"
#include "Iface.hh"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using namespace HostTest::Levels;

// mReporter and mIface, used throughout the tests, are inherited from HostFixture.
class WrapperTest : public HostTest::HostFixture
{
};

TEST_F(WrapperTest, LoadingCreatesInitialisesAndNamesTheModuleAndReportsIt)
{
    // The module is reported as created before it is initialised.
    std::vector<std::string> reportsBefore;
    // The hook is process-wide and holds a reference to the local vector, so it is taken out again
    // as soon as loading is done. Left in place, it would also note the destructor call at the end
    // of the test.
    HostTest::setHook([&](const HostTest::Call& call) {
        reportsBefore.push_back(call.op + ":" + std::to_string(mReporter.reports.size()));
    });

    Framework::Wrapper wrapper(&mReporter, HOST_PLUGIN_OK, "Alpha");
    HostTest::setHook(HostTest::Hook());

    ASSERT_TRUE(wrapper.isOperable());
    // The number is the count of reports present when the call was recorded: none while the
    // constructor runs, one (the creation notice) at init, and still one at setName because a
    // successful init is not reported.
    EXPECT_THAT(reportsBefore, ElementsAre("ctor:0", "init:1", "setName:1"));
    ASSERT_NE(wrapper.getPlugin(), nullptr);
    EXPECT_EQ(wrapper.getName(), "Alpha");
    EXPECT_EQ(wrapper.getPlugin()->getName(), "Alpha");
    // The constructor and init run before the module has a name, hence nothing after their colons.
    EXPECT_THAT(HostTest::journal(), ElementsAre("ctor:", "init:", "setName:Alpha"));
    EXPECT_THAT(mReporter.texts(kNotice),
                ElementsAre("Wrapper::loadPlugin: created module <Alpha>, ptr = " +
                            HostTest::hex32(wrapper.getPlugin()) + ", revision = <1.2.3-test>"));
    EXPECT_TRUE(mReporter.texts(kWarn).empty());
    EXPECT_TRUE(mReporter.texts(kFatal).empty());
}

// One faulty load and what it must leave behind. The calls are library:operation pairs in order,
// and the list ends at the step that failed.
struct FailedLoad
{
    const char* label;
    const char* file;
    // Separates a load that produced no object from one whose object exists but refused init or
    // its name; the second kind still owes an unload and a destructor call.
    bool hasModule;
    std::vector<std::string> calls;
    int level;           ///< level of the report that tells of the failure
    std::string message; ///< its beginning
    size_t fatals;       ///< FATAL reports expected; a failing init or setName is not reported
};

TEST_F(WrapperTest, APluginThatCannotBeLoadedInitialisedOrNamedIsNotOperable)
{
    // The path appears twice in the expected report because the loader's own error text starts
    // with it. What follows in that text is not compared.
    const std::string missing = HOST_PLUGIN_MISSING;
    const FailedLoad cases[] = {
        {"missing library",
         HOST_PLUGIN_MISSING,
         false,
         {},
         kFatal,
         "Wrapper::loadPlugin: could not open <Alpha> at location <" + missing + ">, errMsg = " + missing,
         1},
        {"empty file name",
         "",
         false,
         {},
         kFatal,
         "Wrapper::loadPlugin: could not open <Alpha> at location <>, errMsg = ",
         1},
        {"factory makes no module",
         HOST_PLUGIN_NO_MODULE,
         false,
         {"no_module:factory"},
         kNotice,
         "Wrapper::loadPlugin: created module <Alpha>, ptr = 0x0, revision = <n/a>",
         0},
        {"init fails",
         HOST_PLUGIN_INIT_FAILS,
         true,
         {"init_fails:ctor", "init_fails:init"},
         kNotice,
         "Wrapper::loadPlugin: created module <Alpha>, ptr = 0x",
         0},
        {"setName fails",
         HOST_PLUGIN_SETNAME_FAILS,
         true,
         {"setname_fails:ctor", "setname_fails:init", "setname_fails:setName"},
         kNotice,
         "Wrapper::loadPlugin: created module <Alpha>, ptr = 0x",
         0},
    };

    for (const FailedLoad& c : cases) {
        SCOPED_TRACE(c.label);
        // The previous row's wrapper recorded its unload and destruction after its checks, so the
        // journal and the reports are emptied before the next row is counted.
        HostTest::clear();
        mReporter.reports.clear();
        {
            Framework::Wrapper wrapper(&mReporter, c.file, "Alpha");
            EXPECT_FALSE(wrapper.isOperable());
            EXPECT_EQ(wrapper.getPlugin() != nullptr, c.hasModule);
            EXPECT_FALSE(wrapper.pluginIsPersistent());
            EXPECT_THAT(HostTest::libraryJournal(), ::testing::ElementsAreArray(c.calls));
            // Guards the front() below, which must not be called on an empty vector.
            ASSERT_FALSE(mReporter.texts(c.level).empty());
            EXPECT_THAT(mReporter.texts(c.level).front(), StartsWith(c.message));
            EXPECT_EQ(mReporter.texts(kFatal).size(), c.fatals);
            EXPECT_THAT(mReporter.texts(kWarn), ::testing::IsEmpty());
            // A row that expects a FATAL report must show no creation notice. In the other rows
            // that notice is the only one, so a failing init or setName adds none.
            EXPECT_EQ(mReporter.texts(kNotice).size(), c.level == kNotice ? 1u : 0u);
        }
        // A module that exists is still unloaded and destroyed with the wrapper.
        if (c.hasModule) {
            // Needed before the subtraction below: size() is unsigned, so with fewer than two
            // entries the index would wrap round to a huge value.
            ASSERT_GE(HostTest::calls().size(), 2u);
            EXPECT_EQ(HostTest::calls()[HostTest::calls().size() - 2].op, "unload");
            EXPECT_EQ(HostTest::calls().back().op, "dtor");
        }
    }
}

TEST_F(WrapperTest, FrameCallsReachTheModuleWithFrameNumberInterfaceAndFlag)
{
    Framework::Wrapper wrapper(&mReporter, HOST_PLUGIN_OK, "Alpha");
    ASSERT_TRUE(wrapper.isOperable());
    HostTest::clear();

    // Uses the largest 32-bit frame number to show that it arrives uncut. The plug-in answers
    // frame % 1000 + 1000, here 295 + 1000 = 1295, so the result also proves that the module's
    // return value is handed back.
    EXPECT_EQ(wrapper.setData(4294967295u, &mIface, true), 1000 + 4294967295ul % 1000);
    EXPECT_EQ(wrapper.update(17u, &mIface), 2017);
    EXPECT_TRUE(wrapper.reset(2.5));

    const std::vector<HostTest::Call>& calls = HostTest::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, "setData");
    EXPECT_EQ(calls[0].frameNo, 4294967295ul);
    EXPECT_EQ(calls[0].data, &mIface);
    EXPECT_TRUE(calls[0].force);
    EXPECT_EQ(calls[1].op, "update");
    EXPECT_EQ(calls[1].frameNo, 17ul);
    EXPECT_EQ(calls[1].data, &mIface);
    EXPECT_EQ(calls[2].op, "reset");
    // An exact comparison is fine here, as 2.5 has an exact binary representation.
    EXPECT_EQ(calls[2].simTime, 2.5);
}

TEST_F(WrapperTest, UnloadingCallsUnloadDeletesTheModuleAndClosesTheLibrary)
{
    Framework::Wrapper wrapper(&mReporter, HOST_PLUGIN_OK, "Alpha");
    ASSERT_TRUE(wrapper.isOperable());
    // Taken before unloading, since getPlugin() returns null afterwards and the report expected
    // below quotes the address.
    const std::string address = HostTest::hex32(wrapper.getPlugin());
    ASSERT_TRUE(HostTest::isLoaded(HOST_PLUGIN_OK));
    HostTest::clear();
    mReporter.reports.clear();
    // unload() runs before the deletion is reported, the destructor after.
    std::vector<std::string> reportsBefore;
    HostTest::setHook([&](const HostTest::Call& call) {
        reportsBefore.push_back(call.op + ":" + std::to_string(mReporter.reports.size()));
    });

    EXPECT_TRUE(wrapper.unloadPlugin());
    HostTest::setHook(HostTest::Hook());

    EXPECT_THAT(HostTest::journal(), ElementsAre("unload:Alpha", "dtor:Alpha"));
    // One report (the entry message) exists when unload() runs, two (with the deletion message)
    // when the destructor runs.
    EXPECT_THAT(reportsBefore, ElementsAre("unload:1", "dtor:2"));
    EXPECT_THAT(mReporter.texts(kDbg),
                ElementsAre("Wrapper::unloadPlugin: called",
                            "Wrapper::unloadPlugin: should delete " + address + " now"));
    EXPECT_EQ(wrapper.getPlugin(), nullptr);
    EXPECT_FALSE(HostTest::isLoaded(HOST_PLUGIN_OK));

    // Operability was decided at construction; the calls find no module any more.
    EXPECT_TRUE(wrapper.isOperable());
    // A live module would answer 1001 here and 2001 to the update below, so the zeros show that
    // none was reached.
    EXPECT_EQ(wrapper.setData(1u, &mIface, false), 0);
    EXPECT_EQ(wrapper.update(1u, &mIface), 0);
    EXPECT_FALSE(wrapper.reset(0.0));
    EXPECT_FALSE(wrapper.pluginIsPersistent());

    mReporter.reports.clear();
    // A second unload is harmless: it returns false, reports its entry and leaves the journal as
    // it was.
    EXPECT_FALSE(wrapper.unloadPlugin());
    ASSERT_EQ(mReporter.reports.size(), 1u);
    EXPECT_EQ(mReporter.reports[0].level, kDbg);
    EXPECT_EQ(mReporter.reports[0].text, "Wrapper::unloadPlugin: called");
    EXPECT_THAT(HostTest::journal(), ElementsAre("unload:Alpha", "dtor:Alpha"));
}

TEST_F(WrapperTest, AModuleWhoseUnloadFailsIsStillDeletedAndItsLibraryClosed)
{
    Framework::Wrapper wrapper(&mReporter, HOST_PLUGIN_UNLOAD_FAILS, "Alpha");
    ASSERT_TRUE(wrapper.isOperable());
    HostTest::clear();

    // The result passes on the module's refusal, while the clean-up runs to its end. False
    // therefore does not mean that the library is still loaded.
    EXPECT_FALSE(wrapper.unloadPlugin());
    EXPECT_THAT(HostTest::journal(), ElementsAre("unload:Alpha", "dtor:Alpha"));
    EXPECT_EQ(wrapper.getPlugin(), nullptr);
    EXPECT_FALSE(HostTest::isLoaded(HOST_PLUGIN_UNLOAD_FAILS));
}

TEST_F(WrapperTest, UnloadingAFailedLoadWithoutModuleClosesTheLibraryAndReturnsFalse)
{
    Framework::Wrapper wrapper(&mReporter, HOST_PLUGIN_NO_MODULE, "Alpha");
    // The factory returned null, yet the library stays open after the failed load, so there is
    // something to close although there is no module to delete.
    ASSERT_TRUE(HostTest::isLoaded(HOST_PLUGIN_NO_MODULE));
    mReporter.reports.clear();

    EXPECT_FALSE(wrapper.unloadPlugin());
    EXPECT_FALSE(HostTest::isLoaded(HOST_PLUGIN_NO_MODULE));
    EXPECT_THAT(mReporter.texts(kDbg), ElementsAre("Wrapper::unloadPlugin: called"));
}

TEST_F(WrapperTest, LoadingASecondLibraryWarnsAndUnloadsTheFirstModuleBeforeLoading)
{
    Framework::Wrapper wrapper(&mReporter, HOST_PLUGIN_OK, "Alpha");
    ASSERT_TRUE(wrapper.isOperable());
    HostTest::clear();
    mReporter.reports.clear();
    std::vector<std::string> reportsBefore;
    HostTest::setHook([&](const HostTest::Call& call) {
        // The library label is recorded here because both plug-ins report the same operations.
        reportsBefore.push_back(call.library + ":" + call.op + ":" +
                                std::to_string(mReporter.reports.size()));
    });

    EXPECT_TRUE(wrapper.loadPlugin(HOST_PLUGIN_SECOND));
    HostTest::setHook(HostTest::Hook());

    EXPECT_THAT(mReporter.texts(kWarn),
                ElementsAre("Wrapper::loadPlugin: another module exists. Closing first."));
    // Warning first, then the first module goes, then the second is made and reported.
    ASSERT_FALSE(mReporter.reports.empty());
    EXPECT_EQ(mReporter.reports[0].level, kWarn);
    // Traced: the warning is report 1 and the unload's entry message 2, so the first module's
    // unload sees 2. The deletion message makes 3 for its destructor and for the second
    // constructor, and the creation notice makes 4 for init.
    EXPECT_THAT(reportsBefore, ElementsAre("ok:unload:2", "ok:dtor:3", "second:ctor:3", "second:init:4"));
    // No setName follows: a direct loadPlugin() does not name the module, unlike construction of
    // the wrapper.
    EXPECT_THAT(HostTest::libraryJournal(),
                ElementsAre("ok:unload", "ok:dtor", "second:ctor", "second:init"));
    EXPECT_FALSE(HostTest::isLoaded(HOST_PLUGIN_OK));
    ASSERT_NE(wrapper.getPlugin(), nullptr);
    EXPECT_EQ(wrapper.getPlugin()->getRevisionInfo(), "4.7.0");
}

TEST_F(WrapperTest, DestroyingTheWrapperUnloadsAndDeletesEvenAPersistentModule)
{
    {
        Framework::Wrapper wrapper(&mReporter, HOST_PLUGIN_PERSISTENT, "Keeper");
        ASSERT_TRUE(wrapper.isOperable());
        EXPECT_TRUE(wrapper.pluginIsPersistent());
        // Cleared just before the scope ends, so what is left afterwards stems from the wrapper's
        // destruction alone.
        HostTest::clear();
        mReporter.reports.clear();
    }
    EXPECT_THAT(HostTest::journal(), ElementsAre("unload:Keeper", "dtor:Keeper"));
    std::vector<std::string> debug = mReporter.texts(kDbg);
    ASSERT_EQ(debug.size(), 3u);
    EXPECT_EQ(debug[0], "Wrapper::DTOR: called");
    EXPECT_EQ(debug[1], "Wrapper::unloadPlugin: called");
    // The address is matched by its beginning only, as the wrapper that could tell it is gone.
    EXPECT_THAT(debug[2], StartsWith("Wrapper::unloadPlugin: should delete 0x"));
    EXPECT_FALSE(HostTest::isLoaded(HOST_PLUGIN_PERSISTENT));
}

TEST_F(WrapperTest, AStaleLoaderErrorDoesNotFailTheFactoryLookup)
{
    // Leaves an error pending in the loader.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "host_test_symbol_that_does_not_exist"), nullptr);

    // A pending error stays in the loader until dlerror() reads it. A lookup that asks for errors
    // without first discarding the old one would take it for its own failure.
    Framework::Wrapper wrapper(&mReporter, HOST_PLUGIN_OK, "Alpha");
    EXPECT_TRUE(wrapper.isOperable());
    EXPECT_TRUE(mReporter.texts(kFatal).empty());
}

// The name ends in DeathTest because googletest runs such suites ahead of the others.
class WrapperDeathTest : public WrapperTest
{
};

TEST_F(WrapperDeathTest, ALibraryWithoutAUsableFactoryEndsTheProcessWithStatus255)
{
    struct Case
    {
        const char* label;
        const char* file;
    } cases[] = {{"factory missing", HOST_PLUGIN_NO_FACTORY},
                 {"factory resolves to null", HOST_PLUGIN_NULL_SYMBOL}};

    // The second library does have a makeModule symbol, but it resolves to null, so finding the
    // symbol must not be taken for having a callable factory.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The statement runs in a child process, so its exit does not end the test run. With a
        // null reporter the message goes to stderr, where the pattern is matched. If the
        // constructor returned, the exit status check would fail.
        EXPECT_EXIT(
            {
                Framework::Wrapper wrapper(nullptr, c.file, "Alpha");
                std::fprintf(stderr, "wrapper survived\n");
            },
            ::testing::ExitedWithCode(255),
            "FATAL \\(Alpha\\): \"Wrapper::loadPlugin: could not find function <makeModule> in DSO. "
            "Exiting\"");
    }
}

} // namespace
