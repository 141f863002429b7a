// Runs the built voq as a child process in a temporary folder against a
// scripted server on 127.0.0.1, and captures everything it does.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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
    // Reads the head alone, up to and with its CR LF CR LF, byte by byte,
    // so that nothing of the body is taken from the socket.
    std::string read_head(std::chrono::milliseconds limit = 10s);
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

// Where a scripted server listens instead of the test's own 127.0.0.1: on
// this port of 127.0.0.1 in voq's own network (run_options::server_inside).
struct inside_voq_network {
    int port;
    socket_sizes sizes = {};
};

// Listens on 127.0.0.1, port 0, and serves one connection with the script
// on a thread of its own. The destructor waits (bounded) for the script.
class scripted_server {
public:
    explicit scripted_server(std::function<void(connection&)> script,
                             std::chrono::milliseconds accept_limit = 15s, socket_sizes sizes = {});
    // Serves in voq's own network: run_voq makes the listening socket there
    // and hands it over; the script runs only once it has.
    scripted_server(std::function<void(connection&)> script, inside_voq_network where,
                    std::chrono::milliseconds accept_limit = 15s);
    ~scripted_server();
    scripted_server(const scripted_server&) = delete;
    scripted_server& operator=(const scripted_server&) = delete;

    int port() const { return port_; }
    // Everything the script read from the client; valid once the run ended.
    std::string request();
    // Whether a client connected at all.
    bool accepted();

    // Takes the listening socket and starts serving on it.
    void serve(int listen_fd);

    // Where it serves inside voq's network; port 0 when it does not.
    const inside_voq_network& inside() const { return inside_; }

private:
    void finish();

    std::function<void(connection&)> script_;
    inside_voq_network inside_ = {0};
    std::chrono::milliseconds accept_limit_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string request_;
    bool accepted_ = false;
    bool finished_ = false;
};

// A port on 127.0.0.1 on which nothing listens: a socket stays bound to it,
// without listening, for the object's life, so a connection attempt is reset
// and no other server can take the port meanwhile. Make it in the test that
// needs it, so that a failed bind is that test's failure.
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

// A port on 127.0.0.1 that listens but never accepts. The system completes
// a loopback connection into the accept queue by itself, so once the client
// has ended, a look at the queue tells at once whether it connected: no
// wait for a connection that must not come.
class idle_listener {
public:
    idle_listener();
    ~idle_listener();
    idle_listener(const idle_listener&) = delete;
    idle_listener& operator=(const idle_listener&) = delete;

    int port() const { return port_; }
    // Whether a connection waits in the accept queue; by default without
    // waiting, for a run that has ended.
    bool connected(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const;

private:
    int fd_ = -1;
    int port_ = 0;
};

struct run_options {
    std::vector<std::string> words;           // after the program's name
    std::optional<std::string> ini;           // VOQ.INI content; none: no file
    // Further files beside VOQ.INI in voq's folder: name, content.
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> stdin_bytes;   // piped in; none: /dev/null
    bool stdin_terminal = false;              // a pseudo-terminal instead
    std::vector<std::string> environment;     // "NAME=value", added to the child's
    bool inherit_environment = true;          // false: environment alone
    // voq runs in user, network and mount namespaces of its own, whose one
    // name server (its 127.0.0.1 port 53) never answers, so a lookup of a
    // name outside the hosts file waits until it is given up; names are
    // looked up only in that hosts file and with that name server, so no
    // lookup can reach a real name server.
    bool silent_name_server = false;
    // With silent_name_server: the hosts file voq sees instead of the
    // system's; none: one that names only localhost.
    std::optional<std::string> hosts_file;
    // With silent_name_server: a server that serves inside voq's network.
    scripted_server* server_inside = nullptr;
    // With silent_name_server: the send buffer of every TCP socket in voq's
    // network (net.ipv4.tcp_wmem, which each network has of its own), in
    // bytes; 0 keeps the system's.
    int tcp_send_buffer = 0;
    // Standard descriptors (0, 1, 2) that are closed when voq starts.
    std::vector<int> closed_descriptors;
    // SIGINT ignored when voq starts, as for a shell's background job.
    bool interrupt_ignored = false;
    // The stack limit voq starts with (RLIMIT_STACK, bytes); 0 keeps ours.
    rlim_t stack_limit = 0;
    // With silent_name_server: called once voq's first query has reached it.
    std::function<void(pid_t)> while_looking_up;
    // Called once the child runs, with its pid (to send signals, say).
    std::function<void(pid_t)> while_running;
    std::chrono::milliseconds limit = 30s;    // the child is killed after it
    // SIGINT blocked when voq starts, as a parent that holds it back leaves it.
    bool interrupt_blocked = false;
    // tests/e2e/shim/network_shim.c is preloaded into voq; what it does is
    // asked for with its variables in environment.
    bool network_shim = false;
    // voq's standard output opened on this path instead of the test's pipe
    // (a relative path lies in voq's folder); when a regular file is there
    // afterwards, its whole content is run_result::out.
    std::optional<std::string> stdout_path;
    // The same for standard error and run_result::err.
    std::optional<std::string> stderr_path;
    // Standard output a pipe whose reader closed before voq started.
    bool stdout_reader_gone = false;
    // The file-size limit voq starts with (RLIMIT_FSIZE, bytes); 0 keeps ours.
    rlim_t file_size_limit = 0;
};

struct run_result {
    std::string out;
    std::string err;
    int status = -1;        // exit status; 128 + n when killed by signal n
    bool timed_out = false;
    // silent_name_server could not be set up (no user namespaces, say), so
    // voq never ran.
    bool no_isolation = false;
    // With silent_name_server: every datagram that reached the name server.
    std::vector<std::string> name_server_received;
};

// The query that the system resolver sends for the address of name, with
// its two-byte id as zeros.
std::string address_query(const std::string& name);

// The datagrams with their first two bytes (a query's id) as zeros.
std::vector<std::string> without_ids(std::vector<std::string> datagrams);

// Why a test that needs silent_name_server is skipped when it cannot be had.
inline constexpr const char* no_isolation_reason =
    "voq cannot be given user, network and mount namespaces of its own here, with a silent "
    "name server, its own hosts file and its own socket sizes (are user namespaces allowed?)";

// A stack limit (run_options::stack_limit) that is small, but not too
// small for a whole run.
inline constexpr rlim_t small_stack = 64 * 1024;

// The arguments and the environment take their share of the stack too, so
// small-stack runs get a small environment of their own (with
// inherit_environment false): the sanitizers' settings alone, for the
// checked build.
std::vector<std::string> small_environment();

// The head of a plain successful reply, up to its blank line.
inline const std::string ok_head = "HTTP/1.0 200 OK\r\n\r\n";

// The VOQ.INI lines that point voq at 127.0.0.1 and the port.
std::string ini_for_port(int port);

// The bytes as voq's standard streams write them: each LF as CR LF.
std::string as_text_stream(const std::string& bytes);

// unit repeated, cut to size bytes.
std::string filler(std::size_t size, const std::string& unit);

// The whole request voq sends for this form body.
std::string expected_request(const std::string& body, const std::string& lang = "en-GB",
                             const std::string& host = "127.0.0.1");

run_result run_voq(const run_options& options);

}  // namespace e2e
