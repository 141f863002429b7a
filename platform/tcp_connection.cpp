// The one TCP connection: opened without waiting, ticked until it is
// established and again until it is gone, written whole, read as it arrives.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net_stack.h"
#include "net_stack_internal.h"

namespace platform {

namespace {

// Each take from the socket costs a system call and its ACK; a block this
// large keeps a long reply near the cost of reading it straight. It lives
// here rather than in the record so that the record is small; it belongs
// to the one connection.
char receive_block[262144];
constexpr int receive_block_size = static_cast<int>(sizeof receive_block);

// The record of the connection from a successful open until it is gone.
// The Ctrl-C handler reads this pointer and the record's descriptor and
// nothing else, so those two change only while Ctrl-C is held back.
tcp_connection* active = nullptr;

void take_up(tcp_connection& connection, int fd) {
    const stack::interrupt_guard guard;
    connection.fd = fd;
    active = &connection;
}

// The peer has closed or reset the connection: our side closes at once;
// what was taken in stays readable until the connection is released.
void close_own_side(tcp_connection& connection) {
    const stack::interrupt_guard guard;
    ::close(connection.fd);
    connection.fd = -1;
    connection.state = connection_state::draining;
}

// Closes the descriptor, drops what is unread and lets the record go: the
// connection is gone.
void release(tcp_connection& connection) {
    const stack::interrupt_guard guard;
    if (connection.fd >= 0) {
        ::close(connection.fd);
        connection.fd = -1;
    }
    if (active == &connection) {
        active = nullptr;
    }
    connection.state = connection_state::gone;
    connection.unread_start = 0;
    connection.unread_end = 0;
}

// Moves what the socket holds behind the unread bytes (there must be room);
// false when it had nothing yet.
bool take_in(tcp_connection& connection) {
    const int room = receive_block_size - connection.unread_end;
    const ssize_t got = ::recv(connection.fd, receive_block + connection.unread_end,
                               static_cast<std::size_t>(room), MSG_DONTWAIT);
    if (got > 0) {
        connection.unread_end += static_cast<int>(got);
        return true;
    }
    if (got == 0) {
        close_own_side(connection);
        return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return false;
    }
    // A reset: the system hands over every byte that came before it, so
    // the socket holds nothing more; what was taken in is still the
    // client's, also when the reset came while the request was written.
    close_own_side(connection);
    return true;
}

// A reset can only follow the handshake: one that is already there when the
// attempt is first looked at means that the connection was established.
bool reset_after_handshake(int error) { return error == ECONNRESET || error == EPIPE; }

std::uint16_t tick_connecting(tcp_connection& connection) {
    const std::int64_t left = connection.connect_deadline_ms - stack::now_ms();
    if (left <= 0) {
        release(connection);
        return 0;
    }
    pollfd entry = {connection.fd, POLLOUT, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
        return 1;  // the time-out is the next tick's to see
    }
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    // After a reset the connection stays open for now: what the peer sent
    // before it is still in the socket, for the receive loop to take.
    if (error != 0 && !reset_after_handshake(error)) {
        release(connection);
        return 0;
    }
    connection.state = connection_state::open;
    connection.established = true;
    return 1;
}

// A send error after which the socket still hands over what the peer sent,
// then its close or the error.
bool peer_is_gone(int error) {
    return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == ECONNABORTED ||
           error == EHOSTUNREACH || error == ENETUNREACH;
}

// Waits until the socket takes more bytes, taking in what arrives meanwhile
// so that a peer that answers before it has read everything is not stalled.
void wait_to_send(tcp_connection& connection) {
    const bool room = connection.unread_end < receive_block_size;
    pollfd entry = {connection.fd, static_cast<short>(POLLOUT | (room ? POLLIN : 0)), 0};
    if (::poll(&entry, 1, -1) > 0 && room && (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        take_in(connection);
    }
}

// Addresses that are never a destination: "this network" (0.0.0.0/8, the
// address 0 included), multicast and the broadcast address.
bool never_a_destination(std::uint32_t address) {
    return address >> 24 == 0 || address >> 28 == 0xE || address == 0xFFFFFFFFu;
}

}  // namespace

namespace stack {

void reset_connection_at_once() {
    if (active != nullptr && active->fd >= 0) {
        const linger reset = {1, 0};
        ::setsockopt(active->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(active->fd);
    }
}

void release_connection() {
    if (active != nullptr) {
        release(*active);
    }
}

}  // namespace stack

bool open_connection(tcp_connection& connection, std::uint32_t address, std::int32_t port) {
    // One connection at a time: its record is in use until it is gone, and
    // meanwhile nothing is opened. Any other record is left gone, so that a
    // tick on a refused record reports 0.
    if (&connection != active) {
        connection.fd = -1;
        connection.state = connection_state::gone;
        connection.established = false;
        connection.unread_start = 0;
        connection.unread_end = 0;
    }
    if (active != nullptr || never_a_destination(address) || port < 1 || port > 65535) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = htonl(address);
    connection.connect_deadline_ms = stack::now_ms() + stack::configured.connect_ms;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
        connection.state = connection_state::open;
        connection.established = true;
    } else if (errno == EINPROGRESS) {
        connection.state = connection_state::connecting;
    } else {
        // Refused by a reset (nothing listens) the attempt was made and
        // failed; any other error is a destination the system will not try.
        const bool attempted = errno == ECONNREFUSED;
        ::close(fd);
        return attempted;
    }
    take_up(connection, fd);
    return true;
}

bool is_established(const tcp_connection& connection) { return connection.established; }

std::uint16_t tcp_tick(tcp_connection& connection) {
    if (connection.state == connection_state::gone) {
        return 0;
    }
    if (connection.state == connection_state::connecting) {
        return tick_connecting(connection);
    }
    if (connection.unread_start < connection.unread_end) {
        return 1;
    }
    connection.unread_start = 0;
    connection.unread_end = 0;
    while (connection.state == connection_state::open && !take_in(connection)) {
        pollfd entry = {connection.fd, POLLIN, 0};
        ::poll(&entry, 1, -1);  // an established connection has no timer
    }
    if (connection.unread_start < connection.unread_end) {
        return 1;
    }
    release(connection);
    return 0;
}

int sock_write(tcp_connection& connection, const char* bytes, int count) {
    int queued = 0;
    while (queued < count) {
        if (connection.state == connection_state::connecting) {
            if (tcp_tick(connection) == 0) {
                break;
            }
            continue;
        }
        if (connection.state != connection_state::open) {
            break;
        }
        const ssize_t sent = ::send(connection.fd, bytes + queued,
                                    static_cast<std::size_t>(count - queued),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            queued += static_cast<int>(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_to_send(connection);
        } else if (peer_is_gone(errno)) {
            // What the peer sent before stays in the socket for the receive
            // loop to take, up to its close or reset.
            break;
        } else if (errno != EINTR) {
            release(connection);
        }
    }
    return queued;
}

void flush_connection(tcp_connection& connection) {
    if (connection.state == connection_state::open) {
        const int on = 1;
        ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

int read_arrived(tcp_connection& connection, char* into, int count) {
    const int available = connection.unread_end - connection.unread_start;
    const int taken = count < available ? count : available;
    if (taken <= 0) {
        return 0;
    }
    std::memcpy(into, receive_block + connection.unread_start, static_cast<std::size_t>(taken));
    connection.unread_start += taken;
    return taken;
}

void close_connection(tcp_connection& connection) {
    if (connection.state != connection_state::gone) {
        release(connection);
    }
}

}  // namespace platform
