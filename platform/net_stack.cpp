#include "net_stack.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process_exit.h"
#include "text_output.h"

namespace platform {

namespace {

constexpr int interrupted_status = 255;
constexpr std::int64_t most_seconds = 86400;

struct configuration {
    std::int64_t lookup_timeout_ms;
    std::int64_t connect_timeout_ms;
};

configuration stack_configuration = {120 * 1000, 30 * 1000};

// Ctrl-C was ignored when the process started (a shell's background job):
// it stays ignored, and nothing here waits for it or takes it.
bool interrupts_ignored = false;

// Each take from the socket costs a system call and its ACK; a block this
// large keeps a long reply near the cost of reading it straight. It lives
// here rather than in the record so that the record is small; it belongs
// to the one connection that exists.
char receive_block[262144];
constexpr int receive_block_size = static_cast<int>(sizeof receive_block);

// Every connection from a successful open until it is gone; the Ctrl-C
// handler walks it, so it only changes while Ctrl-C is held back.
tcp_connection* linked_connections = nullptr;

std::int64_t now_ms() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Holds Ctrl-C back for the life of the guard.
class interrupt_guard {
public:
    interrupt_guard() {
        sigset_t interrupt;
        ::sigemptyset(&interrupt);
        ::sigaddset(&interrupt, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous_);
    }
    ~interrupt_guard() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    interrupt_guard(const interrupt_guard&) = delete;
    interrupt_guard& operator=(const interrupt_guard&) = delete;

private:
    sigset_t previous_;
};

// The most bytes of an unusable value that its message shows.
constexpr int shown_value_limit = 64;

// The message stays one line whatever the value holds: a long value is cut
// (marked by "..."), and control bytes are shown as "?".
[[noreturn]] void refuse_setting(const char* name, const char* text) {
    char shown[shown_value_limit + 1];
    int length = 0;
    for (; text[length] != '\0' && length < shown_value_limit; ++length) {
        const auto byte = static_cast<unsigned char>(text[length]);
        shown[length] = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
    }
    const char* const rest = text[length] != '\0' ? "..." : "";
    shown[length] = '\0';
    stderr_printf("Network stack: %s=%s%s is not a whole number of seconds from 1 to %lld\n", name,
                  shown, rest, static_cast<long long>(most_seconds));
    normal_exit(bad_configuration_status);
}

// A setting in whole seconds; one that is set but unusable ends the process.
std::int64_t timeout_setting_ms(const char* name, std::int64_t default_seconds) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return default_seconds * 1000;
    }
    // Leading zeros count for nothing; the value stops growing once it is
    // out of range, so no number of digits can overflow it.
    std::int64_t seconds = 0;
    int length = 0;
    for (; text[length] >= '0' && text[length] <= '9'; ++length) {
        if (seconds <= most_seconds) {
            seconds = seconds * 10 + (text[length] - '0');
        }
    }
    if (length == 0 || text[length] != '\0' || seconds < 1 || seconds > most_seconds) {
        refuse_setting(name, text);
    }
    return seconds * 1000;
}

void link_connection(tcp_connection& connection, int fd) {
    const interrupt_guard guard;
    connection.fd = fd;
    connection.next = linked_connections;
    linked_connections = &connection;
}

// The peer has closed or reset the connection: our side closes at once;
// what was taken in stays readable until the connection is released.
void close_own_side(tcp_connection& connection) {
    const interrupt_guard guard;
    ::close(connection.fd);
    connection.fd = -1;
    connection.state = connection_state::draining;
}

// Closes the descriptor, drops what is unread and unlinks: the connection is gone.
void release(tcp_connection& connection) {
    const interrupt_guard guard;
    if (connection.fd >= 0) {
        ::close(connection.fd);
        connection.fd = -1;
    }
    for (tcp_connection** link = &linked_connections; *link != nullptr; link = &(*link)->next) {
        if (*link == &connection) {
            *link = connection.next;
            break;
        }
    }
    connection.state = connection_state::gone;
    connection.unread_start = 0;
    connection.unread_end = 0;
}

void release_all() {
    while (linked_connections != nullptr) {
        release(*linked_connections);
    }
}

// Ctrl-C outside a name lookup: every open connection is reset and the run
// ends. Only async-signal-safe calls.
void on_interrupt(int) {
    for (tcp_connection* connection = linked_connections; connection != nullptr;
         connection = connection->next) {
        if (connection->fd >= 0) {
            const linger reset = {1, 0};
            ::setsockopt(connection->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(connection->fd);
        }
    }
    stderr_write("\nTerminating.", 13);
    ::_exit(interrupted_status);
}

bool parse_dotted_quad(const char* text, std::uint32_t& address) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') {
            return false;
        }
        std::uint32_t octet = 0;
        int digits = 0;
        while (digits < 3 && *text >= '0' && *text <= '9') {
            octet = octet * 10 + static_cast<std::uint32_t>(*text++ - '0');
            ++digits;
        }
        if (digits == 0 || octet > 255) {
            return false;
        }
        value = value << 8 | octet;
    }
    if (*text != '\0') {
        return false;
    }
    address = value;
    return true;
}

// The lookup runs on the system resolver's own thread. Ctrl-C and the
// resolver's completion signal are both held back and taken by one wait,
// so a Ctrl-C can neither be missed nor end the process here. The request
// is static because a lookup that cannot be cancelled still writes into it.
addrinfo lookup_hints;
gaicb lookup_request;
gaicb* lookup_requests[1] = {&lookup_request};

std::uint32_t await_lookup(const sigset_t& awaited) {
    const std::int64_t deadline = now_ms() + stack_configuration.lookup_timeout_ms;
    while (::gai_error(&lookup_request) == EAI_INPROGRESS) {
        const std::int64_t left = deadline - now_ms();
        if (left <= 0) {
            ::gai_cancel(&lookup_request);
            return 0;
        }
        const timespec wait = {static_cast<time_t>(left / 1000),
                               static_cast<long>(left % 1000 * 1000000)};
        if (::sigtimedwait(&awaited, nullptr, &wait) == SIGINT) {
            stderr_write("\nInterrupting", 13);
            ::gai_cancel(&lookup_request);
            return 0;
        }
    }
    if (::gai_error(&lookup_request) != 0) {
        return 0;
    }
    std::uint32_t address = 0;
    for (const addrinfo* found = lookup_request.ar_result; found != nullptr; found = found->ai_next) {
        if (found->ai_family == AF_INET) {
            address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    ::freeaddrinfo(lookup_request.ar_result);
    return address;
}

std::uint32_t look_up_name(const char* host) {
    if (::gai_error(&lookup_request) == EAI_INPROGRESS) {
        return 0;  // an earlier lookup that could not be cancelled still owns the request
    }
    lookup_hints = addrinfo{};
    lookup_hints.ai_family = AF_INET;
    lookup_hints.ai_socktype = SOCK_STREAM;
    lookup_request = gaicb{};
    lookup_request.ar_name = host;
    lookup_request.ar_request = &lookup_hints;

    // The completion signal stays blocked for good: one that comes after
    // the wait has given up must not end the process. An ignored Ctrl-C is
    // left out: blocked, it would be kept for the wait to take.
    sigset_t awaited;
    ::sigemptyset(&awaited);
    if (!interrupts_ignored) {
        ::sigaddset(&awaited, SIGINT);
    }
    ::sigaddset(&awaited, SIGRTMIN);
    ::pthread_sigmask(SIG_BLOCK, &awaited, nullptr);
    sigevent completion{};
    completion.sigev_notify = SIGEV_SIGNAL;
    completion.sigev_signo = SIGRTMIN;
    std::uint32_t address = 0;
    if (::getaddrinfo_a(GAI_NOWAIT, lookup_requests, 1, &completion) == 0) {
        address = await_lookup(awaited);
    }
    if (!interrupts_ignored) {
        sigset_t interrupt;
        ::sigemptyset(&interrupt);
        ::sigaddset(&interrupt, SIGINT);
        ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    }
    return address;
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

std::uint16_t tick_connecting(tcp_connection& connection) {
    const std::int64_t left = connection.connect_deadline_ms - now_ms();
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
    if (error != 0) {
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

}  // namespace

void start_network_stack() {
    stack_configuration.lookup_timeout_ms = timeout_setting_ms("VOQ_NET_LOOKUP_TIMEOUT", 120);
    stack_configuration.connect_timeout_ms = timeout_setting_ms("VOQ_NET_CONNECT_TIMEOUT", 30);
    struct sigaction inherited = {};
    ::sigaction(SIGINT, nullptr, &inherited);
    interrupts_ignored = inherited.sa_handler == SIG_IGN;
    if (!interrupts_ignored) {
        struct sigaction interrupt = {};
        interrupt.sa_handler = on_interrupt;
        ::sigemptyset(&interrupt.sa_mask);
        ::sigaction(SIGINT, &interrupt, nullptr);
    }
    set_shutdown_hook(release_all);
}

std::uint32_t resolve(const char* host) {
    std::uint32_t address = 0;
    if (parse_dotted_quad(host, address)) {
        return address;
    }
    return look_up_name(host);
}

bool open_connection(tcp_connection& connection, std::uint32_t address, std::int32_t port) {
    if (&connection == linked_connections) {
        return false;  // the record is in use: its fields must stay as they are
    }
    connection.next = nullptr;
    connection.fd = -1;
    connection.state = connection_state::gone;
    connection.established = false;
    connection.unread_start = 0;
    connection.unread_end = 0;
    const bool multicast = address >> 28 == 0xE;
    if (address == 0 || multicast || address == 0xFFFFFFFFu || port < 1 || port > 65535) {
        return false;
    }
    if (linked_connections != nullptr) {
        return false;  // the receive block is taken
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = htonl(address);
    connection.connect_deadline_ms = now_ms() + stack_configuration.connect_timeout_ms;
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
    link_connection(connection, fd);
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
