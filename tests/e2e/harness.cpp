#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef VOQ_BINARY
#error "VOQ_BINARY must name the built voq"
#endif
#ifndef VOQ_NETWORK_SHIM
#error "VOQ_NETWORK_SHIM must name the built network shim"
#endif

namespace e2e {

namespace {

using clock_type = std::chrono::steady_clock;

// The child's status when silent_name_server could not be set up.
constexpr int no_isolation_status = 125;

int remaining_ms(clock_type::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for fd to become readable; false when the deadline passed.
bool wait_readable(int fd, clock_type::time_point deadline) {
    for (;;) {
        pollfd entry = {fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Reads what is there; 0 at close or error.
ssize_t read_chunk(int fd, char* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got < 0 ? 0 : got;
    }
}

std::size_t expected_request_size(const std::string& bytes) {
    const std::size_t head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        return std::string::npos;
    }
    // A length that is no number (or too large for one) counts as no body:
    // this runs on the server's thread, where nothing may throw.
    std::size_t body = 0;
    const std::string key = "\r\nContent-Length: ";
    const std::size_t at = bytes.find(key);
    if (at != std::string::npos && at < head_end) {
        const char* digits = bytes.data() + at + key.size();
        if (std::from_chars(digits, bytes.data() + head_end, body).ec != std::errc()) {
            body = 0;
        }
    }
    return head_end + 4 + body;
}

// Sets one size option of the socket; a size of 0 leaves it alone.
bool set_size(int fd, int level, int option, int size) {
    return size == 0 || ::setsockopt(fd, level, option, &size, sizeof size) == 0;
}

// A socket of the given type bound to 127.0.0.1 and the port, with the
// sizes set before the bind; -1 on failure. Safe in a child after fork.
int bind_inside(int type, int port, socket_sizes sizes = {}) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (!set_size(fd, SOL_SOCKET, SO_RCVBUF, sizes.receive_buffer) ||
        !set_size(fd, IPPROTO_TCP, TCP_MAXSEG, sizes.segment_size) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A TCP socket bound to 127.0.0.1 on a port of the system's choice.
int bind_loopback(int* port, socket_sizes sizes = {}) {
    const int fd = bind_inside(SOCK_STREAM, 0, sizes);
    if (fd < 0) {
        throw std::runtime_error("bind failed");
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// A TCP socket listening on 127.0.0.1 on a port of the system's choice.
int listen_loopback(int* port, socket_sizes sizes = {}) {
    const int fd = bind_loopback(port, sizes);
    if (::listen(fd, 4) != 0) {
        ::close(fd);
        throw std::runtime_error("listen failed");
    }
    return fd;
}

// A folder of its own under /tmp, removed with all it holds when the run
// ends, by an exception too.
class temporary_folder {
public:
    temporary_folder() {
        char name[] = "/tmp/voq-e2e-XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = name;
    }
    ~temporary_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;

    std::filesystem::path path;
};

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes the whole content of path into sink when path names a regular file.
void take_regular_file(const std::string& path, std::string& sink) {
    std::error_code ignored;
    if (!path.empty() && std::filesystem::is_regular_file(path, ignored)) {
        std::ifstream file(path, std::ios::binary);
        sink.assign(std::istreambuf_iterator<char>(file), {});
    }
}

// Puts the file at path on target when path is not empty, else fd when it
// is not -1. Safe in a child after fork.
bool redirect(const std::string& path, int fd, int target) {
    if (!path.empty()) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
    }
    return fd < 0 || ::dup2(fd, target) == target;
}

// The child's side of silent_name_server: only async-signal-safe calls, as
// the child of a process with threads may make no others before exec.
struct isolation {
    std::string uid_map;
    std::string gid_map;
    std::string resolver_file;  // names 127.0.0.1 as the only name server
    std::string hosts_file;     // the hosts file voq sees
    std::string name_service_file;  // hosts from files and DNS alone; empty: none to cover
    std::string tcp_wmem;       // empty: the system's send buffers stay
    inside_voq_network server;  // port 0: no server inside
    int report_fd;              // the sockets made inside go back here
};

// The silent name server's socket and the listening socket of a server
// inside, as they travel from the child to the test.
constexpr int most_descriptors = 2;

// One byte that carries up to two descriptors over a local socket.
struct descriptor_message {
    descriptor_message() {
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = space;
        header.msg_controllen = sizeof space;
    }
    descriptor_message(const descriptor_message&) = delete;
    descriptor_message& operator=(const descriptor_message&) = delete;

    alignas(cmsghdr) char space[CMSG_SPACE(most_descriptors * sizeof(int))] = {};
    char byte = 0;
    iovec part = {&byte, 1};
    msghdr header{};
};

bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

bool isolate(const isolation& plan) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        !write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", plan.uid_map) ||
        !write_text("/proc/self/gid_map", plan.gid_map) ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(plan.resolver_file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(plan.hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        (!plan.name_service_file.empty() &&
         ::mount(plan.name_service_file.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) ||
        (!plan.tcp_wmem.empty() && !write_text("/proc/sys/net/ipv4/tcp_wmem", plan.tcp_wmem))) {
        return false;
    }
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::memcpy(loopback.ifr_name, "lo", 3);
    if (control < 0 || ::ioctl(control, SIOCGIFFLAGS, &loopback) != 0) {
        return false;
    }
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    if (::ioctl(control, SIOCSIFFLAGS, &loopback) != 0) {
        return false;
    }
    ::close(control);
    int inside[most_descriptors] = {bind_inside(SOCK_DGRAM, 53), -1};
    int count = 1;
    if (inside[0] < 0) {
        return false;
    }
    if (plan.server.port != 0) {
        inside[1] = bind_inside(SOCK_STREAM, plan.server.port, plan.server.sizes);
        if (inside[1] < 0 || ::listen(inside[1], 4) != 0) {
            return false;
        }
        count = 2;
    }
    descriptor_message message;
    const std::size_t size = static_cast<std::size_t>(count) * sizeof(int);
    message.header.msg_controllen = CMSG_SPACE(size);
    cmsghdr* header = CMSG_FIRSTHDR(&message.header);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(size);
    std::memcpy(CMSG_DATA(header), inside, size);
    const bool sent = ::sendmsg(plan.report_fd, &message.header, 0) == 1;
    for (int i = 0; i < count; ++i) {
        ::close(inside[i]);
    }
    return sent;
}

// The sockets made inside, from the child: the silent name server's and,
// when asked for, a server's listening one; -1 for each that did not come
// in time.
struct inside_sockets {
    int name_server = -1;
    int listener = -1;
};

inside_sockets receive_inside_sockets(int fd, clock_type::time_point deadline) {
    inside_sockets got;
    if (!wait_readable(fd, deadline)) {
        return got;
    }
    descriptor_message message;
    if (::recvmsg(fd, &message.header, MSG_CMSG_CLOEXEC) != 1 ||
        (message.header.msg_flags & MSG_CTRUNC) != 0) {
        return got;
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message.header);
    if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
        return got;
    }
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    int fds[most_descriptors] = {-1, -1};
    std::memcpy(fds, CMSG_DATA(header), std::min<std::size_t>(count, most_descriptors) * sizeof(int));
    got.name_server = fds[0];
    got.listener = fds[1];
    return got;
}

// Every datagram that waits on the socket, taken without waiting.
std::vector<std::string> drain_datagrams(int fd) {
    std::vector<std::string> datagrams;
    char datagram[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, datagram, sizeof datagram, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return datagrams;
        }
        datagrams.emplace_back(datagram, static_cast<std::size_t>(got));
    }
}

// The child's wait status once it has ended. Its pipes may close long
// before it does (voq started with them closed, say), so the wait is bounded
// too: at the deadline the child is killed, timed_out is set and the child
// reaped. None when the child cannot be waited for.
std::optional<int> wait_for_child(pid_t child, clock_type::time_point deadline, bool& timed_out) {
    // A pidfd turns readable when the child ends; where the kernel has none,
    // short sleeps stand in for it. (The system call itself: this glibc's
    // header declares pidfd_open without C linkage.)
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    int status = 0;
    bool status_known = true;
    for (;;) {
        const pid_t reaped = ::waitpid(child, &status, WNOHANG);
        if (reaped < 0 && errno == EINTR) {
            continue;
        }
        if (reaped < 0) {
            status_known = false;  // none may be made up
            break;
        }
        if (reaped == child) {
            break;
        }
        if (remaining_ms(deadline) == 0) {
            timed_out = true;
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        if (ended >= 0) {
            wait_readable(ended, deadline);
        } else {
            std::this_thread::sleep_for(std::min(std::chrono::milliseconds(remaining_ms(deadline)),
                                                 std::chrono::milliseconds(10)));
        }
    }
    if (ended >= 0) {
        ::close(ended);
    }
    return status_known ? std::optional<int>(status) : std::nullopt;
}

}  // namespace

std::string connection::read_request(std::chrono::milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    char chunk[65536];
    while (received.size() < expected_request_size(received) ||
           expected_request_size(received) == std::string::npos) {
        if (!wait_readable(fd_, deadline)) {
            break;
        }
        const ssize_t got = read_chunk(fd_, chunk, sizeof chunk);
        if (got == 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

std::string connection::read_head(std::chrono::milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    while (received.size() < 4 || received.compare(received.size() - 4, 4, "\r\n\r\n") != 0) {
        char byte = 0;
        if (!wait_readable(fd_, deadline) || read_chunk(fd_, &byte, 1) == 0) {
            break;
        }
        received += byte;
    }
    return received;
}

std::string connection::read_all(std::chrono::milliseconds limit) {
    const auto deadline = clock_type::now() + limit;
    char chunk[65536];
    while (wait_readable(fd_, deadline)) {
        const ssize_t got = read_chunk(fd_, chunk, sizeof chunk);
        if (got == 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
}

void connection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        sent += static_cast<std::size_t>(wrote);
    }
}

void connection::reset() {
    linger hard = {1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
}

scripted_server::scripted_server(std::function<void(connection&)> script,
                                 std::chrono::milliseconds accept_limit, socket_sizes sizes)
    : script_(std::move(script)), accept_limit_(accept_limit) {
    serve(listen_loopback(&port_, sizes));
}

scripted_server::scripted_server(std::function<void(connection&)> script, inside_voq_network where,
                                 std::chrono::milliseconds accept_limit)
    : script_(std::move(script)), inside_(where), accept_limit_(accept_limit), port_(where.port) {}

void scripted_server::serve(int listen_fd) {
    if (listen_fd_ >= 0 || finished_) {
        ::close(listen_fd);
        return;
    }
    listen_fd_ = listen_fd;
    thread_ = std::thread([this] {
        const auto deadline = clock_type::now() + accept_limit_;
        if (!wait_readable(listen_fd_, deadline)) {
            return;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        accepted_ = true;
        connection peer(fd);
        script_(peer);
        request_ = peer.received;
        if (peer.fd() >= 0) {
            ::close(peer.fd());
        }
    });
}

void scripted_server::finish() {
    if (!finished_) {
        finished_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
        }
    }
}

scripted_server::~scripted_server() { finish(); }

std::string scripted_server::request() {
    finish();
    return request_;
}

bool scripted_server::accepted() {
    finish();
    return accepted_;
}

closed_port::closed_port() { fd_ = bind_loopback(&port_); }

closed_port::~closed_port() { ::close(fd_); }

idle_listener::idle_listener() { fd_ = listen_loopback(&port_); }

idle_listener::~idle_listener() { ::close(fd_); }

bool idle_listener::connected(std::chrono::milliseconds wait) const {
    return wait_readable(fd_, clock_type::now() + wait);
}

std::vector<std::string> small_environment() {
    std::vector<std::string> kept;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            kept.push_back(std::string(name) + "=" + value);
        }
    }
    return kept;
}

std::string ini_for_port(int port) {
    return "host=127.0.0.1\nport=" + std::to_string(port) + "\n";
}

std::string as_text_stream(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) {
        if (byte == '\n') {
            out += '\r';
        }
        out += byte;
    }
    return out;
}

std::string filler(std::size_t size, const std::string& unit) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) {
        out += unit;
    }
    out.resize(size);
    return out;
}

std::string address_query(const std::string& name) {
    // No id, recursion desired, one question; the name in its labels.
    std::string query("\0\0\x01\0\0\x01\0\0\0\0\0\0", 12);
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        query += static_cast<char>(end - start);
        query += name.substr(start, end - start);
        start = end + 1;
    }
    query += std::string("\0\0\x01\0\x01", 5);  // the root; type A, class IN
    return query;
}

std::vector<std::string> without_ids(std::vector<std::string> datagrams) {
    for (auto& datagram : datagrams) {
        for (std::size_t i = 0; i < 2 && i < datagram.size(); ++i) {
            datagram[i] = '\0';
        }
    }
    return datagrams;
}

std::string expected_request(const std::string& body, const std::string& lang,
                             const std::string& host) {
    return "POST /router/?lang=" + lang + " HTTP/1.0\r\nHost: " + host +
           "\r\nUser-Agent: VOQ DOS CLI/1.0 (This should not exist)\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

run_result run_voq(const run_options& options) {
    ::signal(SIGPIPE, SIG_IGN);
    const temporary_folder temporary;
    const std::filesystem::path& folder = temporary.path;
    if (options.ini) {
        write_file(folder / "VOQ.INI", *options.ini);
    }
    for (const auto& [name, bytes] : options.files) {
        write_file(folder / name, bytes);
    }

    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2] = {-1, -1};
    int terminal = -1;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::string terminal_name;
    if (options.stdin_terminal) {
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        terminal_name = ::ptsname(terminal);
    } else if (options.stdin_bytes) {
        if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
    }

    std::vector<std::string> words = {VOQ_BINARY};
    words.insert(words.end(), options.words.begin(), options.words.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Built before the fork, since the child may only exec. The added
    // entries come first, so they win over inherited ones of the same name.
    std::vector<std::string> environment_entries = options.environment;
    if (options.network_shim) {
        environment_entries.push_back("LD_PRELOAD=" VOQ_NETWORK_SHIM);
        // A checked voq wants its sanitizer's runtime first of all libraries.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        environment_entries.push_back(std::string("ASAN_OPTIONS=") +
                                      (sanitizer != nullptr ? sanitizer : "") +
                                      ":verify_asan_link_order=0");
    }
    std::vector<char*> envp;
    for (auto& entry : environment_entries) {
        envp.push_back(entry.data());
    }
    for (char** entry = environ; options.inherit_environment && *entry != nullptr; ++entry) {
        envp.push_back(*entry);
    }
    envp.push_back(nullptr);
    const std::string send_buffer = std::to_string(options.tcp_send_buffer);
    isolation plan = {"0 " + std::to_string(::getuid()) + " 1",
                      "0 " + std::to_string(::getgid()) + " 1",
                      (folder / "resolv.conf").string(),
                      (folder / "hosts").string(),
                      // Without the file the system's resolver asks files
                      // and DNS anyway.
                      std::filesystem::exists("/etc/nsswitch.conf")
                          ? (folder / "nsswitch.conf").string()
                          : std::string(),
                      // The least, the first and the most size, all the same.
                      options.tcp_send_buffer == 0
                          ? std::string()
                          : send_buffer + " " + send_buffer + " " + send_buffer,
                      options.server_inside != nullptr ? options.server_inside->inside()
                                                       : inside_voq_network{0},
                      -1};
    int report[2] = {-1, -1};
    if (options.silent_name_server) {
        // The system resolver would wait 30 s, longer than any test allows,
        // so only the stack's own time-out can end a lookup in time. With
        // ndots:0 the name is asked for as it stands, before any search
        // domain, so the first query is always the same.
        write_file(plan.resolver_file,
                   "nameserver 127.0.0.1\noptions timeout:30 attempts:1 ndots:0\n");
        write_file(plan.hosts_file, options.hosts_file.value_or("127.0.0.1 localhost\n"));
        // Names go only to the hosts file and to DNS, never to a resolving
        // service on the machine that the network namespace does not cover.
        if (!plan.name_service_file.empty()) {
            write_file(plan.name_service_file, "hosts: files dns\n");
        }
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        plan.report_fd = report[1];
    }
    rlimit stack = {};
    if (options.stack_limit != 0) {
        ::getrlimit(RLIMIT_STACK, &stack);
        stack.rlim_cur = options.stack_limit;
    }
    // Where standard output and error go instead of the pipes; empty: the
    // pipes. An absolute path stays as it is.
    const std::string out_path = options.stdout_path ? (folder / *options.stdout_path).string() : "";
    const std::string err_path = options.stderr_path ? (folder / *options.stderr_path).string() : "";
    int gone_reader[2] = {-1, -1};
    if (options.stdout_reader_gone) {
        if (::pipe2(gone_reader, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        ::close(gone_reader[0]);
    }
    rlimit file_size = {};
    if (options.file_size_limit != 0) {
        ::getrlimit(RLIMIT_FSIZE, &file_size);
        file_size.rlim_cur = options.file_size_limit;
    }

    const pid_t child = ::fork();
    if (child < 0) {
        // Never a child of -1: waiting for or killing it would reach every
        // process of ours.
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0],
                             in_pipe[1], terminal, report[0], report[1], gone_reader[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        if (options.silent_name_server && !isolate(plan)) {
            ::_exit(no_isolation_status);
        }
        int input = -1;
        if (options.stdin_terminal) {
            input = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        } else if (options.stdin_bytes) {
            input = in_pipe[0];
        } else {
            input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        ::dup2(input, STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        if (!redirect(out_path, gone_reader[1], STDOUT_FILENO) ||
            !redirect(err_path, -1, STDERR_FILENO)) {
            ::_exit(126);
        }
        for (const int fd : options.closed_descriptors) {
            ::close(fd);
        }
        // voq starts with the signals as a shell's foreground command has
        // them, whatever the test process was started with.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        ::signal(SIGINT, options.interrupt_ignored ? SIG_IGN : SIG_DFL);
        sigset_t blocked;
        ::sigemptyset(&blocked);
        if (options.interrupt_blocked) {
            ::sigaddset(&blocked, SIGINT);
        }
        ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
        if (options.stack_limit != 0 && ::setrlimit(RLIMIT_STACK, &stack) != 0) {
            ::_exit(126);
        }
        if (options.file_size_limit != 0 && ::setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
            ::_exit(126);
        }
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (gone_reader[1] >= 0) {
        ::close(gone_reader[1]);
    }

    std::thread feeder;
    if (in_pipe[0] >= 0) {
        ::close(in_pipe[0]);
        feeder = std::thread([fd = in_pipe[1], bytes = *options.stdin_bytes] {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t wrote = ::write(fd, bytes.data() + sent, bytes.size() - sent);
                if (wrote <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(wrote);
            }
            ::close(fd);
        });
    }
    int name_server = -1;
    if (options.silent_name_server) {
        ::close(report[1]);
        const inside_sockets inside = receive_inside_sockets(report[0], clock_type::now() + 10s);
        ::close(report[0]);
        name_server = inside.name_server;
        if (inside.listener >= 0) {
            if (options.server_inside != nullptr) {
                options.server_inside->serve(inside.listener);
            } else {
                ::close(inside.listener);
            }
        }
    }
    if (options.while_running) {
        options.while_running(child);
    }
    if (options.while_looking_up && name_server >= 0 &&
        wait_readable(name_server, clock_type::now() + 10s)) {
        options.while_looking_up(child);
    }

    run_result result;
    const auto deadline = clock_type::now() + options.limit;
    pollfd streams[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    while (open_streams > 0) {
        const int ready = ::poll(streams, 2, remaining_ms(deadline));
        if (ready == 0) {
            result.timed_out = true;
            ::kill(child, SIGKILL);
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd >= 0 && streams[i].revents != 0) {
                char chunk[65536];
                const ssize_t got = read_chunk(streams[i].fd, chunk, sizeof chunk);
                if (got == 0) {
                    ::close(streams[i].fd);
                    streams[i].fd = -1;
                    --open_streams;
                } else {
                    sinks[i]->append(chunk, static_cast<std::size_t>(got));
                }
            }
        }
    }
    for (auto& stream : streams) {
        if (stream.fd >= 0) {
            ::close(stream.fd);
        }
    }
    const std::optional<int> waited = wait_for_child(child, deadline, result.timed_out);
    if (feeder.joinable()) {
        feeder.join();
    }
    if (terminal >= 0) {
        ::close(terminal);
    }
    if (name_server >= 0) {
        result.name_server_received = drain_datagrams(name_server);
        ::close(name_server);
    }
    if (!waited) {
        throw std::runtime_error("waitpid failed");
    }
    const int status = *waited;
    take_regular_file(out_path, result.out);
    take_regular_file(err_path, result.err);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.no_isolation = options.silent_name_server && name_server < 0 && result.status == no_isolation_status;
    return result;
}

}  // namespace e2e
