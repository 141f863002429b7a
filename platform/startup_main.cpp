// The process's own main: builds the word list, runs the client's entry
// point and ends through the platform's normal exit.
#include "client.h"
#include "process_exit.h"
#include "startup.h"

int main(int argument_count, char** arguments) {
    const platform::word_list words = platform::build_word_list(argument_count, arguments);
    platform::normal_exit(voq::main(words.count, words.words));
}
