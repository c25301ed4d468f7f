/*
 * Exercises how a controller registers, orders, runs and removes its plug-ins, using small plug-in
 * libraries that log each call made to them. TestController makes the protected methods callable,
 * and the fixture gives it a reporter and an interface object. HostTest keeps the shared call log
 * and a hook that can run test code in the middle of a plug-in call. Loading writes to that log as
 * well, so a test loads first, clears the log and then acts and compares. Cases that leave a
 * wrapper loaded for good run in a child process.
 */
#include "Controller.hh"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "Framework/HostTestSupport.hh"
#include "Iface.hh"
#include "Plugin.hh"
#include "support/ChildProcess.hh"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

using namespace HostTest::Levels;

/// A host's controller that opens the protected operations to the tests.
class TestController : public Framework::Controller
{
public:
    explicit TestController(Util::ErrorBase* reporter) : Framework::Controller("TestController", reporter) {}

    /// Like a host: removes every plug-in before the controller goes.
    ~TestController() override
    {
        // The hook goes first, because hooks set by the tests refer to local variables that no
        // longer exist when the fixture is torn down, and unloading below would call it.
        HostTest::setHook(HostTest::Hook());
        deleteWrappers();
        // deleteWrappers() spares persistent plug-ins, so these are removed one by one. Each
        // removal moves the next one to index 0, and the null result for an empty registry ends
        // the loop.
        while (Framework::Plugin* plugin = getPlugin(0))
            deletePlugin(plugin, false);
    }

    // Deliberately does nothing: the tests hand messages to the plug-ins directly through
    // forwardMessageToWrappers().
    void handleMessage(void*, size_t, int) override {}

    using Framework::Controller::deletePlugin;
    using Framework::Controller::deleteWrappers;
    using Framework::Controller::forwardMessageToWrappers;
    using Framework::Controller::getPlugin;
    using Framework::Controller::loadPlugin;
    using Framework::Controller::prioritizePlugin;
    using Framework::Controller::resetWrappers;
    using Framework::Controller::setIface;
    using Framework::Controller::updateWrappers;

    bool load(const std::string& name, const std::string& library, unsigned int prio)
    {
        // The directory stays empty, so the library argument reaches the loader exactly as given,
        // without a path put in front.
        return loadPlugin(name, library, "", prio);
    }

    // Returns a reference so that a test can set the counter itself, including values beyond 32
    // bits that no test could reach by counting.
    uint64_t& frameNo() { return mFrameNo; }
    double simTime() const { return mSimTime; }
    bool calcWrappers() const { return mCalcWrappers; }

    /// Module names in call order.
    std::vector<std::string> order() const
    {
        std::vector<std::string> names;
        // An index past the end gives null, which ends the loop. The names therefore come out in
        // registry order, which is also the order in which the plug-ins are called.
        for (int i = 0; Framework::Plugin* plugin = getPlugin(i); ++i)
            names.push_back(plugin->getName());
        return names;
    }
};

class ControllerTest : public HostTest::HostFixture
{
protected:
    void SetUp() override
    {
        HostTest::HostFixture::SetUp();
        // The interface is set once for each test. updateWrappers() passes this same pointer on to
        // the plug-ins.
        mController.setIface(&mIface);
    }

    /// Registers A, B, C under the priorities 5, 1, 5.
    void loadFiveOneFive()
    {
        // A and C share priority 5 and B has 1, so the registry order becomes B, A, C: the lower
        // number comes first and equal numbers keep the order of registration. A failing ASSERT in
        // this helper ends only the helper and not the test that called it.
        ASSERT_TRUE(mController.load("A", HOST_PLUGIN_OK, 5));
        ASSERT_TRUE(mController.load("B", HOST_PLUGIN_OK, 1));
        ASSERT_TRUE(mController.load("C", HOST_PLUGIN_SECOND, 5));
        // Loading has already logged calls such as ctor, init and setName. Clearing log and
        // reports here lets the tests compare against exactly what they trigger themselves.
        HostTest::clear();
        mReporter.reports.clear();
    }

    // As a member of the derived fixture this is destroyed before the members of HostFixture, so
    // the reporter and the interface still exist while the plug-ins are unloaded.
    TestController mController{&mReporter};
};

TEST_F(ControllerTest, ANewControllerStartsEmptyAtFrameZeroWithPluginsToRunAndNoTiming)
{
    // A separate controller is needed because SetUp() has already given mController an interface,
    // and the check for a null one would fail.
    TestController fresh(&mReporter);
    EXPECT_EQ(fresh.frameNo(), 0u);
    EXPECT_EQ(fresh.simTime(), 0.0);
    EXPECT_EQ(fresh.getIface(), nullptr);
    EXPECT_TRUE(fresh.calcWrappers());
    EXPECT_FALSE(fresh.performanceDebugActive());
    EXPECT_EQ(fresh.getPlugin(0), nullptr);
}

TEST_F(ControllerTest, PluginsRunInPriorityOrderAndAllGetTheirDataBeforeAnyUpdates)
{
    loadFiveOneFive();
    mController.frameNo() = 3;

    mController.updateWrappers(true);

    // Two full passes over the registry: all plug-ins get their data first, and only then does the
    // first update run. In a single combined pass B would update while A and C still held the data
    // of the frame before.
    EXPECT_THAT(HostTest::journal(),
                ElementsAre("setData:B", "setData:A", "setData:C", "update:B", "update:A", "update:C"));
    for (const HostTest::Call& call : HostTest::calls()) {
        SCOPED_TRACE(call.op + ":" + call.name);
        EXPECT_EQ(call.frameNo, 3u);
        EXPECT_EQ(call.data, &mIface);
        // The force flag belongs to setData alone; update() has no such argument, so only the
        // first pass can be checked for it.
        if (call.op == "setData") {
            EXPECT_TRUE(call.force);
        }
    }
    EXPECT_EQ(mController.getIface(), &mIface);
    EXPECT_THAT(mReporter.texts(kNotice), IsEmpty());
}

TEST_F(ControllerTest, TheFrameCounterReachesThePluginsModulo2To32)
{
    ASSERT_TRUE(mController.load("A", HOST_PLUGIN_OK, 1));
    // The controller counts in 64 bits but plug-ins see only the lower 32: 4294967295 passes
    // unchanged, 4294967296 becomes 0, and 4294967296 + 7 becomes 7. On 64-bit Linux an unsigned
    // long could hold the full value, so the cut does not come from the parameter type.
    const struct
    {
        uint64_t counter;
        unsigned long seen;
    } cases[] = {{4294967295ull, 4294967295ul},
                 {4294967296ull, 0ul},
                 {4294967296ull + 7, 7ul},
                 {0xffffffff00000002ull, 2ul}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        HostTest::clear();
        mController.frameNo() = c.counter;
        mController.updateWrappers(false);
        // One plug-in gives one setData and one update call, in that order. Both must see the same
        // shortened number, so entries 0 and 1 are both compared.
        ASSERT_EQ(HostTest::calls().size(), 2u);
        EXPECT_EQ(HostTest::calls()[0].frameNo, c.seen);
        EXPECT_FALSE(HostTest::calls()[0].force);
        EXPECT_EQ(HostTest::calls()[1].frameNo, c.seen);
    }
}

TEST_F(ControllerTest, ResetZeroesTheFrameCounterKeepsTheTimeAndResetsPluginsInOrder)
{
    loadFiveOneFive();
    // Any value other than zero will do. A fresh counter is 0 already and would hide a reset that
    // does not touch it.
    mController.frameNo() = 41;

    EXPECT_TRUE(mController.reset(4.5));

    EXPECT_EQ(mController.frameNo(), 0u);
    EXPECT_EQ(mController.simTime(), 4.5);
    EXPECT_THAT(HostTest::journal(), ElementsAre("reset:B", "reset:A", "reset:C"));
    for (const HostTest::Call& call : HostTest::calls())
        EXPECT_EQ(call.simTime, 4.5);

    HostTest::clear();
    // Called directly, this resets only the plug-ins. They receive -1.0, while the controller's
    // own time stays at the 4.5 given to reset() above.
    mController.resetWrappers(-1.0);
    EXPECT_THAT(HostTest::journal(), ElementsAre("reset:B", "reset:A", "reset:C"));
    EXPECT_EQ(HostTest::calls()[0].simTime, -1.0);
    EXPECT_EQ(mController.simTime(), 4.5);
}

TEST_F(ControllerTest, ForwardedMessagesReachEveryPluginInPriorityOrder)
{
    loadFiveOneFive();
    // Five letters and the terminating zero fill the array, so sizeof(bytes) is 6 and the plug-ins
    // are told a size that includes the zero.
    char bytes[6] = "hello";

    mController.forwardMessageToWrappers(bytes, sizeof(bytes), 8);

    EXPECT_THAT(HostTest::journal(), ElementsAre("handleMessage:B", "handleMessage:A", "handleMessage:C"));
    for (const HostTest::Call& call : HostTest::calls()) {
        // The address itself is compared: all plug-ins receive the caller's own buffer and not a
        // copy. A change made by one plug-in would be seen by those called after it.
        EXPECT_EQ(call.data, bytes);
        EXPECT_EQ(call.size, sizeof(bytes));
        EXPECT_EQ(call.protocol, 8);
    }
}

TEST_F(ControllerTest, AnUnhandledScpMessageIsOnlyReportedAtDebugLevel)
{
    loadFiveOneFive();
    char bytes[4] = {};

    // TestController does not override this method, so the base version runs. It reports at debug
    // level and does not pass the message on to any plug-in.
    mController.handleSCPMessage(bytes, sizeof(bytes));

    EXPECT_THAT(mReporter.texts(kDbg),
                ElementsAre("Framework::Controller: got SCP message which is unhandled!"));
    EXPECT_THAT(HostTest::calls(), IsEmpty());
}

TEST_F(ControllerTest, ReRegisteringANameUnloadsTheOldLibraryBeforeLoadingTheNewOne)
{
    ASSERT_TRUE(mController.load("A", HOST_PLUGIN_OK, 1));
    ASSERT_TRUE(mController.load("B", HOST_PLUGIN_SECOND, 2));
    HostTest::clear();

    // The name exists already, so the old module has to be unloaded and destroyed before the new
    // one is constructed. Names cannot tell the two apart in the log, as both are "A", which is
    // why the library journal is compared.
    EXPECT_TRUE(mController.load("A", HOST_PLUGIN_SECOND, 3));

    EXPECT_THAT(HostTest::libraryJournal(),
                ElementsAre("ok:unload", "ok:dtor", "second:ctor", "second:init", "second:setName"));
    EXPECT_FALSE(HostTest::isLoaded(HOST_PLUGIN_OK));
    // The new entry is placed by its new priority 3 behind B with 2. It does not inherit the first
    // place of the plug-in it replaced.
    EXPECT_THAT(mController.order(), ElementsAre("B", "A"));
    EXPECT_EQ(mController.getPlugin("A")->getRevisionInfo(), "4.7.0");
}

TEST_F(ControllerTest, APluginThatAsksForThePluginsWhileItUnloadsFindsItselfAlreadyGone)
{
    // Three ways by which a loaded plug-in can go. In each of them the entry must leave the
    // registry before the module's code runs, or a plug-in looking itself up while unloading would
    // get a pointer to something half destroyed.
    const struct
    {
        const char* label;
        std::function<void(TestController&)> remove;
        const char* othersSeen; ///< the registry as the unloading module sees it
    } paths[] = {
        {"re-registering its name", [](TestController& c) { c.load("A", HOST_PLUGIN_SECOND, 5); }, "B C"},
        {"deleting it", [](TestController& c) { c.deletePlugin(c.getPlugin("A"), false); }, "B C"},
        {"deleting all", [](TestController& c) { c.deleteWrappers(); }, "C"},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.label);
        loadFiveOneFive(); // B(1) A(5) C(5)
        std::vector<std::string> seen;
        HostTest::setHook([&](const HostTest::Call& call) {
            // The hook fires for every plug-in call. The library test matters when the name is
            // registered again, because the replacement comes from the other library and also
            // bears the name A.
            if (call.library != "ok" || call.name != "A" || (call.op != "unload" && call.op != "dtor"))
                return;
            std::string others;
            for (const std::string& name : mController.order())
                others += (others.empty() ? "" : " ") + name;
            seen.push_back(call.op + ": " + (mController.getPlugin("A") ? "found" : "gone") + ", " + others);
        });

        path.remove(mController);
        // The hook refers to seen, which ends with this pass of the loop, and deleteWrappers()
        // below would call it once more.
        HostTest::setHook(HostTest::Hook());

        // With "deleting all" only C is left at this moment. The removal runs in registry order,
        // so B with priority 1 has gone before A unloads; the two other paths leave B in place.
        const std::string others = path.othersSeen;
        EXPECT_THAT(seen, ElementsAre("unload: gone, " + others, "dtor: gone, " + others));
        EXPECT_THAT(mReporter.texts(kWarn), IsEmpty());
        mController.deleteWrappers();
    }
}

TEST_F(ControllerTest, ReRegisteringANameWithAFailingPluginLeavesNoPluginOfThatName)
{
    // The cases fail at successive stages of loading: opening the library, creating the module,
    // init and setName.
    const struct
    {
        const char* label;
        const char* library;
    } cases[] = {{"missing library", HOST_PLUGIN_MISSING},
                 {"factory makes no module", HOST_PLUGIN_NO_MODULE},
                 {"init fails", HOST_PLUGIN_INIT_FAILS},
                 {"setName fails", HOST_PLUGIN_SETNAME_FAILS}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(mController.load("A", HOST_PLUGIN_OK, 1));
        ASSERT_TRUE(mController.load("B", HOST_PLUGIN_SECOND, 2));
        HostTest::clear();

        // The old A is removed before the new library is tried and is not brought back when that
        // fails. After a false result the caller has no plug-in of this name, neither old nor new.
        EXPECT_FALSE(mController.load("A", c.library, 1));

        EXPECT_EQ(mController.getPlugin("A"), nullptr);
        EXPECT_THAT(mController.order(), ElementsAre("B"));
        // At least two, and not exactly two: depending on how far the new plug-in got, it may add
        // entries of its own. Only the unload and destruction of the old one are common to all
        // cases, and they come first.
        ASSERT_GE(HostTest::calls().size(), 2u);
        EXPECT_EQ(HostTest::libraryJournal()[0], "ok:unload");
        EXPECT_EQ(HostTest::libraryJournal()[1], "ok:dtor");
        mController.deleteWrappers();
    }
}

TEST_F(ControllerTest, TheLibraryPathIsTheDirectoryAndNameOrTheBareNameForTheLoader)
{
    // A library that is loaded already is found by its bare name (its soname).
    void* held = dlopen(HOST_PLUGIN_OK, RTLD_LAZY);
    // This handle has to stay open during the whole loop, because the bare-name case works only
    // while the library is loaded. It is closed at the very end.
    ASSERT_NE(held, nullptr);

    // A directory and a name are joined with a slash, while an empty directory leaves the bare
    // name with no slash in front. The location in the error text shows which of the two was
    // tried.
    const struct
    {
        const char* objName;
        const char* objDir;
        bool loads;
        std::string location;
    } cases[] = {{HOST_PLUGIN_OK_NAME, HOST_PLUGIN_DIR, true, ""},
                 {"libhost_plugin_ok.so", "", true, ""},
                 {"libhost_plugin_not_built.so", "", false, "libhost_plugin_not_built.so"},
                 {HOST_PLUGIN_OK_NAME, "/nonexistent-host-test-dir", false,
                  std::string("/nonexistent-host-test-dir/") + HOST_PLUGIN_OK_NAME}};

    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.objDir) + " | " + c.objName);
        // Each failing case expects exactly one fatal message, so those of the case before must
        // not be counted again.
        mReporter.reports.clear();
        EXPECT_EQ(mController.loadPlugin("A", c.objName, c.objDir, 1), c.loads);
        EXPECT_EQ(mController.getPlugin("A") != nullptr, c.loads);
        if (!c.loads) {
            ASSERT_THAT(mReporter.texts(kFatal), ::testing::SizeIs(1));
            EXPECT_THAT(
                mReporter.texts(kFatal)[0],
                StartsWith("Wrapper::loadPlugin: could not open <A> at location <" + c.location + ">"));
        }
        mController.deleteWrappers();
    }
    dlclose(held);
}

TEST_F(ControllerTest, PrioritizingMovesAPluginBehindTheEntriesOfItsNewPriority)
{
    loadFiveOneFive(); // B(1) A(5) C(5)

    // B moves from 1 to 5 and lands behind A and C, which already have that priority. Moving thus
    // follows the same rule as a new registration: last among equals.
    EXPECT_TRUE(mController.prioritizePlugin("B", 5));
    EXPECT_THAT(mController.order(), ElementsAre("A", "C", "B"));

    EXPECT_TRUE(mController.prioritizePlugin("C", 0));
    EXPECT_THAT(mController.order(), ElementsAre("C", "A", "B"));

    // An unknown name gives false and leaves the order alone. The lower-case "a" shows that the
    // comparison respects case.
    EXPECT_FALSE(mController.prioritizePlugin("X", 0));
    EXPECT_FALSE(mController.prioritizePlugin("a", 0));
    EXPECT_THAT(mController.order(), ElementsAre("C", "A", "B"));

    // Moving keeps the module: nothing is unloaded.
    EXPECT_THAT(HostTest::calls(), IsEmpty());
    // The moved order must also be the one in which the plug-ins run, not just the one that
    // getPlugin() shows.
    mController.updateWrappers(false);
    EXPECT_THAT(HostTest::journal({"update"}), ElementsAre("update:C", "update:A", "update:B"));
}

TEST_F(ControllerTest, DeletingTheWrappersKeepsExactlyThePersistentPluginsInTheirOrder)
{
    // Persistent and ordinary plug-ins alternate, so that a removal that skips the entry after a
    // deleted one, or reorders the rest, would show.
    ASSERT_TRUE(mController.load("A", HOST_PLUGIN_OK, 1));
    ASSERT_TRUE(mController.load("P1", HOST_PLUGIN_PERSISTENT, 2));
    ASSERT_TRUE(mController.load("B", HOST_PLUGIN_SECOND, 3));
    ASSERT_TRUE(mController.load("P2", HOST_PLUGIN_PERSISTENT, 4));
    ASSERT_TRUE(mController.load("C", HOST_PLUGIN_OK, 5));
    HostTest::clear();

    mController.deleteWrappers();

    EXPECT_THAT(mController.order(), ElementsAre("P1", "P2"));
    EXPECT_THAT(HostTest::journal(),
                ElementsAre("unload:A", "dtor:A", "unload:B", "dtor:B", "unload:C", "dtor:C"));
    // A and C both came from this library. It leaves the process only when both have given up
    // their handles, so this also proves that neither handle was kept.
    EXPECT_FALSE(HostTest::isLoaded(HOST_PLUGIN_OK));
    EXPECT_FALSE(HostTest::isLoaded(HOST_PLUGIN_SECOND));
    EXPECT_TRUE(HostTest::isLoaded(HOST_PLUGIN_PERSISTENT));

    HostTest::clear();
    mController.updateWrappers(false);
    EXPECT_THAT(HostTest::journal(), ElementsAre("setData:P1", "setData:P2", "update:P1", "update:P2"));

    HostTest::clear();
    // A second call finds only persistent plug-ins and must change nothing, neither their order
    // nor their state.
    mController.deleteWrappers();
    EXPECT_THAT(mController.order(), ElementsAre("P1", "P2"));
    EXPECT_THAT(HostTest::calls(), IsEmpty());
}

TEST_F(ControllerTest, DeletingAPluginUnloadsItAndAnUnknownOneChangesNothing)
{
    loadFiveOneFive();

    mController.deletePlugin(mController.getPlugin("A"), false);
    EXPECT_THAT(mController.order(), ElementsAre("B", "C"));
    EXPECT_THAT(HostTest::journal(), ElementsAre("unload:A", "dtor:A"));

    // A genuine plug-in object that was never registered. It lives on the stack, so a controller
    // that deleted whatever pointer it was given would crash here instead of ignoring it.
    class Stranger : public Framework::Plugin
    {
    public:
        bool init() override { return true; }
        int setData(const unsigned long&, Framework::Iface*, bool) override { return 0; }
        int update(const unsigned long&, Framework::Iface*) override { return 0; }
    } stranger;
    HostTest::clear();
    // Unknown pointers are passed with both values of the flag, as unloading and deactivating take
    // different paths, and null is tried last.
    mController.deletePlugin(&stranger, false);
    mController.deletePlugin(&stranger, true);
    mController.deletePlugin(nullptr, false);
    EXPECT_THAT(mController.order(), ElementsAre("B", "C"));
    EXPECT_THAT(HostTest::calls(), IsEmpty());
}

TEST_F(ControllerTest, DeactivatingAPluginRemovesItFromTheRegistryButLeavesItLoaded)
{
    // The deactivated wrapper stays with the caller for good, so this runs in a child.
    SorvekTest::ChildResult child = SorvekTest::runInChild([this]() {
        loadFiveOneFive();
        Framework::Plugin* plugin = mController.getPlugin("A");
        // With true the entry leaves the registry but the module is neither unloaded nor
        // destroyed. From here on the caller's pointer is the only way to reach it.
        mController.deletePlugin(plugin, true);
        // Inside the child a failed EXPECT would stay unseen by the parent, so each check returns
        // a number of its own, and the parent compares that status with 0.
        if (mController.order() != std::vector<std::string>{"B", "C"})
            return 1;
        if (!HostTest::calls().empty())
            return 2;
        if (!HostTest::isLoaded(HOST_PLUGIN_OK))
            return 3;
        mController.updateWrappers(false);
        if (HostTest::journal({"update"}) != std::vector<std::string>{"update:B", "update:C"})
            return 4;
        // The module itself is still alive and callable.
        HostTest::clear();
        plugin->reset(7.0);
        if (HostTest::journal() != std::vector<std::string>{"reset:A"})
            return 5;
        return 0;
    });
    EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(ControllerTest, DestroyingTheControllerLeavesItsWrappersLoaded)
{
    // The wrapper outlives the controller for good, so this runs in a child.
    SorvekTest::ChildResult child = SorvekTest::runInChild([this]() {
        // TestController removes its plug-ins in its destructor and would hide what is tested
        // here. This class adds no destructor, so only the behaviour of the base class is seen.
        class BareController : public Framework::Controller
        {
        public:
            using Framework::Controller::Controller;
            using Framework::Controller::loadPlugin;
            void handleMessage(void*, size_t, int) override {}
        };
        auto* controller = new BareController("Bare", &mReporter);
        if (!controller->loadPlugin("A", HOST_PLUGIN_OK, "", 1))
            return 1;
        HostTest::clear();
        delete controller;
        // An empty log after the delete means that neither unload nor dtor was called. The base
        // destructor leaves the plug-ins alone, so a host has to remove them itself first, as
        // TestController does.
        if (!HostTest::calls().empty())
            return 2;
        if (!HostTest::isLoaded(HOST_PLUGIN_OK))
            return 3;
        return 0;
    });
    EXPECT_EQ(child.status, 0) << child.err;
}

TEST_F(ControllerTest, GetPluginFindsByExactNameAndByIndexWithinTheRegistryOnly)
{
    // On an empty registry, index 0 is already past the end. Lookups by index and by name both
    // answer null and do not fail.
    EXPECT_EQ(mController.getPlugin(0), nullptr);
    EXPECT_EQ(mController.getPlugin(-1), nullptr);
    EXPECT_EQ(mController.getPlugin("A"), nullptr);

    loadFiveOneFive(); // B(1) A(5) C(5)
    // The valid range is 0 to 2 here. The index is signed, so -1 has to be caught as well as 3,
    // the first one past the end.
    const struct
    {
        int index;
        const char* name; ///< null: no plug-in
    } byIndex[] = {{0, "B"}, {1, "A"}, {2, "C"}, {3, nullptr}, {-1, nullptr}, {1000, nullptr}};
    for (const auto& c : byIndex) {
        SCOPED_TRACE(c.index);
        Framework::Plugin* plugin = mController.getPlugin(c.index);
        if (c.name) {
            ASSERT_NE(plugin, nullptr);
            EXPECT_EQ(plugin->getName(), c.name);
        } else {
            EXPECT_EQ(plugin, nullptr);
        }
    }

    EXPECT_EQ(mController.getPlugin("C"), mController.getPlugin(2));
    EXPECT_EQ(mController.getPlugin(std::string("A")), mController.getPlugin(1));
    EXPECT_EQ(mController.getPlugin("a"), nullptr);
    EXPECT_EQ(mController.getPlugin("A "), nullptr);
    // The explicit length makes a string of two characters, A and a zero byte. A comparison that
    // stopped at the zero, as C strings do, would wrongly find A.
    EXPECT_EQ(mController.getPlugin(std::string("A\0", 2)), nullptr);
    EXPECT_EQ(mController.getPlugin(""), nullptr);
}

TEST_F(ControllerTest, PerformanceDebuggingReportsTheUpdateTimeOfEachPlugin)
{
    loadFiveOneFive();
    mController.setPerformanceDebug(true);
    EXPECT_TRUE(mController.performanceDebugActive());
    // A's update takes at least 20 ms; each line follows the update it times.
    std::vector<std::string> noticesBefore;
    HostTest::setHook([&](const HostTest::Call& call) {
        // Writes down how many timing lines existed when each call began. "update:A:1" thus means
        // that B's line was out before A started, so each line is reported right after its update
        // and not collected until the end.
        noticesBefore.push_back(call.op + ":" + call.name + ":" +
                                std::to_string(mReporter.texts(kNotice).size()));
        // The hook runs inside the plug-in's update, so this pause falls within the measured time
        // and gives A a known minimum.
        if (call.op == "update" && call.name == "A")
            usleep(20000);
    });

    mController.updateWrappers(false);
    HostTest::setHook(HostTest::Hook());

    EXPECT_THAT(noticesBefore, ElementsAre("setData:B:0", "setData:A:0", "setData:C:0", "update:B:0",
                                           "update:A:1", "update:C:2"));
    std::vector<std::string> lines = mReporter.texts(kNotice);
    ASSERT_EQ(lines.size(), 3u);
    const char* order[] = {"B", "A", "C"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_THAT(lines[i],
                    MatchesRegex(std::string("Controller::updateWrapper: time for executing plugin <") +
                                 order[i] + ">: [0-9]+\\.[0-9][0-9][0-9]ms"));
    }
    // The duration is in milliseconds (only a lower bound: a slow machine takes longer).
    double msA = 0.0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "Controller::updateWrapper: time for executing plugin <A>: %lfms",
                          &msA),
              1);
    // Slightly below 20, to leave room for rounding and clock resolution. A value in seconds would
    // read 0.020 and fail clearly.
    EXPECT_GE(msA, 19.9);

    mController.setPerformanceDebug(false);
    mReporter.reports.clear();
    // Switching the option off must silence the lines again. The reports were cleared just before,
    // so a single line would be noticed.
    mController.updateWrappers(false);
    EXPECT_THAT(mReporter.texts(kNotice), IsEmpty());
}

// One way in which the controller steps through its plug-ins. updateWrappers() appears twice,
// since its data pass and its update pass are separate walks and each must refuse changes.
struct WalkCase
{
    const char* label;
    const char* op; ///< the plug-in call during which the request is made
    std::function<void(TestController&)> walk;
};

// One attempt to change the registry from within a plug-in call, with the warning it must cause.
// Requests without a return value leave result untouched, and hasResult tells the test not to
// judge it.
struct RegistryRequest
{
    const char* label;
    std::function<void(TestController&, bool& result)> make;
    bool hasResult;
    std::string warning;
    bool repeatAfterWalk = true; ///< false where honouring it would strand a wrapper
};

TEST_F(ControllerTest, APluginCannotChangeTheRegistryWhileTheControllerCallsThePlugins)
{
    // Static, so that the message-forwarding lambda can use the array without capturing it.
    static char bytes[3] = "ab";
    const WalkCase walks[] = {
        {"data pass", "setData", [](TestController& c) { c.updateWrappers(false); }},
        {"update pass", "update", [](TestController& c) { c.updateWrappers(false); }},
        {"reset", "reset", [](TestController& c) { c.reset(1.0); }},
        {"message forwarding", "handleMessage",
         [](TestController& c) { c.forwardMessageToWrappers(bytes, sizeof(bytes), 1); }},
    };
    const RegistryRequest requests[] = {
        {"register another", [](TestController& c, bool& r) { r = c.load("D", HOST_PLUGIN_SECOND, 9); }, true,
         "Controller::addWrapper: plug-ins are being called, refusing to register <D>"},
        {"re-register itself", [](TestController& c, bool& r) { r = c.load("A", HOST_PLUGIN_SECOND, 1); },
         true, "Controller::addWrapper: plug-ins are being called, refusing to register <A>"},
        {"move itself", [](TestController& c, bool& r) { r = c.prioritizePlugin("A", 0); }, true,
         "Controller::prioritizePlugin: plug-ins are being called, refusing to move <A>"},
        {"delete itself", [](TestController& c, bool&) { c.deletePlugin(c.getPlugin("A"), false); }, false,
         "Controller::deletePlugin: plug-ins are being called, refusing to remove a plug-in"},
        {"deactivate itself", [](TestController& c, bool&) { c.deletePlugin(c.getPlugin("A"), true); }, false,
         "Controller::deletePlugin: plug-ins are being called, refusing to remove a plug-in", false},
        {"delete the next one", [](TestController& c, bool&) { c.deletePlugin(c.getPlugin("C"), false); },
         false, "Controller::deletePlugin: plug-ins are being called, refusing to remove a plug-in"},
        {"delete all", [](TestController& c, bool&) { c.deleteWrappers(); }, false,
         "Controller::deleteWrappers: plug-ins are being called, refusing to delete the plug-ins"},
    };

    for (const WalkCase& walk : walks) {
        for (const RegistryRequest& request : requests) {
            SCOPED_TRACE(std::string(walk.label) + " / " + request.label);
            // Each of the 4 x 7 pairs starts with a fresh registry, because the request repeated
            // at the end of a pass really changes it.
            loadFiveOneFive(); // B(1) A(5) C(5)
            bool fired = false;
            bool result = false;
            HostTest::setHook([&](const HostTest::Call& call) {
                // The request is made while A is being called, in the middle of the walk: B has
                // been served and C is still to come. The flag limits it to one attempt, so
                // exactly one warning is expected.
                if (!fired && call.op == walk.op && call.name == "A") {
                    fired = true;
                    request.make(mController, result);
                }
            });

            walk.walk(mController);
            HostTest::setHook(HostTest::Hook());

            EXPECT_TRUE(fired);
            if (request.hasResult) {
                EXPECT_FALSE(result);
            }
            EXPECT_THAT(mReporter.texts(kWarn), ElementsAre(request.warning));
            EXPECT_THAT(mController.order(), ElementsAre("B", "A", "C"));
            // The refused request must not disturb the walk either. C is still reached after A,
            // even where the request was to delete C or all plug-ins.
            EXPECT_THAT(HostTest::journal({walk.op}),
                        ElementsAre(std::string(walk.op) + ":B", std::string(walk.op) + ":A",
                                    std::string(walk.op) + ":C"));
            // The refusal has to come before any work on the libraries. For "re-register itself"
            // this means that the old A is not unloaded first, as it would be outside a walk.
            EXPECT_THAT(HostTest::journal({"unload", "dtor", "ctor"}), IsEmpty());

            // Once the walk is over the same request is honoured.
            if (request.repeatAfterWalk) {
                // Without this the warning from the walk would still be listed, and the check for
                // no warnings would fail.
                mReporter.reports.clear();
                result = false;
                request.make(mController, result);
                EXPECT_THAT(mReporter.texts(kWarn), IsEmpty());
                if (request.hasResult) {
                    EXPECT_TRUE(result);
                } else {
                    // Deletions return nothing, so success shows only in the registry: deleting A,
                    // for example, turns B, A, C into B, C.
                    EXPECT_NE(mController.order(), (std::vector<std::string>{"B", "A", "C"}));
                }
            }
            // Empties the registry for the next pair, whatever the honoured request has left in
            // it.
            mController.deleteWrappers();
        }
    }
}

} // namespace
