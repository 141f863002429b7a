// Names to addresses: a dotted quad is read as it stands; any other name
// goes to the system resolver, bounded by the stack's lookup time-out and
// ended early by Ctrl-C.
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "net_stack.h"
#include "net_stack_internal.h"
#include "text_output.h"

namespace platform {

namespace {

bool parse_dotted_quad(const char* text, std::uint32_t& address) {
    std::uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') {
            return false;
        }
        std::uint32_t octet = 0;
        int digits = 0;
        while (digits < 3 && *text >= '0' && *text <= '9') {
            octet = octet * 10 + static_cast<std::uint32_t>(*text++ - '0');
            ++digits;
        }
        if (digits == 0 || octet > 255) {
            return false;
        }
        value = value << 8 | octet;
    }
    if (*text != '\0') {
        return false;
    }
    address = value;
    return true;
}

// The lookup runs on the system resolver's own thread. Ctrl-C (when it is
// taken at all) and the resolver's completion signal are both held back and
// taken by one wait, so a Ctrl-C can neither be missed nor end the process
// here. The request is static because a lookup that cannot be cancelled
// still writes into it.
addrinfo lookup_hints;
gaicb lookup_request;
gaicb* lookup_requests[1] = {&lookup_request};

std::uint32_t await_lookup(const sigset_t& awaited) {
    const std::int64_t deadline = stack::now_ms() + stack::configured.lookup_ms;
    while (::gai_error(&lookup_request) == EAI_INPROGRESS) {
        const std::int64_t left = deadline - stack::now_ms();
        if (left <= 0) {
            ::gai_cancel(&lookup_request);
            return 0;
        }
        const timespec wait = {static_cast<time_t>(left / 1000),
                               static_cast<long>(left % 1000 * 1000000)};
        if (::sigtimedwait(&awaited, nullptr, &wait) == SIGINT) {
            stderr_write("\nInterrupting\n", 14);
            ::gai_cancel(&lookup_request);
            return 0;
        }
    }
    if (::gai_error(&lookup_request) != 0) {
        return 0;
    }
    std::uint32_t address = 0;
    for (const addrinfo* found = lookup_request.ar_result; found != nullptr; found = found->ai_next) {
        if (found->ai_family == AF_INET) {
            address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    ::freeaddrinfo(lookup_request.ar_result);
    return address;
}

std::uint32_t look_up_name(const char* host) {
    if (::gai_error(&lookup_request) == EAI_INPROGRESS) {
        return 0;  // an earlier lookup that could not be cancelled still owns the request
    }
    lookup_hints = addrinfo{};
    lookup_hints.ai_family = AF_INET;
    lookup_hints.ai_socktype = SOCK_STREAM;
    lookup_request = gaicb{};
    lookup_request.ar_name = host;
    lookup_request.ar_request = &lookup_hints;

    // A Ctrl-C that is not taken stays out of the wait: held back, it
    // would be kept for the wait to take.
    sigset_t awaited;
    ::sigemptyset(&awaited);
    if (stack::interrupts_taken()) {
        ::sigaddset(&awaited, SIGINT);
    }
    ::sigaddset(&awaited, SIGRTMIN);
    sigset_t inherited;
    ::pthread_sigmask(SIG_BLOCK, &awaited, &inherited);
    // Held back, the completion signal is queued even while it is ignored
    // (so Linux does; a blocked signal is never dropped when it is sent).
    ::signal(SIGRTMIN, SIG_IGN);
    sigevent completion{};
    completion.sigev_notify = SIGEV_SIGNAL;
    completion.sigev_signo = SIGRTMIN;
    std::uint32_t address = 0;
    if (::getaddrinfo_a(GAI_NOWAIT, lookup_requests, 1, &completion) == 0) {
        address = await_lookup(awaited);
    }
    // Ignored, a completion signal that is still pending, or that comes
    // after the wait gave up, is dropped once the mask is as it was.
    ::pthread_sigmask(SIG_SETMASK, &inherited, nullptr);
    return address;
}

}  // namespace

std::uint32_t resolve(const char* host) {
    if (host[0] == '\0') {
        return 0;  // no name: nothing to ask anyone
    }
    std::uint32_t address = 0;
    if (parse_dotted_quad(host, address)) {
        return address;
    }
    return look_up_name(host);
}

}  // namespace platform
