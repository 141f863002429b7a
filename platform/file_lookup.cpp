#include "file_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// One more than the longest name a directory entry can have.
constexpr std::size_t name_capacity = 256;

// Directory entries are read straight from the kernel into this buffer:
// the C library's directory streams would allocate.
alignas(dirent64) unsigned char entry_buffer[16384];

// Finds the smallest entry name, in byte order, other than name itself, that
// same_name accepts and that comes after the one tried last (none tried:
// empty). Each call reads the directory from its start, so nothing has to be
// kept but the name tried last.
bool next_candidate(int directory, const char* name, same_name_test same_name,
                    const char* tried, char* found) {
    found[0] = '\0';
    if (::lseek(directory, 0, SEEK_SET) != 0) {
        return false;
    }
    for (;;) {
        const ssize_t got = ::getdents64(directory, entry_buffer, sizeof entry_buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entry_buffer + at);
            at += entry->d_reclen;
            const char* entry_name = entry->d_name;
            if (std::strcmp(entry_name, name) != 0 && same_name(entry_name, name) &&
                (tried[0] == '\0' || std::strcmp(entry_name, tried) > 0) &&
                (found[0] == '\0' || std::strcmp(entry_name, found) < 0)) {
                std::memcpy(found, entry_name, std::strlen(entry_name) + 1);
            }
        }
    }
    return found[0] != '\0';
}

}  // namespace

bool text_open_matching(text_stream& stream, const char* name, same_name_test same_name) {
    if (text_open(stream, name)) {
        return true;
    }
    const int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        return false;
    }
    char tried[name_capacity] = "";
    char candidate[name_capacity];
    bool opened = false;
    while (!opened && next_candidate(directory, name, same_name, tried, candidate)) {
        opened = text_open(stream, candidate);
        std::memcpy(tried, candidate, std::strlen(candidate) + 1);
    }
    ::close(directory);
    return opened;
}

}  // namespace platform
