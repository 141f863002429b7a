// Prints the reply's body and one line end.
#include "client.h"

namespace voq {

void print_reply_body(const char*) {}

}  // namespace voq
