// Reads VOQ.INI from the current directory over the built-in defaults.
#include <cstdint>

#include "client.h"
#include "file_lookup.h"
#include "text_input.h"

namespace voq {

namespace {

constexpr int line_capacity = 256;
constexpr int key_capacity = 64;
constexpr int value_capacity = 192;

// Takes bytes of text that stop() does not refuse, at most capacity - 1 of
// them, into field; returns how many were taken.
template <typename Stop>
int scan_field(const char* text, char* field, int capacity, Stop stop) {
    int taken = 0;
    while (taken < capacity - 1 && text[taken] != '\0' &&
           !stop(static_cast<unsigned char>(text[taken]))) {
        field[taken] = text[taken];
        ++taken;
    }
    field[taken] = '\0';
    return taken;
}

// The scan "%63[^=]=%191[^\r\n]": a key of 1 to 63 bytes other than "=",
// an "=", then a value of 1 to 191 bytes other than carriage return and
// line feed; no white space is skipped. Returns the fields stored.
int scan_setting_line(const char* line, char* key, char* value) {
    const int key_length =
        scan_field(line, key, key_capacity, [](unsigned char byte) { return byte == '='; });
    if (key_length == 0) {
        return 0;
    }
    if (line[key_length] != '=') {
        return 1;
    }
    const int value_length = scan_field(line + key_length + 1, value, value_capacity,
                                        [](unsigned char byte) { return byte == '\r' || byte == '\n'; });
    return value_length == 0 ? 1 : 2;
}

// The leading decimal number of a trimmed text: an optional sign, then
// digits up to the first other byte; 0 without digits, and beyond the
// signed 32-bit range its nearer end.
std::int32_t decimal_value(const char* text) {
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    constexpr std::int64_t magnitude_limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (magnitude < magnitude_limit) {
            magnitude = magnitude * 10 + (*text - '0');
        }
    }
    if (negative) {
        return magnitude >= magnitude_limit ? INT32_MIN : static_cast<std::int32_t>(-magnitude);
    }
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

void store_setting(settings_t& target, const char* key, const char* value) {
    if (equal_ignore_case(key, "host")) {
        bounded_copy(target.host, value, host_capacity);
    } else if (equal_ignore_case(key, "port")) {
        target.port = decimal_value(value);
    } else if (equal_ignore_case(key, "lang")) {
        bounded_copy(target.lang, value, lang_capacity);
    } else if (equal_ignore_case(key, "login")) {
        bounded_copy(target.login, value, login_capacity);
    } else if (equal_ignore_case(key, "password")) {
        bounded_copy(target.password, value, password_capacity);
    } else if (equal_ignore_case(key, "translit")) {
        target.translit = decimal_value(value);
    }
}

}  // namespace

void read_settings_file(settings_t& target) {
    platform::text_stream stream;
    // Found in any case of A-Z, as on DOS, the exact name first.
    if (!platform::text_open_matching(stream, "VOQ.INI", equal_ignore_case)) {
        return;
    }
    char line[line_capacity];
    char key[key_capacity];
    char value[value_capacity];
    while (platform::text_read_line(stream, line, line_capacity)) {
        trim(line);
        if (line[0] == '\0' || line[0] == ';' || line[0] == '[' || line[0] == '#') {
            continue;
        }
        if (scan_setting_line(line, key, value) != 2) {
            continue;
        }
        trim(key);
        trim(value);
        store_setting(target, key, value);
    }
    platform::text_close(stream);
}

}  // namespace voq
