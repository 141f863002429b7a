// The stack's start: its time-outs from the environment, its Ctrl-C
// handling and its shut-down at normal exit.
#include <cstdint>
#include <cstdlib>

#include "net_stack.h"
#include "net_stack_internal.h"
#include "process_exit.h"
#include "text_output.h"

namespace platform {

namespace stack {
timeouts configured = {120 * 1000, 30 * 1000};
}  // namespace stack

namespace {

constexpr std::int64_t most_seconds = 86400;

// The most bytes of an unusable value that its message shows.
constexpr int shown_value_limit = 64;

// The message stays one line whatever the value holds: a long value is cut
// (marked by "..."), and control bytes are shown as "?".
[[noreturn]] void refuse_setting(const char* name, const char* text) {
    char shown[shown_value_limit + 1];
    int length = 0;
    for (; text[length] != '\0' && length < shown_value_limit; ++length) {
        const auto byte = static_cast<unsigned char>(text[length]);
        shown[length] = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
    }
    const char* const rest = text[length] != '\0' ? "..." : "";
    shown[length] = '\0';
    stderr_printf("Network stack: %s=%s%s is not a whole number of seconds from 1 to %lld\n", name,
                  shown, rest, static_cast<long long>(most_seconds));
    normal_exit(bad_configuration_status);
}

// A setting in whole seconds; one that is set but unusable ends the process.
std::int64_t timeout_setting_ms(const char* name, std::int64_t default_seconds) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return default_seconds * 1000;
    }
    // Leading zeros count for nothing; the value stops growing once it is
    // out of range, so no number of digits can overflow it.
    std::int64_t seconds = 0;
    int length = 0;
    for (; text[length] >= '0' && text[length] <= '9'; ++length) {
        if (seconds <= most_seconds) {
            seconds = seconds * 10 + (text[length] - '0');
        }
    }
    if (length == 0 || text[length] != '\0' || seconds < 1 || seconds > most_seconds) {
        refuse_setting(name, text);
    }
    return seconds * 1000;
}

}  // namespace

void start_network_stack() {
    stack::configured.lookup_ms = timeout_setting_ms("VOQ_NET_LOOKUP_TIMEOUT", 120);
    stack::configured.connect_ms = timeout_setting_ms("VOQ_NET_CONNECT_TIMEOUT", 30);
    stack::set_up_interrupts();
    set_shutdown_hook(stack::release_connection);
}

}  // namespace platform
