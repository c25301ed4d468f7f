// The Wireshark dissector read by tshark on a capture that the test makes itself inside
// the private namespace: header fields, every RDB entry header and the package names.

#include "ToolTestSupport.hh"

#include "PortTCPClient.hh"
#include "PortUDPReceive.hh"
#include "PortUDPSend.hh"
#include "support/Net.hh"

using namespace ToolTest;

namespace {

bool executable(const char* path)
{
    return access(path, X_OK) == 0;
}

/// A Vadoza frame as a handler sends it.
std::vector<uint8_t> vadozaFrame(const std::string& sender, const std::string& receiver,
                                 const std::string& orig, const std::string& text, int32_t number,
                                 int32_t flags)
{
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    };
    auto str = [&](const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    };
    // Seven 32-bit fields take 28 bytes and the four terminating NULs another 4, so payload + 4 is
    // the size of the whole frame, its own size field included. For GUI, ProcMgr, an empty third
    // name and a text of 20 characters it is 28 + 3 + 7 + 0 + 20 + 4 = 62.
    const uint32_t payload =
        static_cast<uint32_t>(28 + sender.size() + receiver.size() + orig.size() + text.size());
    u32(payload + 4);
    // Counts from this field up to the NUL of the third name: five more fields and itself make 24
    // bytes, plus three NULs. The text is left out, so GUI and ProcMgr give 27 + 3 + 7 = 37.
    u32(static_cast<uint32_t>(27 + sender.size() + receiver.size() + orig.size()));
    u32(static_cast<uint32_t>(number));
    u32(static_cast<uint32_t>(flags));
    // The stored length includes the NUL that str() appends, so an empty name is sent as length 1
    // followed by a single zero byte.
    u32(static_cast<uint32_t>(sender.size() + 1));
    str(sender);
    u32(static_cast<uint32_t>(receiver.size() + 1));
    str(receiver);
    u32(static_cast<uint32_t>(orig.size() + 1));
    str(orig);
    str(text);
    return out;
}

/// An RDB message with one empty entry per id.
std::vector<uint8_t> allIds(const std::vector<unsigned int>& ids, unsigned int frame)
{
    // The buffer starts zeroed, 24 bytes for the message header and 16 for each entry header. The
    // 54 ids used below give 24 + 864 = 888 bytes.
    std::vector<uint8_t> out(24 + 16 * ids.size(), 0);
    RDB_MSG_HDR_t h{};
    h.magicNo = RDB_MAGIC_NO;
    h.version = 0x011F;
    h.headerSize = 24;
    h.dataSize = static_cast<uint32_t>(16 * ids.size());
    h.frameNo = frame;
    h.simTime = 1.25;
    std::memcpy(out.data(), &h, sizeof(h));
    for (size_t i = 0; i < ids.size(); ++i) {
        // dataSize and elementSize stay 0, so the entries follow one another at a fixed distance
        // of 16 bytes and carry nothing but their header.
        RDB_MSG_ENTRY_HDR_t e{};
        e.headerSize = 16;
        e.pkgId = static_cast<uint16_t>(ids[i]);
        std::memcpy(out.data() + 24 + 16 * i, &e, sizeof(e));
    }
    return out;
}

// Keeps empty fields, also at the end: "a||" gives "a", "" and "". The field counts checked below
// depend on this, because the UDP port column is empty for messages sent over TCP.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s) {
        if (ch == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    out.push_back(cur);
    return out;
}

/// Entry fields of an RDB message as tshark should show them, comma-separated per field.
struct EntryFields
{
    std::string ids, names, elementSizes, elements, flags;
};

// Walks the entries by the sizes stored in the message and joins the values of each field with
// commas, which is how tshark prints repeated occurrences of a field. The message must be well
// formed, as the sizes are used without further checks.
EntryFields expectedEntries(const std::vector<uint8_t>& m)
{
    EntryFields f;
    RDB_MSG_HDR_t h;
    std::memcpy(&h, m.data(), sizeof(h));
    size_t off = h.headerSize;
    // Stops when less than a whole entry header of 16 bytes is left.
    while (off + 16 <= m.size()) {
        RDB_MSG_ENTRY_HDR_t e;
        std::memcpy(&e, m.data() + off, sizeof(e));
        auto add = [](std::string& s, const std::string& v) { s += (s.empty() ? "" : ",") + v; };
        char flags[16];
        std::snprintf(flags, sizeof(flags), "0x%04x", e.flags);
        add(f.ids, std::to_string(e.pkgId));
        add(f.names, Framework::RDBHandler::pkgId2string(e.pkgId));
        add(f.elementSizes, std::to_string(e.elementSize));
        // An entry without elements has element size 0; it is reported as 0 elements instead of
        // dividing by zero.
        add(f.elements, std::to_string(e.elementSize ? e.dataSize / e.elementSize : 0));
        add(f.flags, flags);
        off += e.headerSize + e.dataSize;
    }
    return f;
}

TEST(DissectorTest, TsharkShowsTheFieldsOfEveryProtocolOnACapture)
{
    if (!executable("/usr/bin/tshark") || !executable("/usr/bin/dumpcap"))
        GTEST_SKIP() << "tshark is not installed (Debian package tshark; scripts/test installs it)";
    // The variable has to be exactly "1"; unset or with another value the test is skipped, not
    // failed.
    const char* inNs = std::getenv("SORVEK_IN_NETNS");
    if (!inNs || std::string(inNs) != "1")
        GTEST_SKIP() << "the capture is made only inside the private test namespace (scripts/netns-run)";

    SorvekTest::TempDir dir;
    const std::string capture = dir.file("capture.pcapng");
    // Both receivers are open before dumpcap starts, since its filter needs their port numbers.
    // The UDP port is requested as 0, so the system picks one and getsockname tells which.
    PeerServer server;
    ASSERT_TRUE(server.open());
    Com::PortUDPReceive udpRecv(std::string("127.0.0.1"), 0, false);
    ASSERT_TRUE(udpRecv.open());
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    ASSERT_EQ(getsockname(udpRecv.getDescriptor(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    const int udpPort = ntohs(local.sin_port);
    const std::string filter =
        "tcp port " + std::to_string(server.port()) + " or udp port " + std::to_string(udpPort);

    ToolProcess dumpcap("/usr/bin/dumpcap", {"-i", "lo", "-f", filter, "-w", capture});
    ASSERT_TRUE(dumpcap.waitForErr("Capturing on")) << dumpcap.err();
    // The capture runs some time after the line: probe datagrams until the file grows.
    {
        Com::PortUDPSend probe(std::string("127.0.0.1"), udpPort);
        ASSERT_TRUE(probe.open());
        // The capture file can hold its own header blocks before the first packet, so growth
        // beyond this size is what counts, not a size above zero. The loop sleeps for 10 seconds
        // at most, 500 rounds of 20 ms.
        const size_t empty = SorvekTest::TempDir::readFile(capture).size();
        char text[] = "probe";
        bool seen = false;
        for (int i = 0; i < 500 && !seen; ++i) {
            probe.write(text, sizeof(text), -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen = SorvekTest::TempDir::readFile(capture).size() > empty;
        }
        ASSERT_TRUE(seen) << "dumpcap captured nothing: " << dumpcap.err();
        void* block = nullptr;
        // Empties the socket of the probes; otherwise the wait for the RDB datagram further down
        // would be satisfied by a leftover probe.
        while (udpRecv.read(block)) {
            std::free(block);
            block = nullptr;
        }
    }

    const std::vector<uint8_t> rdbTcp = rdbFrame(7, 2, true, true);
    const std::vector<uint8_t> scp = scpMessage("taskControl", "sensor", "<Sensor name=\"front\"/>");
    const std::vector<uint8_t> vad = vadozaFrame("GUI", "ProcMgr", "", "startModule name=<x>", 12, 2);
    std::vector<unsigned int> ids;
    // The ids 1 to 47 and seven larger ones make 54 entries in one message, so the dissector's
    // name table is compared with pkgId2string for each of them at once.
    for (unsigned int id = 1; id <= 47; ++id)
        ids.push_back(id);
    for (unsigned int id : {10000u, 10001u, 10005u, 12000u, 12100u, 12149u, 5000u})
        ids.push_back(id);
    const std::vector<uint8_t> named = allIds(ids, 8);
    const std::vector<uint8_t> rdbUdp = rdbFrame(9, 1);
    {
        Com::PortTCPClient client(std::string("127.0.0.1"), server.port(), true, false);
        ASSERT_TRUE(client.open());
        ASSERT_TRUE(server.accept());
        ASSERT_TRUE(client.write(const_cast<uint8_t*>(rdbTcp.data()), rdbTcp.size(), -1));
        // Each write is received in full before the next one starts, so separate writes do not
        // merge into one segment. The line counts expected from tshark rely on that, because it
        // prints one line per packet.
        ASSERT_EQ(server.receive(rdbTcp.size()).size(), rdbTcp.size());
        std::vector<uint8_t> two = scp; // two messages in one segment
        two.insert(two.end(), vad.begin(), vad.end());
        ASSERT_TRUE(client.write(two.data(), two.size(), -1));
        ASSERT_EQ(server.receive(two.size()).size(), two.size());
        ASSERT_TRUE(client.write(const_cast<uint8_t*>(named.data()), named.size(), -1));
        ASSERT_EQ(server.receive(named.size()).size(), named.size());
        Com::PortUDPSend udp(std::string("127.0.0.1"), udpPort);
        ASSERT_TRUE(udp.open());
        ASSERT_TRUE(udp.write(const_cast<uint8_t*>(rdbUdp.data()), rdbUdp.size(), -1));
        void* block = nullptr;
        // Waits about 2 seconds at most for the datagram. If none comes, block is still null,
        // which free() accepts, and the missing message shows up in the line count below.
        for (int i = 0; i < 2000 && !udpRecv.read(block); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::free(block);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let dumpcap write its last packets
    // dumpcap takes SIGINT as the request to finish, so it closes the file and exits with 0; the
    // capture is read only after that.
    dumpcap.signal(SIGINT);
    ASSERT_EQ(dumpcap.wait(), 0) << dumpcap.err();

    const std::string script = std::string(SORVEK_TOOLS_SOURCE_DIR) + "/dissector/sorvek.lua";
    // Runs tshark on the finished capture with the script loaded and returns one line per packet
    // that passes the display filter. Fields are separated by '|', and occurrence=a prints every
    // occurrence of a field, so the entries of one message end up comma-separated in one column.
    auto tshark = [&](const std::string& displayFilter, const std::vector<std::string>& fields) {
        std::vector<std::string> args = {"-r", capture,  "-X", "lua_script:" + script, "-Y", displayFilter,
                                         "-T", "fields", "-E", "separator=|",          "-E", "occurrence=a"};
        for (auto& f : fields) {
            args.push_back("-e");
            args.push_back(f);
        }
        ToolProcess t("/usr/bin/tshark", args);
        EXPECT_EQ(t.wait(30000), 0) << t.err();
        // Looked for separately from the exit status, so that a script error reported on standard
        // error fails the test as well.
        EXPECT_EQ(t.err().find("Lua: Error"), std::string::npos) << t.err();
        return lines(t.out());
    };

    // RDB over TCP and UDP: header fields and every entry header.
    std::vector<std::string> rdbLines =
        tshark("sorvek_rdb",
               {"sorvek_rdb.magic", "sorvek_rdb.version", "sorvek_rdb.header_size", "sorvek_rdb.data_size",
                "sorvek_rdb.frame", "sorvek_rdb.sim_time", "sorvek_rdb.entry.pkg_id",
                "sorvek_rdb.entry.pkg_name", "sorvek_rdb.entry.element_size", "sorvek_rdb.entry.elements",
                "sorvek_rdb.entry.flags", "udp.dstport"});
    // Two RDB messages over TCP and one over UDP. The probes and the segment with SCP and Vadoza
    // do not match the filter. The messages listed next must stay in sending order, since line i
    // is compared with message i.
    ASSERT_EQ(rdbLines.size(), 3u);
    const std::vector<const std::vector<uint8_t>*> rdbMsgs = {&rdbTcp, &named, &rdbUdp};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& m = *rdbMsgs[i];
        RDB_MSG_HDR_t h;
        std::memcpy(&h, m.data(), sizeof(h));
        std::vector<std::string> f = split(rdbLines[i], '|');
        ASSERT_EQ(f.size(), 12u) << rdbLines[i];
        // Base 0 lets strtoul take the number in hexadecimal with 0x or in decimal, whichever way
        // the field is displayed.
        EXPECT_EQ(std::strtoul(f[0].c_str(), nullptr, 0), 0x8B80u);
        EXPECT_EQ(std::strtoul(f[1].c_str(), nullptr, 0), h.version);
        EXPECT_EQ(f[2], std::to_string(h.headerSize));
        EXPECT_EQ(f[3], std::to_string(h.dataSize));
        EXPECT_EQ(f[4], std::to_string(h.frameNo));
        EXPECT_DOUBLE_EQ(std::strtod(f[5].c_str(), nullptr), h.simTime);
        const EntryFields e = expectedEntries(m);
        EXPECT_EQ(f[6], e.ids);
        EXPECT_EQ(f[7], e.names);
        EXPECT_EQ(f[8], e.elementSizes);
        EXPECT_EQ(f[9], e.elements);
        EXPECT_EQ(f[10], e.flags);
        // Only the third message went over UDP; for the two TCP messages the column has to be
        // empty.
        EXPECT_EQ(f[11], i == 2 ? std::to_string(udpPort) : "");
    }

    // SCP and Vadoza in one segment.
    std::vector<std::string> textLines =
        tshark("sorvek_scp", {"sorvek_scp.magic", "sorvek_scp.version", "sorvek_scp.sender",
                              "sorvek_scp.receiver", "sorvek_scp.data_size", "sorvek_scp.text",
                              "sorvek_vadoza.total_size", "sorvek_vadoza.hdr_length", "sorvek_vadoza.number",
                              "sorvek_vadoza.complete", "sorvek_vadoza.sender", "sorvek_vadoza.receiver",
                              "sorvek_vadoza.orig_receiver", "sorvek_vadoza.text"});
    // One line holds both messages: the filter selects the packet by its SCP part, and the Vadoza
    // fields of the same packet are printed with it.
    ASSERT_EQ(textLines.size(), 1u);
    std::vector<std::string> f = split(textLines[0], '|');
    ASSERT_EQ(f.size(), 14u) << textLines[0];
    // 40108 is 0x9CAC, the SCP magic number.
    EXPECT_EQ(f[0], "40108");
    EXPECT_EQ(f[1], "1");
    EXPECT_EQ(f[2], "taskControl");
    EXPECT_EQ(f[3], "sensor");
    // The SCP size counts the terminating NUL: 22 characters of text give 23.
    EXPECT_EQ(f[4], std::to_string(std::strlen("<Sensor name=\"front\"/>") + 1));
    EXPECT_EQ(f[5], "<Sensor name=\"front\"/>");
    EXPECT_EQ(f[6], std::to_string(vad.size()));
    EXPECT_EQ(f[7], std::to_string(27 + 3 + 7));
    EXPECT_EQ(f[8], "12");
    // The frame was built with flags 2. Either display form of a true boolean is accepted.
    EXPECT_TRUE(f[9] == "1" || f[9] == "True") << f[9];
    EXPECT_EQ(f[10], "GUI");
    EXPECT_EQ(f[11], "ProcMgr");
    EXPECT_EQ(f[12], "");
    EXPECT_EQ(f[13], "startModule name=<x>");
}

} // namespace
