// Ctrl-C: outside a name lookup it resets the connection and ends the run
// with "Terminating."; the lookup takes it itself. A Ctrl-C that the
// process started with ignored or blocked (a shell's background job, a
// parent holding it back) stays so: the stack neither takes nor waits for it.
#include <signal.h>
#include <unistd.h>

#include "net_stack_internal.h"
#include "text_output.h"

namespace platform::stack {

namespace {

constexpr int interrupted_status = 255;

bool taken = true;

// Only async-signal-safe calls.
void on_interrupt(int) {
    reset_connection_at_once();
    stderr_write("\nTerminating.", 13);
    ::_exit(interrupted_status);
}

}  // namespace

void set_up_interrupts() {
    struct sigaction inherited = {};
    ::sigaction(SIGINT, nullptr, &inherited);
    sigset_t blocked;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    taken = inherited.sa_handler != SIG_IGN && sigismember(&blocked, SIGINT) == 0;
    if (taken) {
        struct sigaction interrupt = {};
        interrupt.sa_handler = on_interrupt;
        ::sigemptyset(&interrupt.sa_mask);
        ::sigaction(SIGINT, &interrupt, nullptr);
    }
}

bool interrupts_taken() { return taken; }

}  // namespace platform::stack
