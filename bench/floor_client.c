/* The least that one run of voq's job can cost: the same request bytes,
 * one connection to 127.0.0.1, large reads into static storage, and the
 * same output (the body after the first CR LF CR LF, up to a zero byte,
 * each line feed as CR LF, then a line end). No settings file, no piped
 * input, no stack stand-in: the benchmark measures voq against this.
 *
 *     floor_client PORT COMMAND [WORD...]
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum {
    field_capacity = 8192,
    encoded_capacity = 3 * field_capacity,
    request_capacity = 25600,
    reply_limit = 32766,          /* bytes of reply kept, as voq keeps */
    drain_capacity = 1 << 18,     /* the rest is read in blocks this large */
    output_capacity = 2 * (reply_limit + 1)
};

static char command[32];
static char data[field_capacity];
static char encoded_command[3 * sizeof command];
static char encoded_data[encoded_capacity];
static char body[request_capacity];
static char request[request_capacity];
static char reply[reply_limit + 1];
static char drain[drain_capacity];
static char output[output_capacity];

/* Unreserved bytes pass, a space becomes '+', all others a %XX triplet. */
static void form_urlencode(const char *source, char *destination) {
    static const char hex[] = "0123456789ABCDEF";
    size_t out = 0;
    for (const unsigned char *p = (const unsigned char *)source; *p != 0; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            destination[out++] = (char)c;
        } else if (c == ' ') {
            destination[out++] = '+';
        } else {
            destination[out++] = '%';
            destination[out++] = hex[c >> 4];
            destination[out++] = hex[c & 15];
        }
    }
    destination[out] = '\0';
}

static int build_request(int word_count, char **words) {
    size_t length = 0;
    for (size_t i = 0; i + 1 < sizeof command && words[0][i] != '\0'; ++i) {
        const char c = words[0][i];
        command[i] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
    }
    for (int i = 1; i < word_count; ++i) {
        const size_t size = strlen(words[i]);
        if (length + size + 2 > sizeof data) {
            break;
        }
        if (length > 0) {
            data[length++] = ' ';
        }
        memcpy(data + length, words[i], size + 1);
        length += size;
    }
    form_urlencode(command, encoded_command);
    form_urlencode(data, encoded_data);
    const int body_length = snprintf(body, sizeof body, "cmd=%s&raw=1%s%s", encoded_command,
                                     encoded_data[0] != '\0' ? "&data=" : "", encoded_data);
    return snprintf(request, sizeof request,
                    "POST /router/?lang=en-GB HTTP/1.0\r\n"
                    "Host: 127.0.0.1\r\n"
                    "User-Agent: VOQ DOS CLI/1.0 (This should not exist)\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: %d\r\n"
                    "Connection: close\r\n"
                    "\r\n"
                    "%s",
                    body_length, body);
}

static int connect_local(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (const struct sockaddr *)&address, sizeof address) != 0) {
        return -1;
    }
    return fd;
}

static void send_all(int fd, const char *bytes, size_t count) {
    while (count > 0) {
        const ssize_t sent = write(fd, bytes, count);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return;
        }
        bytes += sent;
        count -= (size_t)sent;
    }
}

/* Keeps the first reply_limit bytes, reads and drops the rest until the
 * server closes (or resets) the connection. */
static size_t receive_all(int fd) {
    size_t kept = 0;
    for (;;) {
        const size_t room = reply_limit - kept;
        const ssize_t got = room > 0 ? read(fd, reply + kept, room) : read(fd, drain, sizeof drain);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return kept;
        }
        if (room > 0) {
            kept += (size_t)got;
        }
    }
}

static void print_body(void) {
    const char *separator = strstr(reply, "\r\n\r\n");
    const char *p = separator != NULL ? separator + 4 : reply;
    size_t out = 0;
    for (; *p != '\0'; ++p) {
        if (*p == '\n') {
            output[out++] = '\r';
        }
        output[out++] = *p;
    }
    output[out++] = '\r';
    output[out++] = '\n';
    send_all(STDOUT_FILENO, output, out);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: floor_client PORT COMMAND [WORD...]\n", stderr);
        return 2;
    }
    const int port = atoi(argv[1]);
    const int request_length = build_request(argc - 2, argv + 2);
    if (request_length < 0 || (size_t)request_length >= sizeof request) {
        fputs("floor_client: the words make too long a request\n", stderr);
        return 2;
    }
    const int fd = connect_local(port);
    if (fd < 0) {
        fprintf(stderr, "floor_client: cannot connect to 127.0.0.1:%d\n", port);
        return 1;
    }
    send_all(fd, request, (size_t)request_length);
    reply[receive_all(fd)] = '\0';
    close(fd);
    print_body();
    return 0;
}
