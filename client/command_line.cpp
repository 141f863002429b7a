// Turns the word list into the command, the overrides, options and data.
#include "client.h"

namespace voq {

void read_command_line(int, const char* const*, const settings_t&, request_fields_t&) {}

}  // namespace voq
