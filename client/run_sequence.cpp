// The entry point: six steps, once each, in a fixed order.
#include "client.h"

#ifndef VOQ_DEFAULT_HOST
#define VOQ_DEFAULT_HOST "localhost"
#endif

namespace voq {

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
    print_reply_body(reply_buffer);
    return 0;
}

}  // namespace voq
