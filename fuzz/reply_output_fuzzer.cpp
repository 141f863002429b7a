// The reply output: the input is the reply as received (its first 32766
// bytes, as the exchange keeps them); standard output is a file on
// descriptor 1. What comes out must be the body after the first
// CR LF CR LF (or the whole reply without one) up to a zero byte, each line
// feed as CR LF, then CR LF.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client.h"
#include "invariants.h"
#include "private_folder.h"
#include "text_output.h"

namespace {

char reply[voq::reply_buffer_capacity];
char written[2 * voq::reply_limit + 3];
char expected[2 * voq::reply_limit + 3];

// The expected output for the zero-terminated reply; returns its length.
std::size_t expected_output(const char* text) {
    const std::size_t length = std::strlen(text);
    const char* body = text;
    for (std::size_t i = 0; i + 4 <= length; ++i) {
        if (std::memcmp(text + i, "\r\n\r\n", 4) == 0) {
            body = text + i + 4;
            break;
        }
    }
    std::size_t out = 0;
    for (; *body != '\0'; ++body) {
        if (*body == '\n') {
            expected[out++] = '\r';
        }
        expected[out++] = *body;
    }
    expected[out++] = '\r';
    expected[out++] = '\n';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argument_count, char*** arguments) {
    if (fuzz::enter_private_folder(argument_count, arguments)) {
        fuzz::file_on_descriptor("stdout", STDOUT_FILENO);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t kept = count < voq::reply_limit ? count : voq::reply_limit;
    std::memcpy(reply, bytes, kept);
    reply[kept] = '\0';

    fuzz::empty_and_rewind(STDOUT_FILENO);
    fuzz::require(voq::print_reply_body(reply), "a reply that was written is reported as failed");

    const std::size_t want = expected_output(reply);
    const ssize_t got = ::pread(STDOUT_FILENO, written, sizeof written, 0);
    fuzz::require(got >= 0, "cannot read the output back");
    fuzz::require(static_cast<std::size_t>(got) == want &&
                      std::memcmp(written, expected, want) == 0,
                  "the output is not the reply's body with CR LF line ends and one line end");
    fuzz::require(std::memcmp(reply, bytes, kept) == 0 && reply[kept] == '\0',
                  "the reply text was changed");
    return 0;
}
