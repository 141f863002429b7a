// Turns the word list into the command, the overrides, options and data.
#include "client.h"

namespace voq {

namespace {

// Holds the name behind the two dashes: 63 bytes and a zero; a longer name is cut there.
constexpr int option_name_capacity = 64;

// One word joins a field: a " " goes first unless the field is still empty,
// also when the word itself is empty.
void join_word(char* field, const char* word, int capacity) {
    if (field[0] != '\0') {
        append_bounded(field, " ", capacity);
    }
    append_bounded(field, word, capacity);
}

bool is_option_word(const char* word) { return word[0] == '-' && word[1] == '-'; }

struct override_word {
    const char* name;
    char* field;
    int capacity;
};

}  // namespace

void read_command_line(int word_count, const char* const* words, const settings_t& from,
                       request_fields_t& fields) {
    // The settings go in first, ahead of the early return below, so that "help" without words also
    // carries them and an override further down replaces them.
    bounded_copy(fields.lang, from.lang, lang_capacity);
    bounded_copy(fields.login, from.login, login_capacity);
    bounded_copy(fields.password, from.password, password_capacity);

    if (word_count <= 1) {
        bounded_copy(fields.command, "help", command_capacity);
        return;
    }
    bounded_copy(fields.command, words[1], command_capacity);
    fold_lower(fields.command);

    // The table points into this call's fields, so a match needs no further case: its entry names
    // both the target and the capacity.
    const override_word overrides[] = {
        {"--lang", fields.lang, lang_capacity},
        {"--login", fields.login, login_capacity},
        {"--password", fields.password, password_capacity},
    };
    int i = 2;
    while (i < word_count) {
        const char* word = words[i];
        const override_word* matched = nullptr;
        // An override needs a word behind it. A last word "--lang" has none, so it falls through
        // and joins the options as "lang".
        if (i + 1 < word_count) {
            for (const override_word& candidate : overrides) {
                if (equal_ignore_case(word, candidate.name)) {
                    matched = &candidate;
                    break;
                }
            }
        }
        if (matched != nullptr) {
            // The next word is the value whatever it looks like: "--lang --login x" sets lang to
            // "--login" and leaves x to the data. A repeated override replaces the earlier value.
            bounded_copy(matched->field, words[i + 1], matched->capacity);
            i += 2;
            continue;
        }
        if (is_option_word(word)) {
            char name[option_name_capacity] = {};
            bounded_copy(name, word + 2, option_name_capacity);
            fold_lower(name);
            join_word(fields.options, name, options_capacity);
        } else {
            join_word(fields.data, word, data_capacity);
        }
        ++i;
    }
}

}  // namespace voq
