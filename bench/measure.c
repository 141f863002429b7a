/* Runs one command and prints what it cost, for the benchmark script:
 *
 *     bench_measure SECONDS OUTPUT COMMAND [ARG...]
 *
 * The command gets /dev/null as standard input and OUTPUT as standard
 * output; it is killed after SECONDS. Printed on one line: wall time and
 * CPU time (user + system) in microseconds, peak resident memory in KiB
 * and the exit status (or "killed"). The exit status is 0 only when the
 * command exited with 0 in time.
 */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile pid_t child = 0;

static void on_alarm(int signal_number) {
    (void)signal_number;
    if (child > 0) {
        kill(child, SIGKILL);
    }
}

static long long microseconds(struct timeval value) {
    return (long long)value.tv_sec * 1000000 + (long long)value.tv_usec;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fputs("usage: bench_measure SECONDS OUTPUT COMMAND [ARG...]\n", stderr);
        return 2;
    }
    const unsigned seconds = (unsigned)atoi(argv[1]);
    struct sigaction action;
    action.sa_handler = on_alarm;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, NULL);

    struct timespec start;
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        close(in);
        close(out);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    if (pid < 0) {
        perror("bench_measure: fork");
        return 2;
    }
    child = pid;
    alarm(seconds);
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    alarm(0);

    const long long wall = (long long)(end.tv_sec - start.tv_sec) * 1000000 +
                           (long long)(end.tv_nsec - start.tv_nsec) / 1000;
    const long long cpu = microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
    if (WIFEXITED(status)) {
        printf("%lld %lld %ld %d\n", wall, cpu, usage.ru_maxrss, WEXITSTATUS(status));
        return WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    printf("%lld %lld %ld killed\n", wall, cpu, usage.ru_maxrss);
    return 1;
}
