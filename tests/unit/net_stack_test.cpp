/*
 * Runs the platform TCP calls against real sockets on the loopback interface. Where a peer is
 * needed, a server thread accepts from loopback_listener while the test thread opens a connection,
 * ticks it until it is established and goes on ticking to move data and notice the close. Results
 * shared with the server thread are read only after it has been joined. The stack is started at
 * the top of each test.
 */
#include "net_stack.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A listener on 127.0.0.1, port 0; accepted sockets inherit its receive
// buffer size when one is given.
class loopback_listener {
public:
    explicit loopback_listener(int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before listen, because accepted sockets take the size over from the listener and the
        // window is settled during the handshake.
        if (receive_buffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(fd_, 1), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        // Port 0 let the kernel choose a free port, so the real number is known only after
        // getsockname has filled the address in.
        port_ = ntohs(address.sin_port);
    }
    ~loopback_listener() { ::close(fd_); }
    loopback_listener(const loopback_listener&) = delete;
    loopback_listener& operator=(const loopback_listener&) = delete;

    int port() const { return port_; }
    // The next connection, or -1 when none comes within 10 s.
    int accept_one() const {
        pollfd entry = {fd_, POLLIN, 0};
        return ::poll(&entry, 1, 10000) == 1 ? ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// In host byte order, with the first quad in the top byte, the same form that resolve returns.
constexpr std::uint32_t loopback = 0x7F000001;

// The period of 23 shares no factor with power-of-two block sizes, so a lost or repeated block
// shifts the letters. Dropping 512 bytes, for example, moves the text on by 6 letters, and the
// comparison fails.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>('a' + i % 23);
    }
    return out;
}

// Reads exactly count bytes (less only at close, error or after 10 s).
std::string read_exactly(int fd, std::size_t count) {
    std::string got;
    char chunk[65536];
    while (got.size() < count) {
        pollfd entry = {fd, POLLIN, 0};
        if (::poll(&entry, 1, 10000) != 1) {
            break;
        }
        // Never asks for more than is still missing, so bytes behind count stay in the socket.
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) {
            break;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// Ticks until the connection is gone, collecting what arrives.
std::string collect(platform::tcp_connection& connection) {
    // The loop ends only when a tick returns 0, so the peer has to close or this goes on for ever.
    // A tick may bring nothing, which is why a read of 0 bytes is not taken as the end.
    std::string got;
    char chunk[512];
    while (platform::tcp_tick(connection) != 0) {
        const int n = platform::read_arrived(connection, chunk, 511);
        if (n > 0) {
            got.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return got;
}

// False means that the open was refused or that the connection was lost before it was established.
bool establish(platform::tcp_connection& connection, int port) {
    if (!platform::open_connection(connection, loopback, port)) {
        return false;
    }
    while (!platform::is_established(connection)) {
        if (platform::tcp_tick(connection) == 0) {
            return false;
        }
    }
    return true;
}

TEST(NetStack, DottedQuadsNeedNoLookup) {
    platform::start_network_stack();
    EXPECT_EQ(platform::resolve("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(platform::resolve("010.000.000.001"), 0x0A000001u);  // decimal, not octal
    EXPECT_EQ(platform::resolve("255.255.255.255"), 0xFFFFFFFFu);
    // The result is 0 here as well as for the empty name below, so the value alone does not tell
    // the two apart.
    EXPECT_EQ(platform::resolve("0.0.0.0"), 0u);
}

// The threads of this process; the system resolver works on threads of its own.
std::size_t thread_count() {
    std::size_t count = 0;
    // The iterator leaves out the dot entries, so each entry is one thread.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// An empty name is refused before the system resolver is asked: no lookup
// thread starts, so no resolver file or socket is touched either.
TEST(NetStack, EmptyNameIsRefusedWithoutALookup) {
    platform::start_network_stack();
    // The check after the call means something only from a baseline of one thread. A server thread
    // left running by another test would fail it here.
    ASSERT_EQ(thread_count(), 1u);
    EXPECT_EQ(platform::resolve(""), 0u);
    EXPECT_EQ(thread_count(), 1u);
}

TEST(NetStack, WriteReturnsOnceASlowReaderHasTakenEveryByte) {
    platform::start_network_stack();
    // A small receive buffer and a reader that sleeps first make 4 MiB pile up on the sending
    // side, so the write has to cope with a peer that takes nothing for a while.
    loopback_listener listener(4096);
    const std::string request = pattern(4 * 1024 * 1024);
    std::string received;
    std::thread server([&] {
        const int fd = listener.accept_one();
        std::this_thread::sleep_for(200ms);
        received = read_exactly(fd, request.size());
        ::send(fd, "done", 4, MSG_NOSIGNAL);
        ::close(fd);
    });
    platform::tcp_connection connection;
    ASSERT_TRUE(establish(connection, listener.port()));
    const int queued =
        platform::sock_write(connection, request.data(), static_cast<int>(request.size()));
    platform::flush_connection(connection);
    const std::string reply = collect(connection);
    // The join comes before any look at received, which the server thread fills.
    server.join();
    EXPECT_EQ(queued, static_cast<int>(request.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(received == request);
    EXPECT_EQ(reply, "done");
}

TEST(NetStack, TickDoesNotWaitWhileBytesAreUnread) {
    platform::start_network_stack();
    loopback_listener listener;
    std::promise<void> all_read;
    bool closed_after_all_read = false;
    std::thread server([&] {
        const int fd = listener.accept_one();
        ::send(fd, pattern(1000).data(), 1000, MSG_NOSIGNAL);
        // The server holds the connection open until the client reports all 1000 bytes read. The
        // first read takes at most 511, so some are left over; a tick that waited for new traffic
        // with those unread would stall until the 5 s run out, and this would be false.
        closed_after_all_read =
            all_read.get_future().wait_for(5s) == std::future_status::ready;
        ::close(fd);
    });
    platform::tcp_connection connection;
    ASSERT_TRUE(establish(connection, listener.port()));
    std::string got;
    char chunk[512];
    int largest = 0;
    // The length is tested before the tick, because a tick after the last byte would wait for a
    // close that the server makes only after set_value.
    while (got.size() < 1000 && platform::tcp_tick(connection) != 0) {
        const int n = platform::read_arrived(connection, chunk, 511);
        if (n > 0) {
            largest = std::max(largest, n);
            got.append(chunk, static_cast<std::size_t>(n));
        }
    }
    all_read.set_value();
    got += collect(connection);
    server.join();
    EXPECT_TRUE(closed_after_all_read);
    // At least one read filled the whole 511 bytes asked for, so waiting data is handed out up to
    // the limit.
    EXPECT_EQ(largest, 511);
    EXPECT_EQ(got, pattern(1000));
    // A finished connection can still be ticked and read, and both calls go on giving 0.
    EXPECT_EQ(platform::tcp_tick(connection), 0);
    EXPECT_EQ(platform::read_arrived(connection, chunk, 511), 0);
}

// What arrives waits in the stack's one receive block, so a second
// connection is refused while the first exists, and allowed once it is gone;
// opening the first one's record again is refused too.
TEST(NetStack, OneConnectionAtATime) {
    platform::start_network_stack();
    loopback_listener listener;
    std::thread server([&] {
        const int first = listener.accept_one();
        ::send(first, "one", 3, MSG_NOSIGNAL);
        ::close(first);
        const int second = listener.accept_one();
        ::send(second, "two", 3, MSG_NOSIGNAL);
        ::close(second);
    });
    platform::tcp_connection first;
    platform::tcp_connection refused;
    platform::tcp_connection second;
    // Outcomes are kept in variables and checked after the join, so a failed step does not leave
    // the test while the server thread is running.
    const bool first_up = establish(first, listener.port());
    // Tried before first is collected: the server may already have sent and closed, but the client
    // side has not yet been ticked to its end, so the connection still counts.
    const bool refused_up = platform::open_connection(refused, loopback, listener.port());
    const bool reopened = platform::open_connection(first, loopback, listener.port());
    const std::string first_reply = first_up ? collect(first) : "";
    const bool second_up = establish(second, listener.port());
    const std::string second_reply = second_up ? collect(second) : "";
    server.join();
    EXPECT_TRUE(first_up);
    EXPECT_FALSE(refused_up);
    EXPECT_FALSE(reopened);  // and the first connection goes on unharmed
    EXPECT_EQ(first_reply, "one");
    EXPECT_TRUE(second_up);
    EXPECT_EQ(second_reply, "two");
}

}  // namespace
