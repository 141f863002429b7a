// Reading files and standard input as DOS text streams: carriage returns
// are dropped and a Ctrl-Z byte ends the input.
#pragma once

#include <cstddef>

namespace platform {

struct text_stream {
    int fd;
    bool ended;  // Ctrl-Z seen, end of input or a read error
    std::size_t position;
    std::size_t filled;
    unsigned char buffer[4096];
};

// Opens a regular file for reading; false when it is missing, unreadable
// or not a regular file.
bool text_open(text_stream& stream, const char* path);
void text_close(text_stream& stream);

// Reads like fgets in text mode: stores at most capacity - 1 bytes and stops
// after a line feed, which is stored. Each carriage return read is dropped
// and the byte after it is taken unchanged, so of two in a row the second
// stays; a Ctrl-Z ends the input wherever it stands. False when the input
// ends before any byte.
bool text_read_line(text_stream& stream, char* line, int capacity);

// Reads like fread in text mode: drops every carriage return, returns only
// once count bytes are stored or the input has ended. Never reads further
// ahead from the descriptor than count bytes beyond what it already holds.
std::size_t text_read_block(text_stream& stream, char* block, std::size_t count);

// Standard input as a text stream for the whole run.
text_stream& standard_input();

// Only a terminal counts; a file, a pipe and /dev/null do not.
bool stdin_is_terminal();

}  // namespace platform
