// Prints the reply's body and one line end, and tells whether they got out.
#include <cstring>

#include "client.h"
#include "text_output.h"

namespace voq {

bool print_reply_body(const char* reply_text) {
    // The first blank line ends the head; without one the whole reply is the body.
    const char* separator = std::strstr(reply_text, "\r\n\r\n");
    platform::stdout_write_line(separator != nullptr ? separator + 4 : reply_text);
    // Finished here rather than at exit, so that a reply that did not get
    // out is still told by the status.
    const int failure = platform::finish_standard_output();
    if (failure != 0) {
        platform::stderr_printf("ERROR: cannot write standard output: %s\n", std::strerror(failure));
        return false;
    }
    return true;
}

}  // namespace voq
