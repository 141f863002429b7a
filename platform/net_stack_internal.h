// What the network stack's own files share: its time-outs, its clock, the
// Ctrl-C policy that the lookup and the connection follow, and the one
// connection as the Ctrl-C handler and the shut-down reach it.
#pragma once

#include <signal.h>
#include <time.h>

#include <cstdint>

namespace platform::stack {

struct timeouts {
    std::int64_t lookup_ms;
    std::int64_t connect_ms;
};

// Read when the stack starts (net_stack_start.cpp).
extern timeouts configured;

inline std::int64_t now_ms() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// ---- Ctrl-C (ctrl_c_handling.cpp) -----------------------------------------

// Installs the handler unless Ctrl-C was ignored or blocked when the process
// started; either way it stays as it was for the whole run.
void set_up_interrupts();

// False when Ctrl-C was ignored or blocked at start: then nothing waits for
// it or takes it.
bool interrupts_taken();

// Holds Ctrl-C back for the life of the guard, so that the handler never
// sees the connection half changed.
class interrupt_guard {
public:
    interrupt_guard() {
        sigset_t interrupt;
        ::sigemptyset(&interrupt);
        ::sigaddset(&interrupt, SIGINT);
        ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous_);
    }
    ~interrupt_guard() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    interrupt_guard(const interrupt_guard&) = delete;
    interrupt_guard& operator=(const interrupt_guard&) = delete;

private:
    sigset_t previous_;
};

// ---- The connection (tcp_connection.cpp) ----------------------------------

// Resets the connection, if one exists, without touching its record: for
// the Ctrl-C handler, so only async-signal-safe calls.
void reset_connection_at_once();

// Closes the connection, if one exists, and lets its record go: the
// shut-down at normal exit.
void release_connection();

}  // namespace platform::stack
