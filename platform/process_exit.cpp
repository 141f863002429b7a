#include "process_exit.h"

#include <unistd.h>

#include "text_output.h"

namespace platform {

namespace {
shutdown_hook registered_hook = nullptr;
}

void set_shutdown_hook(shutdown_hook hook) { registered_hook = hook; }

void normal_exit(int status) {
    if (registered_hook != nullptr) {
        const shutdown_hook hook = registered_hook;
        registered_hook = nullptr;
        hook();
    }
    flush_standard_streams();
    ::_exit(status);
}

}  // namespace platform
