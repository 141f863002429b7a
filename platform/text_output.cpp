#include "text_output.h"

#include <signal.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace platform {

namespace {

// Neither a reader that went away nor a file-size limit may end the run:
// the write fails instead, and the failure can be told.
void ignore_write_signals() {
    static bool ignored = false;
    if (!ignored) {
        ignored = true;
        ::signal(SIGPIPE, SIG_IGN);
        ::signal(SIGXFSZ, SIG_IGN);
    }
}

// Writes every byte unless the descriptor fails; a failure drops the rest.
// Returns 0, or the errno of the failure.
int write_all(int fd, const char* bytes, std::size_t count) {
    ignore_write_signals();
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A descriptor left non-blocking by whoever shares it: wait
                // until it takes more rather than lose the rest.
                pollfd ready = {fd, POLLOUT, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) {
                    continue;
                }
            }
            return errno;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

template <std::size_t capacity>
struct output_buffer {
    int fd;
    // The errno of the first failed write; from then on nothing more is
    // written, so the output never has a hole in its middle.
    int failure;
    std::size_t used;
    char bytes[capacity];
};

output_buffer<8192> stdout_buffer = {STDOUT_FILENO, 0, 0, {}};
int stdout_line_mode = -1;  // unknown until the first write

// stderr_printf's text, its terminator included.
constexpr std::size_t formatted_capacity = 1024;

// A formatted message of the most bytes, each a line feed, fits whole, so
// every message goes out in one write. It lives in the writer's frame,
// since the Ctrl-C handler writes too.
using error_buffer = output_buffer<2 * formatted_capacity>;

template <std::size_t capacity>
void flush(output_buffer<capacity>& out) {
    if (out.failure == 0) {
        out.failure = write_all(out.fd, out.bytes, out.used);
    }
    out.used = 0;
}

// Appends with the line-end rule; the buffer is flushed when it fills.
// Returns whether a line feed was written.
template <std::size_t capacity>
bool put_text(output_buffer<capacity>& out, const char* bytes, std::size_t count) {
    bool line_end = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (out.used + 2 > sizeof out.bytes) {
            flush(out);
        }
        if (bytes[i] == '\n') {
            out.bytes[out.used++] = '\r';
            line_end = true;
        }
        out.bytes[out.used++] = bytes[i];
    }
    return line_end;
}

void put_stdout(const char* bytes, std::size_t count) {
    if (stdout_line_mode < 0) {
        stdout_line_mode = ::isatty(STDOUT_FILENO) ? 1 : 0;
    }
    if (put_text(stdout_buffer, bytes, count) && stdout_line_mode == 1) {
        flush(stdout_buffer);
    }
}

}  // namespace

void stdout_write_line(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    put_stdout(text, length);
    put_stdout("\n", 1);
}

void stderr_write(const char* bytes, std::size_t count) {
    error_buffer out = {STDERR_FILENO, 0, 0, {}};
    put_text(out, bytes, count);
    flush(out);
}

void stderr_printf(const char* format, ...) {
    char text[formatted_capacity];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length <= 0) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(length) < sizeof text
                                  ? static_cast<std::size_t>(length)
                                  : sizeof text - 1;
    stderr_write(text, count);
}

int finish_standard_output() {
    flush(stdout_buffer);
    return stdout_buffer.failure == EPIPE ? 0 : stdout_buffer.failure;
}

void flush_standard_streams() { flush(stdout_buffer); }

}  // namespace platform
