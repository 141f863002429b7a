// A temporary folder of the target's own, made once and made current, and
// small file helpers for the inputs that the target writes into it.
#pragma once

#include <cstddef>

namespace fuzz {

// Creates a fresh folder under $TMPDIR (else /dev/shm, else /tmp) and
// changes into it; the folder is removed again when the process ends, a
// crash included. The fuzzer's arguments are rewritten first so that relative
// corpus paths and crash files still mean the folder the fuzzer was started
// in. False, doing nothing, in a process that only watches its -jobs: it
// runs no input.
bool enter_private_folder(int* argument_count, char*** arguments);

// Replaces the file's content with bytes; aborts when that fails.
void write_file(const char* name, const unsigned char* bytes, std::size_t count);

// Opens (creating) the file for reading and writing and puts it on the
// descriptor target (0 for standard input, 1 for standard output); returns
// the target's descriptor.
int file_on_descriptor(const char* name, int target);

// Empties the file behind the descriptor and rewinds it.
void empty_and_rewind(int fd);

}  // namespace fuzz
