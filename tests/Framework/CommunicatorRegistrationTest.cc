// A host that registers the port of its TCP server connection itself, as hosts
// did before the communicator registered it: each package reaches it once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "CommTestSupport.hh"
#include "NetPackage.hh"
#include "support/Fd.hh"

namespace {

class CountingHost : public Framework::Communicator
{
public:
    explicit CountingHost(Util::ErrorBase* reporter)
        : Framework::Communicator("Module", nullptr, reporter, "lo")
    {
    }
    void incomingPackage(const Com::NetPackage& pkg) override
    {
        packages.emplace_back(static_cast<const char*>(pkg.getData()), pkg.getSize());
    }
    std::vector<std::string> packages;
};

class CommunicatorRegistrationTest : public CommTest::CommFixture
{
};

TEST_F(CommunicatorRegistrationTest, AHostThatRegistersItsTcpServerConnectionGetsEachPackageOnce)
{
    CountingHost host(&mReporter);
    ASSERT_TRUE(host.createConnectionTCPServer("Server", 0));
    Com::PortBase* server = mHandler.getReceivePort("Server", false, false);
    ASSERT_NE(server, nullptr);
    const int port = server->getId();
    // The host's own registration, by number and by the port object.
    host.registerPortCallback(port);
    host.registerPortCallback(server, false);

    SorvekTest::Fd client(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    const std::string bytes = "abc";
    ASSERT_EQ(send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    // Bounded: at most about ten seconds of updates until the bytes have come.
    for (int i = 0; i < 10000 && host.packages.empty(); ++i) {
        host.update(0.0);
        usleep(1000);
    }
    for (int i = 0; i < 5; ++i)
        host.update(0.0);
    ASSERT_EQ(host.packages.size(), 1u);
    EXPECT_EQ(host.packages[0], bytes);
}

} // namespace
