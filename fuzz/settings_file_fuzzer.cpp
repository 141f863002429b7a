// The settings file: the input is the whole of VOQ.INI, read over the
// built-in defaults; the request built from the outcome must be sound.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client.h"
#include "invariants.h"
#include "private_folder.h"

namespace {

constexpr voq::settings_t defaults = {"localhost", 80, "en-GB", "", "", 0};

// The file's bytes as its lines are read: each carriage return is dropped
// and the byte after it taken unchanged.
std::size_t line_bytes(const std::uint8_t* bytes, std::size_t count, unsigned char* into) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\r' && ++i == count) {
            break;
        }
        into[kept++] = bytes[i];
    }
    return kept;
}

// Whether key occurs in the text in any case of A-Z: a setting can only
// change when its key's name stands somewhere in the file's lines.
bool mentions(const unsigned char* text, std::size_t count, const char* key) {
    const std::size_t size = std::strlen(key);
    for (std::size_t i = 0; i + size <= count; ++i) {
        std::size_t k = 0;
        while (k < size && voq::fold_lower_byte(text[i + k]) == static_cast<unsigned char>(key[k])) {
            ++k;
        }
        if (k == size) {
            return true;
        }
    }
    return false;
}

// A value as stored: no line end, and no white space in front.
void require_stored_value(const char* value, const char* rule) {
    fuzz::require(std::strchr(value, '\r') == nullptr && std::strchr(value, '\n') == nullptr &&
                      (value[0] == '\0' || !voq::is_white_space(static_cast<unsigned char>(value[0]))),
                  rule);
}

void require_unless_mentioned(bool unchanged, const unsigned char* text, std::size_t count,
                              const char* key) {
    fuzz::require(unchanged || mentions(text, count, key),
                  "a setting changed whose key the file does not hold");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argument_count, char*** arguments) {
    fuzz::enter_private_folder(argument_count, arguments);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t count) {
    fuzz::write_file("VOQ.INI", bytes, count);

    static voq::settings_t settings;
    static voq::request_fields_t fields;
    settings = defaults;
    fields = {};
    voq::read_settings_file(settings);
    fuzz::require_records_terminated(settings, fields);

    require_stored_value(settings.host, "the host holds a line end or leading white space");
    require_stored_value(settings.lang, "the language holds a line end or leading white space");
    require_stored_value(settings.login, "the login holds a line end or leading white space");
    require_stored_value(settings.password, "the password holds a line end or leading white space");
    // Inputs beyond the buffer (far beyond -max_len) skip this check.
    static unsigned char text[1 << 16];
    if (count <= sizeof text) {
        const std::size_t text_count = line_bytes(bytes, count, text);
        require_unless_mentioned(std::strcmp(settings.host, defaults.host) == 0,
                                 text, text_count, "host");
        require_unless_mentioned(settings.port == defaults.port,
                                 text, text_count, "port");
        require_unless_mentioned(std::strcmp(settings.lang, defaults.lang) == 0,
                                 text, text_count, "lang");
        require_unless_mentioned(settings.login[0] == '\0',
                                 text, text_count, "login");
        require_unless_mentioned(settings.password[0] == '\0',
                                 text, text_count, "password");
        require_unless_mentioned(settings.translit == defaults.translit,
                                 text, text_count, "translit");
    }

    const char* const words[] = {"voq", "ask"};
    voq::read_command_line(2, words, settings, fields);
    fuzz::require(std::strcmp(fields.lang, settings.lang) == 0 &&
                      std::strcmp(fields.login, settings.login) == 0 &&
                      std::strcmp(fields.password, settings.password) == 0,
                  "the effective language, login or password differs from the settings");
    voq::build_request(fields, settings);
    fuzz::require_request_for(fields, settings);
    return 0;
}
