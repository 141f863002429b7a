#include "text_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr unsigned char carriage_return = 0x0D;
constexpr unsigned char ctrl_z = 0x1A;

// A descriptor left non-blocking by whoever shares it has not ended when it
// has nothing yet: wait until it has, instead of taking that as the end.
ssize_t read_some(int fd, void* into, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, into, count);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd readable = {fd, POLLIN, 0};
            if (::poll(&readable, 1, -1) >= 0 || errno == EINTR) {
                continue;
            }
        }
        return got;
    }
}

// The next raw byte, or -1 once the input has ended.
int next_raw_byte(text_stream& stream) {
    if (stream.position == stream.filled) {
        if (stream.ended) {
            return -1;
        }
        const ssize_t got = read_some(stream.fd, stream.buffer, sizeof stream.buffer);
        if (got <= 0) {
            stream.ended = true;
            return -1;
        }
        stream.position = 0;
        stream.filled = static_cast<std::size_t>(got);
    }
    return stream.buffer[stream.position++];
}

// The next byte of a line under the text-mode rules, or -1 at the end.
int next_line_byte(text_stream& stream) {
    int byte = next_raw_byte(stream);
    if (byte == carriage_return) {
        // The byte after it is taken unchanged, a second carriage return
        // too; a Ctrl-Z there still ends the input.
        byte = next_raw_byte(stream);
    }
    if (byte == ctrl_z) {
        stream.ended = true;
        stream.position = stream.filled;
        return -1;
    }
    return byte;
}

// Drops every carriage return of block[0, count) in place and ends the input
// at a Ctrl-Z; returns the bytes kept.
std::size_t keep_text_bytes(text_stream& stream, char* block, std::size_t count) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(block[i]);
        if (byte == ctrl_z) {
            stream.ended = true;
            break;
        }
        if (byte != carriage_return) {
            block[kept++] = block[i];
        }
    }
    return kept;
}

text_stream stdin_stream = {STDIN_FILENO, false, 0, 0, {}};

}  // namespace

bool text_open(text_stream& stream, const char* path) {
    // Opened non-blocking, so that a FIFO of that name cannot make the open
    // wait for a writer; it is then refused as not a regular file, and a
    // regular file goes back to blocking reads.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return false;
    }
    stream.fd = fd;
    stream.ended = false;
    stream.position = 0;
    stream.filled = 0;
    return true;
}

void text_close(text_stream& stream) {
    if (stream.fd >= 0) {
        ::close(stream.fd);
    }
    stream.fd = -1;
    stream.ended = true;
}

bool text_read_line(text_stream& stream, char* line, int capacity) {
    int stored = 0;
    while (stored < capacity - 1) {
        const int byte = next_line_byte(stream);
        if (byte < 0) {
            break;
        }
        line[stored++] = static_cast<char>(byte);
        if (byte == '\n') {
            break;
        }
    }
    if (capacity > 0) {
        line[stored] = '\0';
    }
    return stored > 0;
}

std::size_t text_read_block(text_stream& stream, char* block, std::size_t count) {
    std::size_t stored = 0;
    // First what the stream already holds, then straight from the descriptor,
    // never asking for more than is still missing.
    while (stored < count && stream.position < stream.filled && !stream.ended) {
        const std::size_t take =
            std::min(count - stored, stream.filled - stream.position);
        std::memcpy(block + stored, stream.buffer + stream.position, take);
        stream.position += take;
        stored += keep_text_bytes(stream, block + stored, take);
    }
    while (stored < count && !stream.ended) {
        const ssize_t got = read_some(stream.fd, block + stored, count - stored);
        if (got <= 0) {
            stream.ended = true;
            break;
        }
        stored += keep_text_bytes(stream, block + stored, static_cast<std::size_t>(got));
    }
    return stored;
}

text_stream& standard_input() { return stdin_stream; }

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

}  // namespace platform
