// The client's one header: the two records, the fixed capacities, the text
// routines and the six steps of a run.
#pragma once

#include <cstdint>

namespace voq {

// Capacities in bytes; each text holds at most capacity - 1 bytes.
inline constexpr int host_capacity = 128;
inline constexpr int lang_capacity = 32;
inline constexpr int login_capacity = 128;
inline constexpr int password_capacity = 128;
inline constexpr int command_capacity = 32;
inline constexpr int options_capacity = 256;
inline constexpr int data_capacity = 8192;
inline constexpr int context_capacity = 8192;

// Every encoded buffer has three times the capacity of its source field.
inline constexpr int encoded_factor = 3;
inline constexpr int form_body_capacity = 25088;
inline constexpr int request_text_capacity = 25600;

// The reply keeps at most reply_limit received bytes, then a zero byte.
inline constexpr int reply_buffer_capacity = 32768;
inline constexpr int reply_limit = 32766;

struct settings_t {
    char host[host_capacity];
    std::int32_t port;
    char lang[lang_capacity];
    char login[login_capacity];
    char password[password_capacity];
    std::int32_t translit;
};

struct request_fields_t {
    char command[command_capacity];
    char options[options_capacity];
    char data[data_capacity];
    char context[context_capacity];
    char lang[lang_capacity];
    char login[login_capacity];
    char password[password_capacity];
};

// The run's two records, in static storage with their start values.
extern settings_t settings;
extern request_fields_t request_fields;

// The whole wire request, written by build_request and sent by
// exchange_request.
extern char request_text[request_text_capacity];

// The reply text: the received bytes (at most reply_limit), then a zero.
extern char reply_buffer[reply_buffer_capacity];

// ---- Text routines -------------------------------------------------------

// Fixed ASCII byte classes; no locale takes part.
bool is_white_space(unsigned char byte);
unsigned char fold_lower_byte(unsigned char byte);

// Copies at most capacity - 1 bytes of source, then writes one zero behind
// them (at index capacity - 1 when the source is that long or longer).
// Nothing behind that zero is written.
void bounded_copy(char* destination, const char* source, int capacity);

// Appends as much of source as keeps destination's length <= capacity - 1
// and writes one zero behind what it appended; a destination that is
// already full is not written at all.
void append_bounded(char* destination, const char* source, int capacity);

// Removes white space at the end, then at the start, in place: each white
// space byte at the end becomes a zero, then what remains moves to the
// front with its terminator. Nothing behind the former terminator is
// written.
void trim(char* text);

// Folds A-Z to a-z in place; every other byte and the length stay.
void fold_lower(char* text);

// True when both texts are equal once A-Z are folded.
bool equal_ignore_case(const char* first, const char* second);

// Form-encodes source into destination (capacity bytes, at least 5): the
// encoded bytes, then one zero. It stops after the byte whose encoding
// brings the output to capacity - 4 or more, so it writes at most
// capacity - 2 bytes and the zero.
void form_urlencode(const char* source, char* destination, std::int32_t capacity);

// ---- The steps, in the order of a run ------------------------------------

void read_settings_file(settings_t& target);
void read_command_line(int word_count, const char* const* words, const settings_t& from,
                       request_fields_t& fields);
void read_piped_input(request_fields_t& fields);
void build_request(const request_fields_t& fields, const settings_t& from);
// False after its one error line on standard error.
bool exchange_request(const settings_t& from, const char* request);
// False after its one error line on standard error.
bool print_reply_body(const char* reply_text);

// The entry point that the platform's start-up calls; returns the exit status.
int main(int word_count, const char* const* words);

}  // namespace voq
