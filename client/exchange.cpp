// Talks to the server: one connection, the whole request, the whole reply.
#include <cstring>

#include "client.h"
#include "net_stack.h"
#include "text_output.h"

namespace voq {

namespace {
// A read asks for one byte less than the chunk holds.
constexpr int chunk_size = 512;
}  // namespace

char reply_buffer[reply_buffer_capacity];

bool exchange_request(const settings_t& from, const char* request) {
    platform::tcp_connection connection;
    char chunk[chunk_size];

    platform::start_network_stack();
    // Address 0 stands for a failed lookup, so it must be refused before a connection is opened.
    const std::uint32_t address = platform::resolve(from.host);
    if (address == 0) {
        platform::stderr_printf("ERROR: cannot resolve %s\n", from.host);
        return false;
    }
    if (!platform::open_connection(connection, address, from.port)) {
        platform::stderr_printf("ERROR: cannot connect to %s:%d\n", from.host, from.port);
        return false;
    }
    while (!platform::is_established(connection)) {
        if (platform::tcp_tick(connection) == 0) {
            platform::stderr_printf("ERROR: connection to %s failed\n", from.host);
            return false;
        }
    }

    platform::sock_write(connection, request, static_cast<int>(std::strlen(request)));
    platform::flush_connection(connection);

    int reply_length = 0;
    // Only a tick of 0 ends the reply. A count of 0 or less just means that nothing can be taken
    // now, and the loop ticks again.
    while (platform::tcp_tick(connection) != 0) {
        const int count = platform::read_arrived(connection, chunk, chunk_size - 1);
        if (count <= 0) {
            continue;
        }
        // Once room is 0 the loop still reads, and drops what comes, until the connection ends.
        // With 32704 bytes kept and 511 arriving, room is 62, so 62 are copied and 449 dropped.
        const int room = reply_limit - reply_length;
        if (room > 0) {
            const int kept = count < room ? count : room;
            std::memcpy(reply_buffer + reply_length, chunk, static_cast<std::size_t>(kept));
            reply_length += kept;
        }
    }
    // The index is at most 32766, inside the 32768 bytes. print_reply_body searches the reply as
    // text and relies on this zero.
    reply_buffer[reply_length] = '\0';
    platform::close_connection(connection);
    return true;
}

}  // namespace voq
