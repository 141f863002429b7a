// The stand-in server: answers every request on 127.0.0.1 with an
// HTTP/1.0 200 reply whose body is the request as it arrived. Prints the
// port it listens on, then serves one connection after another until it
// is ended by a signal.
//
//   voq_echo_server [port]     (port 0 or none: a free one)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int read_limit_ms = 10000;

// The head up to its blank line, then as many body bytes as it announces;
// less when the client stops sending or takes too long.
std::string read_request(int fd) {
    std::string request;
    std::size_t wanted = std::string::npos;
    char chunk[65536];
    while (request.size() < wanted) {
        pollfd entry = {fd, POLLIN, 0};
        if (::poll(&entry, 1, read_limit_ms) <= 0) {
            break;
        }
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        request.append(chunk, static_cast<std::size_t>(got));
        const std::size_t head_end = request.find("\r\n\r\n");
        if (wanted == std::string::npos && head_end != std::string::npos) {
            const std::size_t length_at = request.find("\r\nContent-Length: ");
            std::size_t body = 0;
            if (length_at != std::string::npos && length_at < head_end) {
                body = std::strtoul(request.c_str() + length_at + 18, nullptr, 10);
            }
            wanted = head_end + 4 + body;
        }
    }
    return request;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

int main(int argument_count, char** arguments) {
    const long port = argument_count > 1 ? std::strtol(arguments[1], nullptr, 10) : 0;
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "voq_echo_server: port must be 0 to 65535\n");
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        std::perror("voq_echo_server");
        return 2;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const std::string request = read_request(fd);
        send_all(fd,
                 "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                     std::to_string(request.size()) + "\r\nConnection: close\r\n\r\n" + request);
        ::close(fd);
    }
}
