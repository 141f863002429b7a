// The network stack: IPv4 TCP, one connection at a time, driven by polling.
// The client ticks the connection until it is established, writes, and
// ticks it again until it is gone, reading what has arrived between the
// ticks.
//
// Configuration, read when the stack starts (whole seconds, 1 to 86400):
//   VOQ_NET_LOOKUP_TIMEOUT   a name lookup in all (default 120)
//   VOQ_NET_CONNECT_TIMEOUT  a connection attempt from its first SYN (default 30)
// A value that cannot be used ends the process with bad_configuration_status.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr int bad_configuration_status = 2;

// One TCP connection. The owner provides the storage and leaves the fields
// alone; from a successful open until tcp_tick reports the connection gone
// the stack holds on to the record, so it must stay in place. The record is
// small: what arrives waits in the stack's own receive block, so the stack
// serves one connection at a time.
enum class connection_state { connecting, open, draining, gone };

struct tcp_connection {
    int fd;  // -1 once the descriptor is closed
    connection_state state;
    bool established;
    std::int64_t connect_deadline_ms;
    int unread_start;  // the unread bytes in the receive block
    int unread_end;
};

// Reads the configuration, installs the Ctrl-C handling (unless Ctrl-C was
// ignored or blocked when the process started) and the shut-down at normal
// exit.
// Returns only when the stack is ready.
void start_network_stack();

// The address in host byte order (first octet in the top byte), 0 when the
// name cannot be resolved. A dotted quad is converted without a lookup, and
// the empty name is refused before any.
std::uint32_t resolve(const char* host);

// Starts a connection attempt; false, with nothing sent, when the
// destination is refused at once ("this network" 0.0.0.0/8, multicast,
// broadcast, a port outside 1-65535, or one that the system will not try),
// or while a connection exists.
bool open_connection(tcp_connection& connection, std::uint32_t address, std::int32_t port);

// True from the established state on, in every later state too.
bool is_established(const tcp_connection& connection);

// Processes what happened on the connection, waiting for news when nothing
// is unread. 0 once it is gone: closed by the peer with every byte read, or
// reset, or timed out; the stack has let the record go by then.
std::uint16_t tcp_tick(tcp_connection& connection);

// Returns once every byte is queued or the connection can take no more; the
// count queued. What arrives meanwhile stays readable, also when the peer
// then resets the connection.
int sock_write(tcp_connection& connection, const char* bytes, int count);

// Sends what is queued without delay.
void flush_connection(tcp_connection& connection);

// Copies at most count bytes that have arrived; 0 when there are none. Never waits.
int read_arrived(tcp_connection& connection, char* into, int count);

// Closes without waiting and lets the record go; nothing on a connection
// already gone.
void close_connection(tcp_connection& connection);

}  // namespace platform
