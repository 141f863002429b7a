/* Preloaded into voq by end-to-end tests that need the network to behave in
 * a way loopback alone will not show. Each behaviour is asked for by an
 * environment variable; without any, the calls pass through unchanged.
 *
 *   VOQ_SHIM_AWAIT_HANGUP_MS=n  the first poll that waits for POLLOUT
 *       comes back only once its socket has hung up or failed (at most n
 *       ms later), so that voq first looks at a connection attempt late,
 *       when what the peer did right after its handshake has arrived.
 *   VOQ_SHIM_CONNECT_PORT=p  every IPv4 connect goes to 127.0.0.1:p, as on
 *       a network where every address is reached through one proxy.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

static long setting(const char* name) {
    const char* text = getenv(name);
    return text != NULL ? strtol(text, NULL, 10) : 0;
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static int (*real_poll)(struct pollfd*, nfds_t, int);
    static int awaited;
    if (real_poll == NULL) {
        real_poll = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    }
    const long limit_ms = setting("VOQ_SHIM_AWAIT_HANGUP_MS");
    if (!awaited && limit_ms > 0 && count > 0 && (fds[0].events & POLLOUT) != 0) {
        awaited = 1;
        const struct timespec step = {0, 5 * 1000000};
        for (long waited_ms = 0; waited_ms < limit_ms; waited_ms += 5) {
            struct pollfd probe = {fds[0].fd, POLLOUT, 0};
            if (real_poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR)) != 0) {
                break;
            }
            nanosleep(&step, NULL);
        }
    }
    return real_poll(fds, count, timeout);
}

int connect(int fd, const struct sockaddr* address, socklen_t size) {
    static int (*real_connect)(int, const struct sockaddr*, socklen_t);
    if (real_connect == NULL) {
        real_connect = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    }
    const long port = setting("VOQ_SHIM_CONNECT_PORT");
    if (port > 0 && address->sa_family == AF_INET && size >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in proxy;
        memcpy(&proxy, address, sizeof proxy);
        proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        proxy.sin_port = htons((in_port_t)port);
        return real_connect(fd, (const struct sockaddr*)&proxy, sizeof proxy);
    }
    return real_connect(fd, address, size);
}
