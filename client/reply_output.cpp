// Prints the reply's body and one line end.
#include <cstring>

#include "client.h"
#include "text_output.h"

namespace voq {

void print_reply_body(const char* reply_text) {
    // The first blank line ends the head; without one the whole reply is the body.
    const char* separator = std::strstr(reply_text, "\r\n\r\n");
    platform::stdout_write_line(separator != nullptr ? separator + 4 : reply_text);
}

}  // namespace voq
