// The entry point: six steps, once each, in a fixed order.
#include "client.h"

#ifndef VOQ_DEFAULT_HOST
#define VOQ_DEFAULT_HOST "localhost"
#endif

namespace voq {

namespace {
// Not 1, which promises that no byte of the request was sent: by now the
// server has it.
constexpr int output_failed_status = 4;
}  // namespace

settings_t settings = {VOQ_DEFAULT_HOST, 80, "en-GB", "", "", 0};
request_fields_t request_fields = {};

int main(int word_count, const char* const* words) {
    read_settings_file(settings);
    read_command_line(word_count, words, settings, request_fields);
    read_piped_input(request_fields);
    build_request(request_fields, settings);
    if (!exchange_request(settings, request_text)) {
        return 1;
    }
    return print_reply_body(reply_buffer) ? 0 : output_failed_status;
}

}  // namespace voq
