#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#ifndef VOQ_BINARY
#error "VOQ_BINARY must name the built voq"
#endif

namespace e2e {

namespace {

using clock_type = std::chrono::steady_clock;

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
    std::size_t body = 0;
    const std::string key = "\r\nContent-Length: ";
    const std::size_t at = bytes.find(key);
    if (at != std::string::npos && at < head_end) {
        body = std::stoul(bytes.substr(at + key.size()));
    }
    return head_end + 4 + body;
}

int listen_on_loopback(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        throw std::runtime_error("bind or listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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
                                 std::chrono::milliseconds accept_limit) {
    listen_fd_ = listen_on_loopback(&port_);
    thread_ = std::thread([this, script = std::move(script), accept_limit] {
        const auto deadline = clock_type::now() + accept_limit;
        if (!wait_readable(listen_fd_, deadline)) {
            return;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        accepted_ = true;
        connection peer(fd);
        script(peer);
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
        ::close(listen_fd_);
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

int unused_port() {
    int port = 0;
    const int fd = listen_on_loopback(&port);
    ::close(fd);
    return port;
}

std::string ini_for_port(int port) {
    return "host=127.0.0.1\nport=" + std::to_string(port) + "\n";
}

run_result run_voq(const run_options& options) {
    ::signal(SIGPIPE, SIG_IGN);
    char folder_template[] = "/tmp/voq-e2e-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    const std::filesystem::path folder = folder_template;
    if (options.ini) {
        write_file(folder / "VOQ.INI", *options.ini);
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
    std::vector<char*> envp;
    for (auto& entry : environment_entries) {
        envp.push_back(entry.data());
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        int input = -1;
        if (options.stdin_terminal) {
            input = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
        } else if (options.stdin_bytes) {
            input = in_pipe[0];
        } else {
            input = ::open("/dev/null", O_RDONLY);
        }
        ::dup2(input, STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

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
    if (options.while_running) {
        options.while_running(child);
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
    int status = 0;
    ::waitpid(child, &status, 0);
    if (feeder.joinable()) {
        feeder.join();
    }
    if (terminal >= 0) {
        ::close(terminal);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::filesystem::remove_all(folder);
    return result;
}

}  // namespace e2e
