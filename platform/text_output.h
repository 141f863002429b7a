// Standard output and standard error as DOS text streams: every line feed
// goes out as carriage return and line feed, every other byte unchanged.
#pragma once

#include <cstddef>

namespace platform {

// The text up to its zero byte, then one line end. Buffered; written in
// lines when standard output is a terminal and in blocks otherwise. What is
// still buffered goes out at exit.
void stdout_write_line(const char* text);

// Unbuffered: each call goes out at once, in one write where it fits.
void stderr_write(const char* bytes, std::size_t count);
// Formatted like printf; output beyond 1023 bytes is cut.
[[gnu::format(printf, 1, 2)]] void stderr_printf(const char* format, ...);

// Writes whatever standard output still holds. Write failures change nothing.
void flush_standard_streams();

}  // namespace platform
