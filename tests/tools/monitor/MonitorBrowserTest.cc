// The monitor seen by real clients that no one here wrote: Debian's chromium driven by
// playwright-core on the monitor's page, and @foxglove/ws-protocol's client. Both come
// from npm (installed from the lockfile at build time); the tests skip when node or
// chromium are not installed.

#include "MonitorTestSupport.hh"

#include <cmath>

using namespace MonitorTest;

namespace {

// A name that a page taking texts as HTML would turn into an element running script
// (within the 31 characters of the record's name).
const std::string kXssName = "<img src=x onerror=__xss=1>";

std::vector<Obj> sceneObjects()
{
    return {
        {201, "ego", RDB_OBJECT_TYPE_PLAYER_CAR, 0.0, 0.0, 0.0f, 4.8f, 2.0f, 1.3f, 0.0f, true, 15.0, 0.0},
        {202, "truck", RDB_OBJECT_TYPE_PLAYER_TRUCK, -25.0, 12.0, 1.5707964f, 12.0f, 2.6f},
        {203, kXssName, RDB_OBJECT_TYPE_PLAYER_CAR, 22.0, -10.0, 0.7853982f, 4.5f, 1.9f, -0.8f, 0.4f},
        {204, "walker", RDB_OBJECT_TYPE_PLAYER_PEDESTRIAN, 10.0, 14.0, 2.5f, 1.5f, 1.5f},
    };
}

/// The expected box of each object: centre (reference point moved by the turned
/// offset), size and heading, as the page and the scene must show them.
json expectedBoxes(const std::vector<Obj>& objs)
{
    json list = json::array();
    for (const Obj& o : objs) {
        const double c = std::cos(o.h), s = std::sin(o.h);
        list.push_back({{"id", o.id},
                        {"name", o.name},
                        {"type", o.type},
                        {"x", o.x},
                        {"y", o.y},
                        {"cx", o.x + c * o.offX - s * o.offY},
                        {"cy", o.y + s * o.offX + c * o.offY},
                        {"dimX", o.dimX},
                        {"dimY", o.dimY},
                        {"h", o.h}});
    }
    return list;
}

/// Skips without node or chromium; fails when node is there but its packages are not.
bool nodeReady(std::string& node, std::string& chromium, std::string& why)
{
    node = findProgram("node");
    chromium = findProgram("chromium", "SORVEK_CHROMIUM");
    if (node.empty()) {
        why = "node is not installed (Debian package nodejs)";
        return false;
    }
    if (chromium.empty()) {
        why = "chromium is not installed (Debian package chromium)";
        return false;
    }
    return true;
}

} // namespace

TEST(MonitorBrowserTest, ChromiumShowsTheFeedsBoxesTableAndGapAndTheConsoleReachesTheModule)
{
    std::string node, chromium, why;
    if (!nodeReady(node, chromium, why))
        GTEST_SKIP() << why;
    ASSERT_TRUE(nodePackagesInstalled()) << "the npm packages are missing in " << nodeModulesDir()
                                         << " (npm ci at build time; see npm-ci.log there)";
    ToolTest::PeerServer module;
    ASSERT_TRUE(module.open());
    Monitor m({"--scp", "127.0.0.1:" + std::to_string(module.port())});
    ASSERT_TRUE(m.ready()) << m.process().err();

    const std::vector<Obj> objs = sceneObjects();
    // Frames 1 to 3, then on from 7: frames 4 to 6 are missing.
    Feeder feeder(m, 1, [objs](unsigned int n) { return frame(n <= 3 ? n : n + 3, objs, true); });

    const std::string scpText = "<Query entity=\"player\" name=\"ego\"/>";
    const std::string answer = "<Reply><Player name=\"ego\"/></Reply>";
    std::string received;
    std::atomic<bool> done{false};
    std::thread moduleThread([&] {
        bool accepted = false;
        for (int i = 0; i < 600 && !done && !accepted; ++i)
            accepted = module.accept(100);
        if (!accepted)
            return;
        const std::vector<uint8_t> got = module.receive(136 + scpText.size() + 1, 20000);
        if (got.size() > 136)
            received.assign(reinterpret_cast<const char*>(got.data()) + 136);
        module.send(ToolTest::scpMessage("ego-driver", "sorvek-monitor", answer));
    });

    SorvekTest::TempDir dir;
    const json cfg = {{"url", m.url()},
                      {"chromium", chromium},
                      {"screenshot", std::string(SORVEK_MONITOR_SCREENSHOT)},
                      {"view", {{"cx", 0.0}, {"cy", 0.0}, {"scale", 9.0}}},
                      {"objects", expectedBoxes(objs)},
                      {"gapText", "frames 4–6 missing"},
                      {"scpText", scpText},
                      {"scpAnswerLine", "ego-driver: " + answer}};
    ASSERT_TRUE(dir.writeFile("config.json", cfg.dump()));
    setenv("SORVEK_MONITOR_NODE_DIR", nodeModulesDir().c_str(), 1);
    Process browser(node, {scriptPath("browser.mjs"), dir.file("config.json")});
    const int status = browser.wait(120000);
    done = true; // ends the module's wait if the console never connected
    moduleThread.join();
    EXPECT_EQ(status, 0) << browser.out() << browser.err() << "\nmonitor:\n" << m.process().err();
    EXPECT_EQ(received, scpText);
}

TEST(MonitorBrowserTest, FoxgloveClientFromNpmGetsSceneUpdatesWhoseEntitiesMatchTheFeed)
{
    std::string node, chromium, why;
    if (findProgram("node").empty())
        GTEST_SKIP() << "node is not installed (Debian package nodejs)";
    node = findProgram("node");
    ASSERT_TRUE(nodePackagesInstalled()) << "the npm packages are missing in " << nodeModulesDir();
    Monitor m({"--read-only"});
    ASSERT_TRUE(m.ready()) << m.process().err();
    const std::vector<Obj> objs = sceneObjects();
    Feeder feeder(m, 1, [objs](unsigned int n) { return frame(n, objs); });
    SorvekTest::TempDir dir;
    ASSERT_TRUE(dir.writeFile("expected.json", expectedBoxes(objs).dump()));
    setenv("SORVEK_MONITOR_NODE_DIR", nodeModulesDir().c_str(), 1);
    Process client(node, {scriptPath("foxglove_client.mjs"),
                          "ws://127.0.0.1:" + std::to_string(m.port()) + "/", dir.file("expected.json")});
    EXPECT_EQ(client.wait(60000), 0) << client.out() << client.err();
    EXPECT_NE(client.out().find("/scene=foxglove.SceneUpdate"), std::string::npos) << client.out();
}
