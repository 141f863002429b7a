// Piped input: the input's first byte holds switches. Bit 0: a plain word
// is given, the bytes up to the input's next zero byte. Bit 1: the longest
// settings (host, language, login and password full, the language all
// triplets), so that the request can reach its longest. Bit 2:
// transliteration on. The rest of the input is what standard input holds,
// a file put on descriptor 0. The request built afterwards must be sound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client.h"
#include "invariants.h"
#include "private_folder.h"
#include "text_input.h"

namespace {

constexpr voq::settings_t defaults = {"localhost", 80, "en-GB", "", "", 0};

// Every text at its longest: 127, 31, 127 and 127 bytes.
voq::settings_t longest_settings() {
    voq::settings_t longest = defaults;
    std::memset(longest.host, 'h', voq::host_capacity - 1);
    std::memset(longest.lang, '!', voq::lang_capacity - 1);
    std::memset(longest.login, 'l', voq::login_capacity - 1);
    std::memset(longest.password, 'p', voq::password_capacity - 1);
    return longest;
}

char plain_word[1 << 16];
constexpr std::size_t piped_limit = voq::data_capacity - 1;

// The text that the step must take from the input: its bytes with carriage
// returns dropped, up to the first Ctrl-Z and at most the first 8191 of
// them, less the line ends at the end of those bytes, then cut at the first
// zero byte.
const char* expected_text(const std::uint8_t* input, std::size_t count) {
    static char text[piped_limit + 1];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count && kept < piped_limit && input[i] != 0x1A; ++i) {
        if (input[i] != '\r') {
            text[kept++] = static_cast<char>(input[i]);
        }
    }
    while (kept > 0 && (text[kept - 1] == '\r' || text[kept - 1] == '\n')) {
        --kept;
    }
    text[kept] = '\0';
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argument_count, char*** arguments) {
    if (fuzz::enter_private_folder(argument_count, arguments)) {
        fuzz::file_on_descriptor("stdin", STDIN_FILENO);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
        return 0;
    }
    const bool words_given = (bytes[0] & 1) != 0;
    static const voq::settings_t longest = longest_settings();
    static voq::settings_t settings;
    settings = (bytes[0] & 2) != 0 ? longest : defaults;
    settings.translit = (bytes[0] & 4) != 0 ? 1 : 0;
    const std::uint8_t* piped = bytes + 1;
    std::size_t piped_count = count - 1;
    if (words_given) {
        const void* zero = std::memchr(piped, 0, piped_count);
        const std::size_t size =
            zero == nullptr ? piped_count
                            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - piped);
        if (size >= sizeof plain_word) {
            return 0;
        }
        std::memcpy(plain_word, piped, size);
        plain_word[size] = '\0';
        const std::size_t skipped = zero == nullptr ? size : size + 1;
        piped += skipped;
        piped_count -= skipped;
    }

    fuzz::empty_and_rewind(STDIN_FILENO);
    fuzz::write_file("stdin", piped, piped_count);
    // A run reads standard input once; every input here is a run of its own.
    platform::text_stream& input = platform::standard_input();
    input.fd = STDIN_FILENO;
    input.ended = false;
    input.position = 0;
    input.filled = 0;

    static voq::request_fields_t fields;
    fields = {};
    const char* const words[] = {"voq", "ask", plain_word};
    voq::read_command_line(words_given ? 3 : 2, words, settings, fields);
    // The word may leave the data empty (an empty word, or one read as an
    // option); the piped text then goes to the data.
    const bool data_filled = fields.data[0] != '\0';
    static char data_before[voq::data_capacity];
    std::memcpy(data_before, fields.data, sizeof data_before);
    voq::read_piped_input(fields);
    fuzz::require_records_terminated(settings, fields);

    const char* text = data_filled ? fields.context : fields.data;
    fuzz::require(!data_filled || std::strcmp(fields.data, data_before) == 0,
                  "piped input changed the plain words");
    fuzz::require(data_filled || fields.context[0] == '\0',
                  "piped input went to the context with an empty data field");
    fuzz::require(std::strlen(text) <= piped_limit, "more than 8191 piped bytes were taken");
    fuzz::require(std::strcmp(text, expected_text(piped, piped_count)) == 0,
                  data_filled ? "the context is not the piped text"
                              : "the data is not the piped text");
    const std::size_t length = std::strlen(text);
    fuzz::require(length == 0 || (text[length - 1] != '\n' ||
                                  std::memchr(piped, 0, piped_count) != nullptr),
                  "a trailing line feed stayed although no zero byte follows it");

    voq::build_request(fields, settings);
    fuzz::require_request_for(fields, settings);
    return 0;
}
