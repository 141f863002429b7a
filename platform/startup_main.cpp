// The process's own main: makes the standard descriptors safe, builds the
// word list, runs the client's entry point and ends through the platform's
// normal exit.
#include "client.h"
#include "process_exit.h"
#include "standard_descriptors.h"
#include "startup.h"

int main(int argument_count, char** arguments) {
    platform::open_closed_standard_descriptors();
    platform::word_list words;
    if (!platform::build_word_list(argument_count, arguments, words)) {
        platform::normal_exit(platform::word_list_overflow_status);
    }
    platform::normal_exit(voq::main(words.count, words.words));
}
