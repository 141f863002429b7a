// Standard output and standard error as DOS text streams: every line feed
// goes out as carriage return and line feed, every other byte unchanged.
#pragma once

#include <cstddef>

namespace platform {

// The text up to its zero byte, then one line end. Buffered; written in
// lines when standard output is a terminal and in blocks otherwise. What is
// still buffered goes out at exit. After a failed write standard output
// keeps that failure and takes nothing more.
void stdout_write_line(const char* text);

// Unbuffered: each call goes out at once, in one write where it fits.
void stderr_write(const char* bytes, std::size_t count);
// Formatted like printf; output beyond 1023 bytes is cut.
[[gnu::format(printf, 1, 2)]] void stderr_printf(const char* format, ...);

// Writes whatever standard output still holds. Returns 0 when everything
// written to it got there or its reader went away (EPIPE), else the errno of
// its first failed write.
int finish_standard_output();

// Writes whatever standard output still holds, at normal exit, where a
// failure can no longer be reported.
void flush_standard_streams();

}  // namespace platform
