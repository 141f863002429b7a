// The start-up's word list. The shell has already split, unquoted and
// expanded the arguments, so they are taken as they come; only response
// files ("@name"), which no shell expands, are read here.
#include "startup.h"

#include <cstddef>

#include "text_input.h"
#include "text_output.h"

namespace platform {

namespace {

// A file's words are split in place over its text; each takes at most one
// byte more than its text (its zero end), so the text limit plus one byte
// per word always fits.
constexpr long word_bytes_capacity = response_text_capacity + word_list_capacity;

const char* word_pointers[word_list_capacity + 1];
char word_bytes[word_bytes_capacity];
text_stream response_stream;

int word_count;
long text_taken;   // response-file text read so far
long bytes_used;   // of word_bytes

bool add_word(const char* word) {
    if (word_count == word_list_capacity) {
        stderr_printf("voq: more than %d words with response files\n", word_list_capacity);
        return false;
    }
    word_pointers[word_count++] = word;
    return true;
}

// Tab, line feed, vertical tab, form feed, carriage return and space.
bool is_white_space(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

// A zero byte cannot stand inside a word: it ends one wherever it stands,
// inside quotes too, rather than hiding the rest of the word.
bool ends_word(char byte, char quote) {
    return byte == '\0' || (quote == '\0' && is_white_space(byte));
}

// Reads the open response file's text to the end of word_bytes; its length,
// or -1 after the message when the text exceeds what is left of the limit.
long read_response_text(const char* argument) {
    const long room = response_text_capacity - text_taken;
    const long got = static_cast<long>(text_read_block(
        response_stream, word_bytes + bytes_used, static_cast<std::size_t>(room)));
    char probe;
    if (got == room && text_read_block(response_stream, &probe, 1) == 1) {
        stderr_printf("voq: more than %ld bytes of text in response files, at %s\n",
                      response_text_capacity, argument);
        return -1;
    }
    text_taken += got;
    return got;
}

// Splits text[0, length) into words in place: white space separates, a
// quote opens a group that runs to the same quote (or to the end), and
// the quotes themselves are dropped. "" alone gives an empty word.
bool split_words(char* text, long length) {
    char* out = text;
    long i = 0;
    for (;;) {
        while (i < length && ends_word(text[i], '\0')) {
            ++i;
        }
        if (i == length) {
            break;
        }
        char* word = out;
        char quote = '\0';
        while (i < length && !ends_word(text[i], quote)) {
            const char byte = text[i++];
            if (quote == '\0' && (byte == '"' || byte == '\'')) {
                quote = byte;
            } else if (byte == quote) {
                quote = '\0';
            } else {
                *out++ = byte;
            }
        }
        *out++ = '\0';
        if (!add_word(word)) {
            return false;
        }
    }
    bytes_used += out - text;
    return true;
}

bool names_response_file(const char* argument) {
    return argument[0] == '@' && argument[1] != '\0' &&
           text_open(response_stream, argument + 1);
}

}  // namespace

bool build_word_list(int argument_count, char** arguments, word_list& list) {
    list = {argument_count, arguments};
    word_count = 0;
    text_taken = 0;
    bytes_used = 0;
    bool expanded = false;
    for (int i = 1; i < argument_count; ++i) {
        if (!names_response_file(arguments[i])) {
            if (expanded && !add_word(arguments[i])) {
                return false;
            }
            continue;
        }
        if (!expanded) {
            expanded = true;
            for (int earlier = 0; earlier < i; ++earlier) {
                if (!add_word(arguments[earlier])) {
                    text_close(response_stream);
                    return false;
                }
            }
        }
        const long length = read_response_text(arguments[i]);
        text_close(response_stream);
        if (length < 0 || !split_words(word_bytes + bytes_used, length)) {
            return false;
        }
    }
    if (expanded) {
        word_pointers[word_count] = nullptr;
        list = {word_count, word_pointers};
    }
    return true;
}

}  // namespace platform
