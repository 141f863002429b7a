// The harness's own tools, where a wrong answer would let a test pass that
// should fail.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"

namespace {

// connected() is what tells that voq never connected, so it must see a
// connection that did come, without anyone accepting it.
TEST(IdleListener, SeesAConnectionThatNobodyAccepted) {
    const e2e::idle_listener listener;
    EXPECT_FALSE(listener.connected());
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The handshake's last ACK may still be on its way when connect returns.
    EXPECT_TRUE(listener.connected(std::chrono::seconds(5)));
    ::close(client);
}

}  // namespace
