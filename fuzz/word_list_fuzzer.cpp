// The word list: the input, split at zero bytes, is the process's
// arguments after the program's name. A piece that begins with byte 0x01 is
// no argument but the content of a file r1, r2, ... (in input order), so
// that arguments such as "@r1" name a response file. The start-up's word
// list then goes through the command-line reading and the request building.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client.h"
#include "invariants.h"
#include "private_folder.h"
#include "startup.h"

namespace {

constexpr voq::settings_t defaults = {"localhost", 80, "en-GB", "", "", 0};
constexpr std::size_t most_arguments = 512;
constexpr std::size_t most_files = 8;
constexpr unsigned char file_marker = 0x01;

// The arguments' bytes, each zero-terminated, as a process gets them.
char argument_bytes[1 << 17];
char program_name[] = "voq";
char* process_arguments[most_arguments + 2];
int files_written = 0;

void remove_files() {
    for (; files_written > 0; --files_written) {
        char name[16];
        std::snprintf(name, sizeof name, "r%d", files_written);
        ::unlink(name);
    }
}

// Splits the input into arguments and files; returns the argument count,
// the program's name included.
int split_input(const std::uint8_t* bytes, std::size_t count) {
    remove_files();
    int argument_count = 0;
    process_arguments[argument_count++] = program_name;
    std::size_t used = 0;
    std::size_t start = 0;
    while (start <= count) {
        const void* zero = std::memchr(bytes + start, 0, count - start);
        const std::size_t end =
            zero == nullptr ? count
                            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes);
        const std::size_t size = end - start;
        if (size > 0 && bytes[start] == file_marker) {
            if (files_written < static_cast<int>(most_files)) {
                char name[16];
                std::snprintf(name, sizeof name, "r%d", ++files_written);
                fuzz::write_file(name, bytes + start + 1, size - 1);
            }
        } else if (static_cast<std::size_t>(argument_count) <= most_arguments &&
                   used + size + 1 <= sizeof argument_bytes) {
            char* argument = argument_bytes + used;
            std::memcpy(argument, bytes + start, size);
            argument[size] = '\0';
            used += size + 1;
            process_arguments[argument_count++] = argument;
        }
        start = end + 1;
    }
    process_arguments[argument_count] = nullptr;
    return argument_count;
}

// Whether an argument after the program's name is "@" and a file's name.
bool names_response_file(int argument_count) {
    for (int i = 1; i < argument_count; ++i) {
        if (process_arguments[i][0] == '@' && ::access(process_arguments[i] + 1, R_OK) == 0) {
            return true;
        }
    }
    return false;
}

bool holds_upper_case(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'A' && *text <= 'Z') {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argument_count, char*** arguments) {
    fuzz::enter_private_folder(argument_count, arguments);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t count) {
    const int argument_count = split_input(bytes, count);
    platform::word_list list = {};
    // The inputs stay far below the start-up's limits, so it never refuses.
    fuzz::require(platform::build_word_list(argument_count, process_arguments, list),
                  "the start-up refused a word list within its limits");
    fuzz::require(list.count >= 1 && list.words != nullptr && list.words[0] == program_name,
                  "the word list lacks the program's name");
    for (int i = 0; i < list.count; ++i) {
        fuzz::require(list.words[i] != nullptr, "the word list holds a null word");
    }
    fuzz::require(names_response_file(argument_count) ||
                      (list.count == argument_count && list.words == process_arguments),
                  "arguments without a response file did not pass unchanged");

    static voq::request_fields_t fields;
    fields = {};
    voq::read_command_line(list.count, list.words, defaults, fields);
    fuzz::require_records_terminated(defaults, fields);
    fuzz::require(list.count > 1 || std::strcmp(fields.command, "help") == 0,
                  "no words gave another command than help");
    fuzz::require(!holds_upper_case(fields.command) && !holds_upper_case(fields.options),
                  "the command or the options hold an upper-case letter");
    fuzz::require(fields.context[0] == '\0', "the command line wrote the context");

    voq::build_request(fields, defaults);
    fuzz::require_request_for(fields, defaults);
    return 0;
}
