// sorvek-monitor run as a process fed by a test peer: the page and what guards it, the
// Foxglove protocol on the WebSocket, the object states, frame statistics, gaps and
// SCP traffic it reports, the SCP console, and its bounds under load.

#include "MonitorTestSupport.hh"

#include "Recording.hh"
#include "support/EnvGuard.hh"

using namespace MonitorTest;

namespace {

// Starts the monitor as a child process for each test and checks it from outside: over HTTP, over
// a WebSocket, through its standard error and exit code, and through sockets that play the
// simulation's modules. Data goes from a test frame through the peer's TCP connection into the
// monitor and comes back as JSON on a subscribed channel. Waiting for a message discards the
// others read on the way, so waits must follow the order in which messages arrive. The object
// states here are shared by several tests, whose expected numbers depend on them: one extended
// state with an offset and two base states.
const std::vector<Obj> kObjects = {
    {101, "ego", RDB_OBJECT_TYPE_PLAYER_CAR, 10.0, 5.0, 0.0f, 4.5f, 1.8f, 1.2f, 0.0f, true, 12.5, -1.0},
    {102, "truck", RDB_OBJECT_TYPE_PLAYER_TRUCK, -20.0, 3.5, 1.5707964f, 12.0f, 2.5f},
    {103, "walker", RDB_OBJECT_TYPE_PLAYER_PEDESTRIAN, 0.0, -8.0, 3.1415927f, 0.6f, 0.6f},
};

// Searches by id so that the tests don't depend on the order of the list. The pointer leads into
// the list and is null when the id is missing, so check it before use.
const json* findObject(const json& list, uint32_t id)
{
    for (const json& o : list)
        if (o["objectId"] == id)
            return &o;
    return nullptr;
}

} // namespace

TEST(MonitorPageTest, ServesItsOwnFilesWithGuardingHeadersAndNothingElse)
{
    // Without a peer the monitor gets a UDP source and no connection is awaited. ready() would
    // stay false here, so the port is checked instead.
    Monitor m({"--read-only"}, false);
    ASSERT_GT(m.port(), 0) << m.process().err();
    struct Case
    {
        http::verb verb;
        std::string target;
        std::string host; // empty: 127.0.0.1:port
        int status;
        std::string type;
    };
    const std::string own = "127.0.0.1:" + std::to_string(m.port());
    const std::vector<Case> cases = {
        {http::verb::get, "/", "", 200, "text/html; charset=utf-8"},
        {http::verb::get, "/index.html", "localhost:" + std::to_string(m.port()), 200,
         "text/html; charset=utf-8"},
        {http::verb::get, "/monitor.js", "", 200, "text/javascript; charset=utf-8"},
        {http::verb::get, "/monitor.css", "", 200, "text/css; charset=utf-8"},
        {http::verb::get, "/../CMakeLists.txt", "", 404, ""},
        {http::verb::get, "/nothing-here", "", 404, ""},
        {http::verb::post, "/", "", 405, ""},
        // A name that only points at the loopback (a rebinding page) is not the monitor's.
        {http::verb::get, "/", "attacker.example:" + std::to_string(m.port()), 403, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(http::to_string(c.verb)) + " " + c.target + " Host " + c.host);
        std::map<std::string, std::string> headers;
        // httpRequest sets its own Host first and the given headers after it, so an entry here
        // replaces the default rather than adding a second one.
        if (!c.host.empty())
            headers["Host"] = c.host;
        HttpResult r = httpRequest(m.port(), c.verb, c.target, headers);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            // Indexing the map yields an empty string for a header that did not come, so the check
            // fails with a message instead of throwing.
            EXPECT_EQ(r.headers["Content-Type"], c.type);
            EXPECT_NE(r.headers["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);
            EXPECT_EQ(r.headers["X-Frame-Options"], "DENY");
            EXPECT_FALSE(r.body.empty());
        }
    }
}

TEST(MonitorWebSocketTest, RefusesForeignOriginsMissingSubprotocolAndClientsBeyondTheLimit)
{
    Monitor m({"--max-clients", "1", "--allow-origin", "https://viewer.example"}, false);
    ASSERT_GT(m.port(), 0) << m.process().err();
    const std::string own = "http://127.0.0.1:" + std::to_string(m.port());
    struct Case
    {
        std::string name;
        std::map<std::string, std::string> headers;
        bool subprotocol;
        int status;
    };
    const std::vector<Case> cases = {
        {"page of another origin", {{"Origin", "http://attacker.example"}}, true, 403},
        {"same host, other port", {{"Origin", "http://127.0.0.1:1"}}, true, 403},
        {"without the subprotocol", {{"Origin", own}}, false, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case; the refused ones must not use up the single place, or the
        // open below would not get its 101.
        WsClient ws(m.port());
        EXPECT_EQ(ws.open(c.headers, c.subprotocol), c.status);
    }
    {
        // An origin given with --allow-origin is let in, and takes the one place.
        WsClient first(m.port());
        ASSERT_EQ(first.open({{"Origin", "https://viewer.example"}}), 101);
        EXPECT_EQ(first.protocol(), "foxglove.websocket.v1");
        json info;
        ASSERT_TRUE(first.waitForOp("serverInfo", info)); // the session is counted now
        WsClient second(m.port());
        // The origin is the page's own and would be let in, so the 503 can only come from the
        // client limit.
        EXPECT_EQ(second.open({{"Origin", own}}), 503);
    }
    // Once the first has gone, the page's own origin gets the place.
    EXPECT_TRUE(eventually([&] {
        // The monitor notices the closed connection some time after the client is destroyed, so
        // this is tried again, with a fresh client each time, until the place is free.
        WsClient again(m.port());
        return again.open({{"Origin", own}}) == 101;
    }));
    EXPECT_TRUE(m.process().waitForErr("origin <http://attacker.example> refused"));
}

TEST(MonitorTokenTest, AnotherAddressNeedsTheTokenOnceInTheAddressThenTheCookie)
{
    // With --listen the token is asked for even on the loopback address. Monitor reads it from the
    // "?token=" part of the address that the process prints on its standard error.
    Monitor m({"--listen", "127.0.0.1:0"}, false);
    ASSERT_GT(m.port(), 0) << m.process().err();
    ASSERT_EQ(m.token().size(), 32u) << m.process().err();
    const std::string cookie = "sorvek_monitor_token=" + m.token();

    EXPECT_EQ(httpRequest(m.port(), http::verb::get, "/").status, 401);
    EXPECT_EQ(httpRequest(m.port(), http::verb::get, "/?token=" + std::string(32, '0')).status, 401);
    EXPECT_EQ(httpRequest(m.port(), http::verb::get, "/", {{"Cookie", "sorvek_monitor_token=nope"}}).status,
              401);
    // A correct token in the address is answered with a redirect to the plain page and a cookie,
    // so the token does not stay in the address.
    const HttpResult first = httpRequest(m.port(), http::verb::get, "/?token=" + m.token());
    EXPECT_EQ(first.status, 303);
    // The result is const, so at() is used; it throws when the header is missing, which also fails
    // the test.
    EXPECT_EQ(first.headers.at("Location"), "/");
    EXPECT_NE(first.headers.at("Set-Cookie").find(cookie), std::string::npos);
    EXPECT_NE(first.headers.at("Set-Cookie").find("HttpOnly"), std::string::npos);
    // The cookie stands behind another one, so the monitor has to split the header and not just
    // compare its start.
    EXPECT_EQ(httpRequest(m.port(), http::verb::get, "/", {{"Cookie", "a=b; " + cookie}}).status, 200);

    // The WebSocket upgrade asks for the token as well. It takes the cookie or the address, and
    // the address form is upgraded directly, without the redirect that the page gets.
    WsClient without(m.port());
    EXPECT_EQ(without.open(), 401);
    WsClient withCookie(m.port());
    EXPECT_EQ(withCookie.open({{"Cookie", cookie}}), 101);
    WsClient withQuery(m.port());
    EXPECT_EQ(withQuery.open({}, true, "/?token=" + m.token()), 101);
}

TEST(MonitorFoxgloveTest, AdvertisesItsChannelsAndSendsTheObjectStatesPackagesAndGapsOfTheFeed)
{
    Monitor m;
    ASSERT_TRUE(m.ready()) << m.process().err();
    WsClient ws(m.port());
    ASSERT_EQ(ws.open(), 101);
    json info, adv;
    // waitForOp drops whatever it reads before the match, so serverInfo has to be awaited before
    // advertise.
    ASSERT_TRUE(ws.waitForOp("serverInfo", info));
    EXPECT_EQ(info["capabilities"], json::array({"services"}));
    ASSERT_TRUE(ws.waitForOp("advertise", adv));
    std::map<std::string, json> channels;
    for (const json& c : adv["channels"])
        channels[c["topic"]] = c;
    ASSERT_EQ(channels.size(), 4u);
    EXPECT_EQ(channels["/scene"]["schemaName"], "foxglove.SceneUpdate");
    EXPECT_EQ(channels["/scene"]["encoding"], "json");
    EXPECT_EQ(channels["/objects"]["schemaName"], "sorvek.ObjectStates");
    EXPECT_EQ(channels["/frames"]["schemaName"], "sorvek.FrameStatistics");
    EXPECT_EQ(channels["/scp"]["schemaName"], "sorvek.ScpMessages");
    // The first number is the client's own subscription id, which comes back in each data message
    // and which waitForData filters by; the second is the channel id from the advertisement.
    ASSERT_TRUE(ws.subscribe(1, channels["/objects"]["id"]));
    ASSERT_TRUE(ws.subscribe(2, channels["/frames"]["id"]));

    ASSERT_TRUE(m.send(frame(1, kObjects, true)));
    json objects, stats, scene;
    ASSERT_TRUE(ws.waitForData(
        1, [](const json& j) { return j["frameNo"] == 1; }, objects));
    ASSERT_EQ(objects["objects"].size(), kObjects.size());
    // Positions are doubles and compared as such; heading, dimensions and offsets start as floats,
    // so they are read back as floats to avoid differences from widening.
    for (const Obj& o : kObjects) {
        SCOPED_TRACE(o.name);
        const json* j = findObject(objects["objects"], o.id);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ((*j)["name"], o.name);
        EXPECT_EQ((*j)["type"], o.type);
        EXPECT_DOUBLE_EQ((*j)["position"]["x"].get<double>(), o.x);
        EXPECT_DOUBLE_EQ((*j)["position"]["y"].get<double>(), o.y);
        EXPECT_FLOAT_EQ((*j)["position"]["h"].get<float>(), o.h);
        EXPECT_FLOAT_EQ((*j)["geometry"]["dimX"].get<float>(), o.dimX);
        EXPECT_FLOAT_EQ((*j)["geometry"]["offX"].get<float>(), o.offX);
        EXPECT_EQ((*j)["extended"], o.ext);
        // Field names as the library's field tables give them; the extended part only
        // for states that carry it.
        if (o.ext)
            EXPECT_DOUBLE_EQ((*j)["speed"]["x"].get<double>(), o.vx);
        else
            EXPECT_FALSE(j->contains("speed"));
        EXPECT_EQ(j->contains("acceleration"), o.ext);
        EXPECT_EQ((*j)["category"], RDB_OBJECT_CATEGORY_PLAYER);
    }
    // The default of 0 lets the predicate pass over statistics that carry no frame number.
    ASSERT_TRUE(ws.waitForData(
        2, [](const json& j) { return j.value("frameNo", 0) == 1; }, stats));
    std::map<std::string, json> packages;
    for (const json& p : stats["packages"])
        packages[p["name"]] = p;
    // The frame also holds a start and an end of frame, but the statistics list only the object
    // states and the wheels.
    ASSERT_EQ(packages.size(), 2u) << stats["packages"].dump();
    EXPECT_EQ(packages["RDB_PKG_ID_OBJECT_STATE"]["entries"], 2); // base and extended form
    // One extended state and two base states, added up over the two entries.
    EXPECT_EQ(packages["RDB_PKG_ID_OBJECT_STATE"]["elements"], 3);
    EXPECT_EQ(packages["RDB_PKG_ID_WHEEL"]["elements"], 4);
    EXPECT_EQ(stats["source"], "tcp:127.0.0.1:" + std::to_string(m.peer().port()));
    EXPECT_TRUE(stats["open"].get<bool>());

    // The scene (a new subscription gets the latest message at once): one entity per
    // object, the box centre moved by the turned offset.
    ASSERT_TRUE(ws.subscribe(3, channels["/scene"]["id"]));
    ASSERT_TRUE(ws.waitForData(
        3, [](const json& j) { return j["entities"].size() == 3; }, scene));
    EXPECT_EQ(scene["deletions"][0]["type"], 1);
    for (const json& e : scene["entities"]) {
        EXPECT_EQ(e["frame_id"], "inertial");
        if (e["id"] == "object/101") {
            const json& cube = e["cubes"][0];
            // Object 101 stands at x 10.0 with heading 0 and an offset of 1.2 along its length, so
            // the centre lies at 11.2 and y stays 5.0.
            EXPECT_NEAR(cube["pose"]["position"]["x"].get<double>(), 11.2, 1e-6);
            EXPECT_NEAR(cube["pose"]["position"]["y"].get<double>(), 5.0, 1e-6);
            EXPECT_NEAR(cube["size"]["x"].get<double>(), 4.5, 1e-6);
            EXPECT_EQ(e["texts"][0]["text"], "101 ego");
        }
        if (e["id"] == "object/102") {
            const json& q = e["cubes"][0]["pose"]["orientation"];
            // Object 102 is turned by 1.5707964, a quarter turn. A rotation about z has sin(h/2)
            // and cos(h/2) as its z and w, and both are sqrt(0.5), about 0.7071.
            EXPECT_NEAR(q["z"].get<double>(), std::sqrt(0.5), 1e-6);
            EXPECT_NEAR(q["w"].get<double>(), std::sqrt(0.5), 1e-6);
        }
    }

    // Frames 4 to 6 never come: one gap of three frames.
    for (unsigned int f : {2u, 3u, 7u, 8u})
        ASSERT_TRUE(m.send(frame(f, kObjects)));
    // Waiting for the last frame sent ensures that the totals below cover all of them.
    ASSERT_TRUE(ws.waitForData(
        2, [](const json& j) { return j.value("frameNo", 0) == 8; }, stats));
    EXPECT_EQ(stats["gapsTotal"], 1);
    EXPECT_EQ(stats["missingTotal"], 3);
    ASSERT_EQ(stats["gaps"].size(), 1u);
    // Frame 7 follows frame 3, so 7 - 3 - 1 = 3 frames are missing.
    EXPECT_EQ(stats["gaps"][0]["after"], 3);
    EXPECT_EQ(stats["gaps"][0]["missing"], 3);
    // Counts the frames that arrived: 1, 2, 3, 7 and 8. Missing ones are not included.
    EXPECT_EQ(stats["frames"], 5);
}

TEST(MonitorFoxgloveTest, KeepsAtMostTheGivenNumberOfObjectStatesPerFrameAndCountsTheRest)
{
    Monitor m({"--max-objects", "2"});
    ASSERT_TRUE(m.ready()) << m.process().err();
    WsClient ws(m.port());
    ASSERT_EQ(ws.open(), 101);
    // The channel id is written out instead of looked up: 2 has to stay the channel of the object
    // states. Other tests rely in the same way on 3 for the frame statistics and 4 for the SCP
    // messages.
    ASSERT_TRUE(ws.subscribe(1, 2));
    ASSERT_TRUE(m.send(frame(1, kObjects)));
    json objects;
    ASSERT_TRUE(ws.waitForData(
        1, [](const json& j) { return j["frameNo"] == 1; }, objects));
    EXPECT_EQ(objects["objects"].size(), 2u);
    // Three states were sent and two kept, so one is counted as dropped.
    EXPECT_EQ(objects["objectsDropped"], 1);
}

TEST(MonitorScpTest, ShowsTheScpMessagesOfTheSourceAndTheConsoleReachesTheModule)
{
    ToolTest::PeerServer module;
    ASSERT_TRUE(module.open());
    Monitor m({"--scp", "127.0.0.1:" + std::to_string(module.port())});
    ASSERT_TRUE(m.ready()) << m.process().err();
    WsClient ws(m.port());
    ASSERT_EQ(ws.open(), 101);
    json services;
    ASSERT_TRUE(ws.waitForOp("advertiseServices", services));
    ASSERT_EQ(services["services"][0]["name"], "/scp/send");
    ASSERT_TRUE(ws.subscribe(1, 4));

    // This message comes in over the source's connection; the console has a connection of its own
    // to the module, used further down.
    ASSERT_TRUE(m.send(ToolTest::scpMessage("taskControl", "any", "<SimCtrl><Start/></SimCtrl>")));
    json scp;
    ASSERT_TRUE(ws.waitForData(
        1, [](const json& j) { return j["total"] == 1; }, scp));
    EXPECT_EQ(scp["messages"][0]["sender"], "taskControl");
    EXPECT_EQ(scp["messages"][0]["text"], "<SimCtrl><Start/></SimCtrl>");

    const uint32_t serviceId = services["services"][0]["id"];
    // Call id 77 is the client's choice and marks the response that belongs to this call. The wait
    // of 5 leaves the module time to answer.
    ASSERT_TRUE(ws.sendBinary(WsClient::serviceCall(
        serviceId, 77, "json",
        json{{"text", "<Query entity=\"player\"/>"}, {"receiver", "traffic"}, {"wait", 5}}.dump())));
    // The console connects only when there is a request to send, so the connection is accepted
    // after the call, not before it.
    ASSERT_TRUE(module.accept());
    const std::string text = "<Query entity=\"player\"/>";
    // A header of 136 bytes, the text and its closing zero byte: with the 24 characters of this
    // query, 161 bytes. The receiver's name starts at byte 68 of the header.
    const std::vector<uint8_t> got = module.receive(136 + text.size() + 1);
    ASSERT_EQ(got.size(), 136 + text.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()) + 68), "traffic");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()) + 136), text);
    ASSERT_TRUE(module.send(ToolTest::scpMessage("traffic", "sorvek-monitor", "<Reply players=\"3\"/>")));
    json reply;
    ASSERT_TRUE(ws.waitFor(
        [&](bool binary, const std::string& data) {
            // A response starts with the byte 3, then the service id, the call id at byte 5 and
            // the length of the encoding at byte 9. The encoding "json" takes bytes 13 to 16, so
            // the payload starts at 17 and anything shorter cannot be one.
            if (!binary || data.size() < 17 || static_cast<uint8_t>(data[0]) != 3)
                return false;
            uint32_t callId = 0;
            std::memcpy(&callId, data.data() + 5, 4);
            // Parsed without exceptions and stored before the call id is compared, so the reply
            // only counts once waitFor has returned true.
            reply = json::parse(data.substr(17), nullptr, false);
            return callId == 77;
        },
        10000));
    EXPECT_TRUE(reply["sent"].get<bool>());
    ASSERT_EQ(reply["answers"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["answers"][0]["text"], "<Reply players=\"3\"/>");
    EXPECT_EQ(reply["answers"][0]["sender"], "traffic");
}

TEST(MonitorScpTest, ReadOnlyMonitorOffersNoConsoleAndRefusesCalls)
{
    ToolTest::PeerServer module;
    ASSERT_TRUE(module.open());
    // A module is named as well, to show that --read-only wins over --scp.
    Monitor m({"--read-only", "--scp", "127.0.0.1:" + std::to_string(module.port())});
    ASSERT_TRUE(m.ready()) << m.process().err();
    WsClient ws(m.port());
    ASSERT_EQ(ws.open(), 101);
    json info, failure;
    ASSERT_TRUE(ws.waitForOp("serverInfo", info));
    EXPECT_EQ(info["capabilities"], json::array());
    // No service was advertised, but a client can send a call all the same; it must be answered
    // with a failure that carries its call id.
    ASSERT_TRUE(ws.sendBinary(WsClient::serviceCall(1, 5, "json", json{{"text", "<Stop/>"}}.dump())));
    ASSERT_TRUE(ws.waitForOp("serviceCallFailure", failure));
    EXPECT_EQ(failure["callId"], 5);
    EXPECT_NE(failure["message"].get<std::string>().find("read-only"), std::string::npos);
    // The wait is short because it is expected to run out.
    EXPECT_FALSE(module.accept(300)); // nothing was sent to the module
}

TEST(MonitorLoadTest, AStalledClientNeitherGrowsTheMonitorNorSlowsTheOthers)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory back (256 MB by default) before it reuses it:
    // a small quarantine lets the resident size show what the monitor itself keeps.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":quarantine_size_mb=4";
    // Has to be set before the Monitor below is created, since the child process takes over the
    // environment at its start.
    SorvekTest::EnvGuard quarantine("ASAN_OPTIONS", options.c_str());
#endif
    Monitor m;
    ASSERT_TRUE(m.ready()) << m.process().err();
    std::vector<Obj> many;
    // Places the cars on a grid of 40 to a row: i = 45 gives x = 5 * 5 = 25 and, by integer
    // division, y = 4 * 1 = 4. All of them are extended states, which makes the JSON larger.
    for (uint32_t i = 0; i < 400; ++i)
        many.push_back(Obj{i + 1, "car" + std::to_string(i), RDB_OBJECT_TYPE_PLAYER_CAR, 5.0 * (i % 40),
                           4.0 * (i / 40), 0.1f * (i % 7), 4.5f, 1.8f, 0.0f, 0.0f, true, 10.0, 0.0});
    WsClient stalled(m.port());
    // Must come before open(), which applies the size to the socket before it connects.
    stalled.setReceiveBuffer(4096);
    ASSERT_EQ(stalled.open(), 101);
    for (uint32_t c : {1u, 2u, 3u})
        ASSERT_TRUE(stalled.subscribe(c, c)); // and never reads again
    WsClient reader(m.port());
    ASSERT_EQ(reader.open(), 101);
    ASSERT_TRUE(reader.subscribe(1, 2));

    // The first 20 frames bring the monitor to its normal working size, so the later comparison
    // shows growth and not start-up costs.
    const unsigned int warmUp = 20, more = 300;
    for (unsigned int f = 1; f <= warmUp; ++f)
        ASSERT_TRUE(m.send(frame(f, many)));
    json got;
    // Frames in between may be skipped, but nothing follows frame 20 until this returns, so
    // waiting for exactly that number works.
    ASSERT_TRUE(reader.waitForData(
        1, [&](const json& j) { return j["frameNo"] == warmUp; }, got, 30000));
    const long before = m.residentKb();
    ASSERT_GT(before, 0);
    // 100 frames a second, slow enough for the server to offer each of them to every
    // client: the reader takes them as they come, the stalled client none.
    unsigned int lastSeen = warmUp;
    for (unsigned int f = warmUp + 1; f <= warmUp + more; ++f) {
        ASSERT_TRUE(m.send(frame(f, many)));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The reader is drained at frames 50, 100 and so on up to 300. It asks for any frame newer
        // than the last one seen, not for an exact number, because messages may have piled up or
        // been left out since then.
        if (f % 50 == 0) {
            ASSERT_TRUE(reader.waitForData(
                1, [&](const json& j) { return j["frameNo"] > lastSeen; }, got, 30000))
                << "the reading client got nothing after frame " << lastSeen;
            lastSeen = got["frameNo"];
        }
    }
    ASSERT_TRUE(reader.waitForData(
        1, [&](const json& j) { return j["frameNo"] == warmUp + more; }, got, 30000))
        << "the reading client did not get the last frame";
    // Measured after the reader has the last frame, so the monitor has handled all 320 by then.
    const long after = m.residentKb();
    // Each frame is about 0.4 MB of JSON on the stalled client's channels: holding on to
    // the frames it did not take would grow the monitor by about a hundred megabytes.
    EXPECT_LT(after - before, 32 * 1024) << "resident size " << before << " kB -> " << after << " kB";

    // Replies pile up behind the write the stalled client never takes: it is closed. The
    // monitor may close it before all 40 are sent; a send then fails, and sending stops.
    int sent = 0;
    while (sent < 40 && stalled.sendText("not json"))
        ++sent;
    EXPECT_GT(sent, 16) << "the client's sends failed before its replies could pile up";
    EXPECT_TRUE(m.process().waitForErr("does not read its replies; closing it"));

    m.process().signal(SIGINT);
    // The process has to end before its standard error is read, because the line with the frame
    // total is expected from its shutdown. It names all 320 frames, those of the warm-up included.
    ASSERT_EQ(m.process().wait(), 0);
    EXPECT_NE(m.process().err().find("sorvek-monitor: " + std::to_string(warmUp + more) + " frames"),
              std::string::npos)
        << m.process().err();
}

TEST(MonitorSourceTest, ShowsTheSourceClosedWhileItIsGoneAndReadsOnOnceItIsBack)
{
    Monitor m;
    ASSERT_TRUE(m.ready()) << m.process().err();
    WsClient ws(m.port());
    ASSERT_EQ(ws.open(), 101);
    ASSERT_TRUE(ws.subscribe(1, 3));
    ASSERT_TRUE(m.send(frame(1, kObjects)));
    json stats;
    ASSERT_TRUE(ws.waitForData(
        1, [](const json& j) { return j.value("frameNo", 0) == 1 && j["open"] == true; }, stats));
    m.peer().tcp().disconnect(); // the module goes away
    // The statistics are sent again when the source closes, without a new frame to cause it.
    ASSERT_TRUE(ws.waitForData(
        1, [](const json& j) { return j["open"] == false; }, stats));
    EXPECT_EQ(stats["frameNo"], 1); // the last state stays on show
    // The monitor connects again by itself; the peer only has to accept. Sending frame 2 before
    // that would find no connection.
    ASSERT_TRUE(m.peer().accept()) << "the monitor did not connect again";
    ASSERT_TRUE(m.send(frame(2, kObjects)));
    // Both conditions are needed: the number shows that the new frame was read, the flag that the
    // source counts as open again.
    ASSERT_TRUE(ws.waitForData(
        1, [](const json& j) { return j.value("frameNo", 0) == 2 && j["open"] == true; }, stats));
}

TEST(MonitorSourceTest, PlaysARecordingWithItsRdbAndScpMessages)
{
    // Declared before the monitor, so the directory with the recording is still there while the
    // monitor plays it.
    SorvekTest::TempDir dir;
    const std::string path = dir.file("run.db");
    {
        SorvekTools::RecordingWriter writer;
        std::string error;
        ASSERT_TRUE(writer.create(path, "test", false, 100, 0.5, true, error)) << error;
        // The SCP message lies between frames 2 and 3, so seeing frame 3 means that the player has
        // gone past it.
        std::vector<std::vector<uint8_t>> msgs = {frame(1, kObjects), frame(2, kObjects),
                                                  ToolTest::scpMessage("player", "any", "<Stop/>"),
                                                  frame(3, kObjects)};
        double t = SorvekTools::wallTime();
        for (const auto& b : msgs) {
            SorvekTools::Received rec;
            // The prepared messages are plain bytes, so the protocol is told from the first two:
            // AC 9C means SCP, anything else RDB. The size is checked first so that both bytes can
            // be read.
            rec.msg.protocol = b.size() > 1 && b[0] == 0xAC && b[1] == 0x9C ? SorvekTools::Protocol::scp
                                                                            : SorvekTools::Protocol::rdb;
            rec.msg.data = b.data();
            rec.msg.size = b.size();
            rec.recvTime = (t += 0.01);
            rec.source = "tcp:127.0.0.1:1";
            ASSERT_TRUE(writer.add(rec, error)) << error;
        }
        // The recording is closed before the monitor opens the file.
        ASSERT_TRUE(writer.close(error)) << error;
    }
    // The source is in the options, so the helper must neither add one of its own nor wait for a
    // peer to be connected.
    Monitor m({"file:" + path}, false, false);
    ASSERT_GT(m.port(), 0) << m.process().err();
    WsClient ws(m.port());
    ASSERT_EQ(ws.open(), 101);
    ASSERT_TRUE(ws.subscribe(1, 2));
    json objects, scp;
    // Playback may have reached frame 3 before this subscription; the message kept for new
    // subscribers makes the wait succeed either way.
    ASSERT_TRUE(ws.waitForData(
        1, [](const json& j) { return j["frameNo"] == 3; }, objects))
        << m.process().err();
    EXPECT_EQ(objects["objects"].size(), kObjects.size());
    ASSERT_TRUE(ws.subscribe(2, 4)); // a new subscription gets the latest message at once
    ASSERT_TRUE(ws.waitForData(
        2, [](const json& j) { return j["total"] == 1; }, scp));
    EXPECT_EQ(scp["messages"][0]["text"], "<Stop/>");
    EXPECT_TRUE(m.process().waitForErr("the recording has ended"));
}

TEST(MonitorWebSocketTest, RefusesServiceCallsSubscriptionsAndMessagesItCannotTake)
{
    ToolTest::PeerServer module;
    ASSERT_TRUE(module.open());
    Monitor m({"--scp", "127.0.0.1:" + std::to_string(module.port())}, false);
    ASSERT_GT(m.port(), 0) << m.process().err();
    WsClient ws(m.port());
    ASSERT_EQ(ws.open(), 101);
    struct Case
    {
        std::string name;
        uint32_t service;
        std::string encoding;
        std::string payload;
        std::string message;
    };
    // The lengths lie just past their limits: 60001 characters of text against 60000, and a
    // receiver of 64 against 63.
    const std::vector<Case> cases = {
        {"another encoding", 1, "cbor", json{{"text", "<Stop/>"}}.dump(), "must be JSON"},
        {"no such service", 9, "json", json{{"text", "<Stop/>"}}.dump(), "no such service"},
        {"not JSON", 1, "json", "<Stop/>", "needs a \"text\""},
        {"empty text", 1, "json", json{{"text", ""}}.dump(), "1 to 60000"},
        {"text too long", 1, "json", json{{"text", std::string(60001, 'x')}}.dump(), "1 to 60000"},
        {"receiver too long", 1, "json", json{{"text", "<Stop/>"}, {"receiver", std::string(64, 'r')}}.dump(),
         "63 characters"},
    };
    uint32_t callId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id goes up before it is used, so the calls carry 101 to 106 and a failure left over
        // from one case cannot pass for the next.
        ASSERT_TRUE(ws.sendBinary(WsClient::serviceCall(c.service, ++callId, c.encoding, c.payload)));
        json failure;
        ASSERT_TRUE(ws.waitForOp("serviceCallFailure", failure));
        EXPECT_EQ(failure["callId"], callId);
        EXPECT_NE(failure["message"].get<std::string>().find(c.message), std::string::npos) << failure.dump();
    }
    // The console connects only for a request it has accepted, so no connection means that all six
    // were turned down before that.
    EXPECT_FALSE(module.accept(200)); // none of them reached the module

    json status;
    // The length is given because the data ends in a zero byte, at which a plain literal would
    // stop. Three bytes are far less than the 13 that come before the encoding in a service call.
    ASSERT_TRUE(ws.sendBinary(std::string("\x02\x01\x00", 3)));
    ASSERT_TRUE(ws.waitForOp("status", status));
    EXPECT_NE(status["message"].get<std::string>().find("too short"), std::string::npos);
    json subs = json::array();
    for (uint32_t i = 1; i <= 33; ++i)
        subs.push_back({{"id", i}, {"channelId", 1}});
    // All 33 subscriptions go in one message, with different ids on the same channel, so it is
    // their number that is refused.
    ASSERT_TRUE(ws.sendText(json{{"op", "subscribe"}, {"subscriptions", subs}}.dump()));
    ASSERT_TRUE(ws.waitForOp("status", status));
    EXPECT_NE(status["message"].get<std::string>().find("too many subscriptions"), std::string::npos);

    // A message beyond 1 MiB ends the connection; so does an HTTP header beyond 16 KiB.
    ASSERT_TRUE(ws.sendText(std::string(2u << 20, ' ')));
    // The predicate accepts nothing, so this reads whatever is still queued until the socket
    // closes or time runs out. waitFor returns false in both cases; closed() tells them apart.
    EXPECT_TRUE(ws.waitFor([](bool, const std::string&) { return false; }, 10000) == false && ws.closed());
    // 20000 bytes of padding exceed the 16384 allowed. The connection ends without a response,
    // which httpRequest reports as -1.
    EXPECT_EQ(httpRequest(m.port(), http::verb::get, "/", {{"X-Padding", std::string(20000, 'p')}}).status,
              -1);
    // An ordinary request afterwards shows that only those connections ended and the monitor still
    // serves.
    EXPECT_EQ(httpRequest(m.port(), http::verb::get, "/").status, 200);
}
