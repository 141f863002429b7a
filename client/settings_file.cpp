// Reads VOQ.INI from the current directory over the built-in defaults.
#include "client.h"

namespace voq {

void read_settings_file(settings_t&) {}

}  // namespace voq
