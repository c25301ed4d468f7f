/*
 * Checks what PortBase does by itself, without a derived port: defaults, enumeration values,
 * address handling, closing, copying and the static helpers for interfaces and host names.
 * Operations that need a real transport are expected to fail here. The descriptor is a plain
 * number to the class: close() releases it, while copying and destroying leave it alone. Tests
 * that deal with descriptors therefore open and release their own and compare counts of open ones.
 */
#include "PortBase.hh"

#include "support/Net.hh"
#include "support/StderrCapture.hh"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using Com::PortBase;

namespace {

/// Exposes the protected fields a test needs to arrange.
class OpenPort : public PortBase
{
public:
    // Lets a test mark a port as connected without a real connection, so that close() has
    // something to reset.
    void setConnected(bool c) { mConnected = c; }
};

bool fdIsOpen(int fd)
{
    // F_GETFD changes nothing and fails on a closed descriptor, which makes it a harmless probe.
    return fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST(PortBaseTest, FreshPortHasTheDocumentedDefaults)
{
    PortBase port;
    EXPECT_EQ(port.getProtocol(), PortBase::protoVadoza);
    EXPECT_EQ(port.getDescriptor(), -1);
    EXPECT_FALSE(port.isConnected());
    EXPECT_FALSE(port.isClone());
    EXPECT_FALSE(port.mustClone());
    EXPECT_FALSE(port.isDisabled());
    EXPECT_EQ(port.getRefCount(), 0);
    EXPECT_EQ(port.getTransmitSize(), 0);
    EXPECT_EQ(port.getRemovedDescriptor(false), -1);
    EXPECT_EQ(port.getSendFactor(), 1u);
    EXPECT_EQ(port.getParent(), nullptr);
    EXPECT_EQ(port.getClone(), nullptr);
    EXPECT_TRUE(port.hasValidAddress());
    // With true the call reads the mark and resets it, so a fresh port reports a new partner
    // exactly once.
    EXPECT_TRUE(port.hasNewPartner(true));
    EXPECT_FALSE(port.hasNewPartner(true));
}

TEST(PortBaseTest, EnumerationsHaveTheirWireValues)
{
    // Both arrays list the names in the order of their expected values 0 to 8, so inserting or
    // reordering an enumerator makes a comparison fail.
    const PortBase::PortType types[] = {PortBase::udpSend,   PortBase::udpReceive, PortBase::tcpServer,
                                        PortBase::tcpClient, PortBase::udp,        PortBase::tcp,
                                        PortBase::mcSend,    PortBase::mcReceive,  PortBase::mc};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(static_cast<int>(types[i]), i);
    const PortBase::PortProtocol protocols[] = {
        PortBase::protoRaw, PortBase::protoVadoza, PortBase::protoTALVEN,
        PortBase::protoSCP, PortBase::protoMagic,  PortBase::protoGSI,
        PortBase::protoKWP, PortBase::protoRDB,    PortBase::protoSUMO};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(static_cast<int>(protocols[i]), i);
}

TEST(PortBaseTest, UnsupportedOperationsReturnFalseOrNothing)
{
    PortBase port;
    // The port's own address merely serves as a non-null target for read().
    void* tgt = reinterpret_cast<void*>(&port);
    char data[4] = "abc";
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(port.write(data, 3, -1));
    EXPECT_FALSE(port.read(tgt));
    EXPECT_FALSE(port.pushBack(data, 3));
    EXPECT_EQ(port.getPushBackSize(), 0);
    EXPECT_FALSE(port.checkForClient());
}

TEST(PortBaseTest, SendAndReceiveCapabilityFollowTheKind)
{
    struct Case
    {
        PortBase::PortType type;
        bool send;
        bool receive;
    };
    // The kinds named for one direction can do only that one; the other five can do both.
    const Case cases[] = {
        {PortBase::udpSend, true, false},  {PortBase::udpReceive, false, true},
        {PortBase::tcpServer, true, true}, {PortBase::tcpClient, true, true},
        {PortBase::udp, true, true},       {PortBase::tcp, true, true},
        {PortBase::mcSend, true, false},   {PortBase::mcReceive, false, true},
        {PortBase::mc, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        PortBase port;
        port.setType(c.type);
        EXPECT_EQ(port.getType(), c.type);
        EXPECT_EQ(port.canSend(), c.send);
        EXPECT_EQ(port.canReceive(), c.receive);
    }
}

TEST(PortBaseTest, HostOrderAddressIsStoredInNetworkOrderAndPrintedFirstOctetFirst)
{
    PortBase port;
    const unsigned long hostOrder = (127ul << 24) | (1ul << 16) | (2ul << 8) | 3ul;
    port.setAddress(hostOrder);
    EXPECT_EQ(port.getAddress(), hostOrder);
    EXPECT_EQ(port.address2string(), "127.1.2.3");

    // A network-order value as it stands in a socket address.
    struct in_addr sin;
    // The overload with an argument expects network order, as inet_pton() delivers it. On a
    // little-endian machine, confusing the two orders would print 6.5.4.127.
    ASSERT_EQ(inet_pton(AF_INET, "127.4.5.6", &sin), 1);
    EXPECT_EQ(port.address2string(sin.s_addr), "127.4.5.6");
}

TEST(PortBaseTest, DottedTextIsAcceptedOnlyWhenItIsAStrictIPv4Address)
{
    struct Case
    {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"127.0.0.1", true},   {"0.0.0.0", true},      {"127.255.0.9", true}, {"127.1", false},
        {"256.0.0.1", false},  {"localhost", false},   {"", false},           {"0x7f.0.0.1", false},
        {"127.0.0.1 ", false}, {"127.0.0.1.5", false}, {"-1.0.0.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PortBase port;
        port.setAddress((127ul << 24) | 9ul);
        EXPECT_EQ(port.setAddress(std::string(c.text)), c.valid);
        // A refusal marks the port invalid even though the earlier address is kept, so a caller
        // has to ask hasValidAddress() and not judge by the address.
        EXPECT_EQ(port.hasValidAddress(), c.valid);
        if (c.valid)
            EXPECT_EQ(port.address2string(), c.text);
        else
            EXPECT_EQ(port.address2string(), "127.0.0.9"); // the old address stays
    }
}

TEST(PortBaseTest, ValidAddressAfterARefusedOneMakesThePortValidAgain)
{
    PortBase port;
    EXPECT_FALSE(port.setAddress(std::string("not an address")));
    EXPECT_FALSE(port.hasValidAddress());
    // The numeric overload clears the invalid mark as well, so one refused text does not spoil the
    // port for good.
    port.setAddress(static_cast<unsigned long>(INADDR_LOOPBACK));
    EXPECT_TRUE(port.hasValidAddress());
}

TEST(PortBaseTest, UnsupportedSettingsWriteOneLineEach)
{
    struct Case
    {
        const char* name;
        bool (*call)(PortBase&);
        const char* line;
    };
    const Case cases[] = {
        {"receive buffer", [](PortBase& p) { return p.setRcvBufferSize(4096); },
         "ComHandler::setRcvBufferSize: not supported by this port! (id = 4711)\n"},
        {"send buffer", [](PortBase& p) { return p.setSendBufferSize(4096); },
         "ComHandler::setSendBufferSize: not supported by this port! (id = 4711)\n"},
        {"time-out", [](PortBase& p) { return p.setTimeout(250); },
         "ComHandler::setTimeout: not supported by this port! (id = 4711)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortBase port;
        // The messages quote the port number as the id, so it is set to a value that can be
        // recognised.
        port.setPort(4711);
        SorvekTest::StderrCapture err;
        EXPECT_FALSE(c.call(port));
        EXPECT_EQ(err.stop(), c.line);
    }
}

TEST(PortBaseTest, CloseOfDescriptorZeroLeavesItOpenButMarksThePortClosed)
{
    // Descriptor 0 may be closed or shared with the test runner. Placing a pipe end there gives
    // the test an open descriptor of its own, and the original is saved to be put back.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(pipeFds[0], 0), 0);

    OpenPort port;
    port.setDescriptor(0);
    port.setConnected(true);
    // close() succeeds and resets the port, but does not close descriptor 0, which is normally the
    // standard input of the process.
    EXPECT_TRUE(port.close());
    EXPECT_EQ(port.getDescriptor(), -1);
    EXPECT_FALSE(port.isConnected());
    EXPECT_TRUE(fdIsOpen(0));

    // The checks above use EXPECT and not ASSERT, so a failure still gets here and standard input
    // is restored for the tests that follow.
    dup2(savedStdin, 0);
    close(savedStdin);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(PortBaseTest, CloseReleasesAPositiveDescriptor)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GT(fd, 0);
    PortBase port;
    port.setDescriptor(fd);
    EXPECT_TRUE(port.close());
    EXPECT_FALSE(fdIsOpen(fd));
    EXPECT_EQ(port.getDescriptor(), -1);
}

TEST(PortBaseTest, CopiesTakeEveryFieldAndNeitherCloseNorDuplicateTheDescriptor)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GT(fd, 0);
    // Taken after the socket was opened, so a copy that duplicated the descriptor would raise the
    // count by one.
    const int fdsBefore = SorvekTest::countOpenFds();
    {
        PortBase port;
        port.setDescriptor(fd);
        port.setPort(5211);
        port.setProtocol(PortBase::protoRDB);
        port.setType(PortBase::udpReceive);
        port.setAddress((127ul << 24) | 7ul);
        port.setBroadcast(false);
        port.alwaysSend(false);
        port.disable();
        port.incRefCount();
        port.incRefCount();
        // Resets the mark in the source, so that the copy's false further down can only come from
        // copying and not from the default, which is true.
        port.hasNewPartner(true);

        PortBase copy(port);
        PortBase assigned;
        assigned = port;
        // Both ways of copying must carry over the same values, including the registration count
        // of 2, which does not start again at zero.
        for (const PortBase* p : {&copy, &assigned}) {
            EXPECT_EQ(p->getDescriptor(), fd);
            EXPECT_EQ(p->getId(), 5211);
            EXPECT_EQ(p->getProtocol(), PortBase::protoRDB);
            EXPECT_EQ(p->getType(), PortBase::udpReceive);
            EXPECT_EQ(p->address2string(), "127.0.0.7");
            EXPECT_TRUE(p->isDisabled());
            EXPECT_EQ(p->getRefCount(), 2);
        }
        EXPECT_FALSE(copy.hasNewPartner(false));
        EXPECT_EQ(SorvekTest::countOpenFds(), fdsBefore);
    }
    // Three ports holding this number have been destroyed by now. It is still open, so whoever
    // owns the descriptor must close it explicitly.
    EXPECT_TRUE(fdIsOpen(fd));
    close(fd);
}

TEST(PortBaseTest, RegistrationCountGoesUpAndDown)
{
    PortBase port;
    port.incRefCount();
    port.incRefCount();
    port.decRefCount();
    EXPECT_EQ(port.getRefCount(), 1);
}

TEST(PortBaseTest, LoopbackInterfaceHasTheLoopbackAddressAndAZeroHardwareAddress)
{
    // The address comes back in host order, so it can be compared with INADDR_LOOPBACK directly.
    EXPECT_EQ(PortBase::getAddrOnIface("lo"), static_cast<unsigned int>(INADDR_LOOPBACK));
    EXPECT_EQ(PortBase::getHwAddrOnIface("lo"), "00:00:00:00:00:00");
}

TEST(PortBaseTest, UnknownOrMalformedInterfaceNamesYieldZeroAndInvalid)
{
    // Linux allows 15 characters in an interface name, so 64 would overrun a fixed name field if
    // the length went unchecked. "lo\n" shows that a name is not trimmed to fit an existing
    // interface.
    const std::string tooLong(64, 'x');
    const char* names[] = {"no-such-if0", "", tooLong.c_str(), "lo\n"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PortBase::getAddrOnIface(name), 0u);
        EXPECT_EQ(PortBase::getHwAddrOnIface(name), "invalid");
    }
    EXPECT_EQ(PortBase::getAddrOnIface(nullptr), 0u);
    EXPECT_EQ(PortBase::getHwAddrOnIface(nullptr), "invalid");
}

TEST(PortBaseTest, InterfaceHelpersLeaveNoDescriptorBehind)
{
    const int before = SorvekTest::countOpenFds();
    // Success and failure take different ways out of the helpers. A descriptor left open on any
    // one of these four calls would raise the count by 50.
    for (int i = 0; i < 50; ++i) {
        PortBase::getAddrOnIface("lo");
        PortBase::getAddrOnIface("no-such-if0");
        PortBase::getHwAddrOnIface("lo");
        PortBase::getHwAddrOnIface("no-such-if0");
    }
    EXPECT_EQ(SorvekTest::countOpenFds(), before);
}

TEST(PortBaseTest, TestInterfaceAddressMatchesTheSystemsView)
{
    const std::string iface = SorvekTest::testIface();
    // Without a prepared interface there is nothing dependable to compare with, so the test is
    // skipped and not failed.
    if (iface.empty())
        GTEST_SKIP() << "needs the private test namespace (SORVEK_TEST_IFACE)";
    unsigned int addr = PortBase::getAddrOnIface(iface.c_str());
    EXPECT_NE(addr, 0u);
    EXPECT_NE(addr, static_cast<unsigned int>(INADDR_LOOPBACK));
    std::string hw = PortBase::getHwAddrOnIface(iface.c_str());
    // Six pairs of hexadecimal digits and five colons make 17 characters.
    EXPECT_EQ(hw.size(), 17u);
    EXPECT_NE(hw, "invalid");
}

TEST(PortBaseTest, HostAddressOfANumericNameIsReturnedInHostOrder)
{
    EXPECT_EQ(PortBase::getHostAddress("127.0.0.1"), static_cast<unsigned int>(INADDR_LOOPBACK));
    SorvekTest::StderrCapture err;
    // A null name must give 0 and a message on stderr; the capture starts only now, so the output
    // belongs to this call.
    EXPECT_EQ(PortBase::getHostAddress(nullptr), 0u);
    EXPECT_NE(err.stop().find("Unknown Host"), std::string::npos);
}
