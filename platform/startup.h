// The start-up: builds the word list that the client's entry point gets.
#pragma once

namespace platform {

struct word_list {
    int count;
    const char* const* words;
};

// The process's arguments as the entry point's word list.
word_list build_word_list(int argument_count, char** arguments);

}  // namespace platform
