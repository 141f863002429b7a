// The normal end of a run: the network stack's shut-down, then the standard
// streams are flushed, then the process ends.
#pragma once

namespace platform {

using shutdown_hook = void (*)();

// The hook runs once at normal exit; a later call replaces an earlier hook.
void set_shutdown_hook(shutdown_hook hook);

[[noreturn]] void normal_exit(int status);

}  // namespace platform
