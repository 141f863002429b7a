// Runs the built voq as a child process in a temporary folder against a
// scripted server on 127.0.0.1, and captures everything it does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// The server side of one accepted connection.
class connection {
public:
    explicit connection(int fd) : fd_(fd) {}
    int fd() const { return fd_; }

    // Reads one request: the head up to CR LF CR LF, then as many body bytes
    // as its Content-Length says. Stops early at close or after the limit.
    std::string read_request(std::chrono::milliseconds limit = 10s);
    // Reads until the peer closes or the limit passes.
    std::string read_all(std::chrono::milliseconds limit = 10s);
    // Sends every byte (errors such as a reset peer are ignored).
    void send(const std::string& bytes);
    // Ends the connection with a reset instead of an orderly close.
    void reset();

    // What read_request or read_all took, all of it.
    std::string received;

private:
    int fd_;
};

// Set on the listening socket before listen(), so that the accepted
// connection has them from its first segment on; 0 keeps the system's own.
struct socket_sizes {
    int receive_buffer = 0;  // SO_RCVBUF: the window the server offers
    int segment_size = 0;    // TCP_MAXSEG: the largest segment the client may send
};

// Listens on 127.0.0.1, port 0, and serves one connection with the script
// on a thread of its own. The destructor waits (bounded) for the script.
class scripted_server {
public:
    explicit scripted_server(std::function<void(connection&)> script,
                             std::chrono::milliseconds accept_limit = 15s, socket_sizes sizes = {});
    ~scripted_server();
    scripted_server(const scripted_server&) = delete;
    scripted_server& operator=(const scripted_server&) = delete;

    int port() const { return port_; }
    // Everything the script read from the client; valid once the run ended.
    std::string request();
    // Whether a client connected at all.
    bool accepted();

private:
    void finish();

    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
    bool accepted_ = false;
    bool finished_ = false;
};

// A port on 127.0.0.1 on which nothing listens: a socket stays bound to it,
// without listening, for the object's life, so a connection attempt is reset
// and no other server can take the port meanwhile.
class closed_port {
public:
    closed_port();
    ~closed_port();
    closed_port(const closed_port&) = delete;
    closed_port& operator=(const closed_port&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct run_options {
    std::vector<std::string> words;           // after the program's name
    std::optional<std::string> ini;           // VOQ.INI content; none: no file
    std::optional<std::string> stdin_bytes;   // piped in; none: /dev/null
    bool stdin_terminal = false;              // a pseudo-terminal instead
    std::vector<std::string> environment;     // "NAME=value", added to the child's
    // voq runs in network and mount namespaces of its own, whose one name
    // server (its 127.0.0.1 port 53) never answers, so a lookup of a name
    // outside the hosts file waits until it is given up. Needs root.
    bool silent_name_server = false;
    // With silent_name_server: called once voq's first query has reached it.
    std::function<void(pid_t)> while_looking_up;
    // Called once the child runs, with its pid (to send signals, say).
    std::function<void(pid_t)> while_running;
    std::chrono::milliseconds limit = 30s;    // the child is killed after it
};

struct run_result {
    std::string out;
    std::string err;
    int status = -1;        // exit status; 128 + n when killed by signal n
    bool timed_out = false;
    // silent_name_server could not be set up (no user namespaces, say), so
    // voq never ran.
    bool no_isolation = false;
};

// The VOQ.INI lines that point voq at 127.0.0.1 and the port.
std::string ini_for_port(int port);

// unit repeated, cut to size bytes.
std::string filler(std::size_t size, const std::string& unit);

// The whole request voq sends for this form body.
std::string expected_request(const std::string& body, const std::string& lang = "en-GB",
                             const std::string& host = "127.0.0.1");

run_result run_voq(const run_options& options);

}  // namespace e2e
