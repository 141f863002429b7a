/*
 * Checks a finished request against the records it was built from and aborts the process at the
 * first broken rule. require_request_for walks voq::request_text from front to back, moving a
 * pointer and a count of bytes left past each part of the head, then hands the rest to
 * require_body_for. That function takes the form's pieces in order through body_reader and
 * compares each value with its source through encoded_match. A shortened body passes only when the
 * next piece or character would not have fitted. build_request must have run on the same, since
 * unchanged, records.
 */
#include "invariants.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

// The longest request: 19 bytes up to the language, 93 for 31 language bytes as triplets, 17 up to
// the host, 127 of host, 120 of fixed lines, 5 digits, 23 to the end of the head and 25087 of body
// make 25491. A change to the head's text or to a capacity changes this sum.
constexpr std::size_t request_limit = 25491;
constexpr std::size_t body_limit = voq::form_body_capacity - 1;

// The byte class and the hex digits here are separate from those in form_urlencode, so a change to
// only one side makes the check abort.
bool stands_for_itself(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~';
}

bool is_upper_hex(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F');
}

// The length of the one encoded character for byte.
std::size_t encoded_size(unsigned char byte) {
    return stands_for_itself(byte) || byte == ' ' ? 1 : 3;
}

bool starts_with(const char* text, std::size_t length, const char* prefix) {
    // The size test comes first, so memcmp never reads past the text that is left.
    const std::size_t size = std::strlen(prefix);
    return size <= length && std::memcmp(text, prefix, size) == 0;
}

// Matches value[0, length) against the encoding of source, character by
// character; returns how many source bytes the value carries whole. Aborts
// when the value holds anything but whole encoded characters of source.
std::size_t encoded_match(const char* value, std::size_t length, const char* source) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    std::size_t used = 0;
    std::size_t taken = 0;
    // Each round encodes one source byte afresh and compares it. The value "a+b" for the source "a
    // b" returns 3; a value "a+" for the same source returns 2, which tells the caller where it
    // was cut.
    while (used < length) {
        const auto byte = static_cast<unsigned char>(source[taken]);
        // Must precede the increment of taken, or the scan could run past the end of source.
        require(byte != '\0', "the body's value is longer than its source's encoding");
        char expected[3] = {static_cast<char>(byte), 0, 0};
        if (byte == ' ') {
            expected[0] = '+';
        } else if (!stands_for_itself(byte)) {
            expected[0] = '%';
            expected[1] = hex_digits[byte >> 4];
            expected[2] = hex_digits[byte & 0x0F];
        }
        const std::size_t size = encoded_size(byte);
        // Tested before the comparison, which would otherwise read beyond the value into the next
        // piece.
        require(used + size <= length, "the body ends inside a percent triplet");
        require(std::memcmp(value + used, expected, size) == 0,
                "a value of the body is not the encoding of its source");
        used += size;
        ++taken;
    }
    return taken;
}

// The form body, piece by piece ("name=value" between "&").
class body_reader {
public:
    // Keeps only the pointer, so the body must outlive the reader.
    body_reader(const char* body, std::size_t length) : body_(body), length_(length) {}

    bool at_end() const { return position_ == length_; }

    // Takes the next piece when it is the named field; value is then the
    // value's bytes.
    bool take(const char* name, const char*& value, std::size_t& value_length) {
        // Until the last steps nothing is stored: a refused name leaves the position and both
        // outputs as they were, and the caller can ask for the next name at the same place.
        const char* piece = body_ + position_;
        std::size_t left = length_ - position_;
        // Only the first piece stands without a "&" in front.
        if (position_ > 0) {
            if (left == 0 || piece[0] != '&') {
                return false;
            }
            ++piece;
            --left;
        }
        const std::size_t name_length = std::strlen(name);
        // The length test guarantees that the byte behind the name can be read. The "=" must
        // follow at once, so "data" does not match "database=".
        if (left <= name_length || std::memcmp(piece, name, name_length) != 0 ||
            piece[name_length] != '=') {
            return false;
        }
        value = piece + name_length + 1;
        // A "&" inside a value is sent as "%26", so the first plain one ends the value. Without
        // any, the value runs to the end of the body.
        const void* next_amp = std::memchr(value, '&', left - name_length - 1);
        value_length = next_amp == nullptr
                           ? left - name_length - 1
                           : static_cast<std::size_t>(static_cast<const char*>(next_amp) - value);
        // The position rests on the "&", which the next call steps over, or on the end, which
        // at_end reports.
        position_ = static_cast<std::size_t>(value + value_length - body_);
        return true;
    }

private:
    const char* body_;
    std::size_t length_;
    std::size_t position_ = 0;
};

void require_clean_body(const char* body, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(body[i]);
        require(stands_for_itself(byte) || byte == '+' || byte == '%' || byte == '&' ||
                    byte == '=',
                "the body holds a byte outside the form's characters");
        if (byte == '%') {
            // Both digits must lie inside the length and be upper case, as the encoder writes
            // them. They then pass the loop again as ordinary bytes.
            require(i + 2 < length && is_upper_hex(static_cast<unsigned char>(body[i + 1])) &&
                        is_upper_hex(static_cast<unsigned char>(body[i + 2])),
                    "the body holds an incomplete percent triplet");
        }
    }
}

void require_body_for(const char* body, std::size_t length, const voq::request_fields_t& fields,
                      const voq::settings_t& settings) {
    require(length <= body_limit, "the body is longer than 25087 characters");
    require_clean_body(body, length);

    body_reader reader(body, length);
    const char* value = nullptr;
    std::size_t value_length = 0;
    // The command must be whole: it comes first and needs at most 93 encoded bytes, so the body
    // limit can never cut it. An empty command passes as "cmd=".
    require(reader.take("cmd", value, value_length) &&
                encoded_match(value, value_length, fields.command) ==
                    std::strlen(fields.command),
            "the body does not begin with the whole command");
    require(reader.take("raw", value, value_length) && value_length == 1 && value[0] == '1',
            "the body lacks raw=1 after the command");

    // The order must be the one in which build_request adds the pieces, since the reader never
    // goes back. A null source marks the piece that depends on a number in the settings and has
    // the fixed value "1".
    const struct {
        const char* name;
        const char* source;
    } optional_fields[] = {
        {"args", fields.options}, {"data", fields.data},         {"context", fields.context},
        {"login", fields.login},  {"password", fields.password}, {"translit", nullptr},
    };
    bool cut = false;
    for (const auto& optional : optional_fields) {
        const bool translit = optional.source == nullptr;
        const char* source = translit ? "1" : optional.source;
        // Such a piece must not be in the body. If it is there all the same, the reader stays in
        // front of it and a later check fails.
        if (source[0] == '\0' || (translit && settings.translit == 0)) {
            continue;
        }
        // What the piece needs at least: "&name=" and one encoded character,
        // or the whole "&translit=1".
        const std::size_t least = 2 + std::strlen(optional.name) +
                                  encoded_size(static_cast<unsigned char>(source[0]));
        // Once a piece is lost, every later one is lost too (the final
        // at_end check sees any that came back).
        if (cut) {
            continue;
        }
        if (!reader.take(optional.name, value, value_length)) {
            // Nothing follows a lost piece, so the final length is also the length at which it was
            // refused. "&data=a" needs 7 bytes, so it may be missing only from a body of 25081
            // bytes or more.
            require(length + least > body_limit, "a field is missing from a body with room for it");
            cut = true;
            continue;
        }
        require(value_length > 0, "the body ends in a field name without value");
        const std::size_t taken = encoded_match(value, value_length, source);
        if (source[taken] != '\0') {
            require(!translit, "the transliteration piece is cut");
            // A value may stop only where its next character had no room: before a triplet from
            // 25085 bytes on, before a single byte only at 25087.
            require(length + encoded_size(static_cast<unsigned char>(source[taken])) > body_limit,
                    "a value is cut in a body with room for more");
            cut = true;
        }
    }
    require(reader.at_end(), "the body holds more than its fields");
}

}  // namespace

void require(bool holds, const char* rule) {
    if (holds) {
        return;
    }
    // An array rather than a pointer, so that sizeof gives its length; the 1 taken off is the
    // zero. Direct writes leave nothing in a stdio buffer when abort ends the process.
    const char prefix[] = "invariant broken: ";
    (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!::write(STDERR_FILENO, rule, std::strlen(rule));
    (void)!::write(STDERR_FILENO, "\n", 1);
    std::abort();
}

void require_terminated(const char* text, int capacity, const char* field) {
    // The search is bounded by the capacity, where strlen would run on into the neighbouring
    // field.
    if (std::memchr(text, '\0', static_cast<std::size_t>(capacity)) == nullptr) {
        require(false, field);
    }
}

void require_records_terminated(const voq::settings_t& settings,
                                const voq::request_fields_t& fields) {
    require_terminated(settings.host, voq::host_capacity, "settings.host is not terminated");
    require_terminated(settings.lang, voq::lang_capacity, "settings.lang is not terminated");
    require_terminated(settings.login, voq::login_capacity, "settings.login is not terminated");
    require_terminated(settings.password, voq::password_capacity,
                       "settings.password is not terminated");
    require_terminated(fields.command, voq::command_capacity, "command is not terminated");
    require_terminated(fields.options, voq::options_capacity, "options is not terminated");
    require_terminated(fields.data, voq::data_capacity, "data is not terminated");
    require_terminated(fields.context, voq::context_capacity, "context is not terminated");
    require_terminated(fields.lang, voq::lang_capacity, "lang is not terminated");
    require_terminated(fields.login, voq::login_capacity, "login is not terminated");
    require_terminated(fields.password, voq::password_capacity, "password is not terminated");
}

void require_request_for(const voq::request_fields_t& fields, const voq::settings_t& settings) {
    // Has to come first: the checks below use strlen on these fields.
    require_records_terminated(settings, fields);
    const char* request = voq::request_text;
    const void* end = std::memchr(request, '\0', sizeof voq::request_text);
    require(end != nullptr, "request_text is not terminated");
    const auto length = static_cast<std::size_t>(static_cast<const char*>(end) - request);
    // This is less than the 25600 bytes of the buffer, so a request within the limit was not cut
    // by snprintf.
    require(length <= request_limit, "the request is longer than 25491 bytes");

    // The request line with the whole encoded language.
    const char* at = request;
    std::size_t left = length;
    require(starts_with(at, left, "POST /router/?lang="), "the request line is wrong");
    // The length of the prefix just matched; 17 and 23 below are counted in the same way and must
    // follow any change to their texts.
    at += 19;
    left -= 19;
    // The encoding turns a space into "+", so the first plain space ends the language.
    const void* space = std::memchr(at, ' ', left);
    require(space != nullptr, "the request line has no version");
    const auto lang_length = static_cast<std::size_t>(static_cast<const char*>(space) - at);
    require_clean_body(at, lang_length);
    // require_clean_body lets "&" and "=" pass as separators of the form; in the query's single
    // value neither may appear.
    require(std::memchr(at, '&', lang_length) == nullptr &&
                std::memchr(at, '=', lang_length) == nullptr &&
                encoded_match(at, lang_length, fields.lang) == std::strlen(fields.lang),
            "the query does not carry the whole encoded language");
    at += lang_length;
    left -= lang_length;

    // The head: fixed lines around the host and the length.
    require(starts_with(at, left, " HTTP/1.0\r\nHost: "), "the request line or Host is wrong");
    at += 17;
    left -= 17;
    const std::size_t host_length = std::strlen(settings.host);
    // The host is sent as it stands, without encoding, so its bytes are compared directly.
    require(host_length <= left && std::memcmp(at, settings.host, host_length) == 0,
            "the Host line does not carry the host");
    at += host_length;
    left -= host_length;
    const char* const middle =
        "\r\nUser-Agent: VOQ DOS CLI/1.0 (This should not exist)\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: ";
    require(starts_with(at, left, middle), "the head's fixed lines are wrong");
    at += std::strlen(middle);
    left -= std::strlen(middle);
    std::size_t content_length = 0;
    std::size_t digits = 0;
    // A valid length has at most 5 digits. Six are read at most, which keeps the sum small; a
    // seventh stays in the text and fails the comparison with the head's end.
    while (digits < left && at[digits] >= '0' && at[digits] <= '9' && digits < 6) {
        content_length = content_length * 10 + static_cast<std::size_t>(at[digits] - '0');
        ++digits;
    }
    require(digits > 0 && (digits == 1 || at[0] != '0'), "Content-Length is not a number");
    at += digits;
    left -= digits;
    require(starts_with(at, left, "\r\nConnection: close\r\n\r\n"), "the head's end is wrong");
    at += 23;
    left -= 23;

    // What is left runs to the terminator, so bytes missing from the body or added to it show up
    // here.
    require(content_length == left, "Content-Length differs from the body's length");
    require_body_for(at, left, fields, settings);
}

}  // namespace fuzz
