// Takes text piped or redirected into the client: read once, line ends at
// its end removed, into the data, or into the context when words filled the
// data already.
#include "client.h"
#include "text_input.h"

namespace voq {

namespace {

constexpr int piped_block_capacity = 8192;

}  // namespace

void read_piped_input(request_fields_t& fields) {
    // Text typed at a terminal is never read: the run must not wait for keys.
    if (platform::stdin_is_terminal()) {
        return;
    }
    char block[piped_block_capacity];
    const auto count = static_cast<int>(platform::text_read_block(
        platform::standard_input(), block, piped_block_capacity - 1));
    block[count] = '\0';
    // Only carriage returns and line feeds go, and only from the end of all
    // the bytes read: a zero byte inside the block still ends the text.
    for (int i = count - 1; i >= 0 && (block[i] == '\r' || block[i] == '\n'); --i) {
        block[i] = '\0';
    }
    if (fields.data[0] == '\0') {
        bounded_copy(fields.data, block, data_capacity);
    } else {
        bounded_copy(fields.context, block, context_capacity);
    }
}

}  // namespace voq
