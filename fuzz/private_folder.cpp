#include "private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "invariants.h"

namespace fuzz {

namespace {

char folder[4096];

// Best effort: the files that the targets leave, then the folder itself.
void remove_private_folder() {
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                char path[8192];
                std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
                ::unlink(path);
            }
        }
        ::closedir(dir);
    }
    ::rmdir(folder);
}

// A crash ends the fuzzer without its exit handlers (libFuzzer leaves by
// _Exit, and keeps the sanitizers' death callback for itself), so a small
// child of its own removes the folder once the fuzzer is gone, however it
// ended: the child waits for the end of a pipe that only the fuzzer holds
// open. In a process group of its own, so that Ctrl-C reaches only the
// fuzzer.
void remove_folder_when_gone() {
    int channel[2];
    require(::pipe2(channel, O_CLOEXEC) == 0, "cannot make the folder's pipe");
    const pid_t child = ::fork();
    require(child >= 0, "cannot start the folder's remover");
    if (child == 0) {
        ::setpgid(0, 0);
        ::close(channel[1]);
        char byte = 0;
        while (::read(channel[0], &byte, 1) < 0 && errno == EINTR) {
        }
        remove_private_folder();
        ::_exit(0);
    }
    ::close(channel[0]);
}

// Relative paths among the fuzzer's arguments made absolute against the
// starting folder, and crash files sent there unless a prefix is given.
void anchor_arguments(int* argument_count, char*** arguments) {
    static std::vector<std::string> kept;
    static std::vector<char*> pointers;
    char here[4096];
    require(::getcwd(here, sizeof here) != nullptr, "cannot tell the current folder");
    const std::string start = std::string(here) + "/";
    const std::string prefix_flag = "-artifact_prefix=";
    bool prefix_given = false;
    for (int i = 0; i < *argument_count; ++i) {
        std::string argument = (*arguments)[i];
        if (i > 0 && argument[0] != '-' && argument[0] != '/') {
            argument = start + argument;
        } else if (argument.rfind(prefix_flag, 0) == 0) {
            prefix_given = true;
            if (argument[prefix_flag.size()] != '/') {
                argument.insert(prefix_flag.size(), start);
            }
        }
        kept.push_back(argument);
    }
    if (!prefix_given) {
        kept.push_back(prefix_flag + start);
    }
    for (std::string& argument : kept) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    *argument_count = static_cast<int>(kept.size());
    *arguments = pointers.data();
}

// With -jobs=N (N > 0) this process only starts and watches its jobs:
// they run with the same arguments less -jobs and -workers, and each makes
// its own folder; their logs go to the folder the fuzzer was started in.
bool only_watches_jobs(int argument_count, char** arguments) {
    for (int i = 1; i < argument_count; ++i) {
        if (std::strncmp(arguments[i], "-jobs=", 6) == 0 && std::atoi(arguments[i] + 6) > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool enter_private_folder(int* argument_count, char*** arguments) {
    if (only_watches_jobs(*argument_count, *arguments)) {
        return false;
    }
    anchor_arguments(argument_count, arguments);
    // Memory-backed when possible: the targets rewrite their files for every
    // input, and a disk file system flushes each truncated file on close.
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || base[0] == '\0') {
        base = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    }
    std::snprintf(folder, sizeof folder, "%s/voq-fuzz-XXXXXX", base);
    require(::mkdtemp(folder) != nullptr, "cannot create the private folder");
    require(::chdir(folder) == 0, "cannot enter the private folder");
    std::atexit(remove_private_folder);
    remove_folder_when_gone();
    return true;
}

void write_file(const char* name, const unsigned char* bytes, std::size_t count) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    require(fd >= 0, "cannot create an input file");
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        require(written > 0, "cannot write an input file");
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    ::close(fd);
}

int file_on_descriptor(const char* name, int target) {
    const int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC, 0600);
    require(fd >= 0 && ::dup2(fd, target) == target, "cannot put a file on a descriptor");
    ::close(fd);
    return target;
}

void empty_and_rewind(int fd) {
    require(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0,
            "cannot empty a file");
}

}  // namespace fuzz
