// The start-up: builds the word list that the client's entry point gets.
#pragma once

namespace platform {

struct word_list {
    int count;
    const char* const* words;
};

// The most words the start-up's own list holds (the program's name
// included), and the most text that response files may give in all.
inline constexpr int word_list_capacity = 65536;
inline constexpr long response_text_capacity = 1L << 20;

// The exit status when response files exceed those limits.
inline constexpr int word_list_overflow_status = 3;

// The arguments as they come, except that an argument after the program's
// name of the form "@name", where name is a readable file, is replaced in
// place by the words of that file. The file is read as a text stream and
// split at white space; single and double quotes group, and are removed.
// Its words are not expanded again. False, after one line on standard
// error, when the words or the text exceed the limits above. Each call
// starts afresh in the same static storage.
bool build_word_list(int argument_count, char** arguments, word_list& list);

}  // namespace platform
