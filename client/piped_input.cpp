// Takes text piped or redirected into the client.
#include "client.h"

namespace voq {

void read_piped_input(request_fields_t&) {}

}  // namespace voq
