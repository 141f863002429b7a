#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "text_output.h"

namespace {

// Runs the writes with the descriptor sent to a file, flushes the streams
// and returns what reached the file.
template <typename Writes>
std::string captured(int fd, Writes writes) {
    std::fflush(nullptr);
    FILE* file = std::tmpfile();
    const int saved = ::dup(fd);
    ::dup2(::fileno(file), fd);
    writes();
    platform::flush_standard_streams();
    ::dup2(saved, fd);
    ::close(saved);
    std::string bytes;
    std::rewind(file);
    for (int byte = std::fgetc(file); byte != EOF; byte = std::fgetc(file)) {
        bytes += static_cast<char>(byte);
    }
    std::fclose(file);
    return bytes;
}

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

TEST(TextOutput, EveryLineFeedOnStandardOutputBecomesCrLfAcrossBufferFills) {
    const std::string lines = repeat("a\n", 10000) + "\r\n\x1a\xff";
    const std::string out = captured(STDOUT_FILENO, [&] {
        platform::stdout_write_line(lines.c_str());
        platform::stdout_write_line("last\r");
    });
    EXPECT_EQ(out, repeat("a\r\n", 10000) + "\r\r\n\x1a\xff\r\n" + "last\r\r\n");
}

TEST(TextOutput, ANonBlockingStandardOutputThatFillsLosesNothing) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        char chunk[4096];
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
            got.append(chunk, static_cast<std::size_t>(n));
        }
    });
    const std::string body = repeat("0123456789abcdefghijklmnopqrstuvwxyz\n", 1000);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    platform::stdout_write_line(body.c_str());
    platform::flush_standard_streams();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(got, repeat("0123456789abcdefghijklmnopqrstuvwxyz\r\n", 1000) + "\r\n");
}

TEST(TextOutput, StandardErrorLinesEndInCrLf) {
    const std::string err = captured(STDERR_FILENO, [] {
        platform::stderr_printf("ERROR: cannot connect to %s:%d\n", "example", -1);
        platform::stderr_write("\nTerminating.", 13);
    });
    EXPECT_EQ(err, "ERROR: cannot connect to example:-1\r\n\r\nTerminating.");
}

TEST(TextOutputDeathTest, WriteToAReaderThatWentAwayDoesNotEndTheRun) {
    EXPECT_EXIT(
        {
            int ends[2];
            if (::pipe(ends) != 0) {
                std::_Exit(3);
            }
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
            platform::stdout_write_line("nobody reads this");
            platform::flush_standard_streams();
            platform::stderr_write("x\n", 2);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "x\r\n");
}

// Where standard output goes first: the descriptor to put on it, made in the
// death test's child; -1 when it cannot be made.
struct first_target_case {
    const char* name;
    int (*open_target)();
    int first;  // what finish_standard_output gives then, and again later
    int written_after;  // bytes that reach the fresh file
};

void PrintTo(const first_target_case& c, std::ostream* os) { *os << c.name; }

class StandardOutputFailureDeathTest : public testing::TestWithParam<first_target_case> {};

// The first finish tells the outcome of writing to the first target; then
// standard output moves to a fresh file, and the outcome and that file's
// size show whether anything more was written.
TEST_P(StandardOutputFailureDeathTest, IsKeptAndNothingIsWrittenAfterIt) {
    const first_target_case& c = GetParam();
    EXPECT_EXIT(
        {
            rlimit file_size = {};
            ::getrlimit(RLIMIT_FSIZE, &file_size);
            const int target = c.open_target();
            FILE* file = std::tmpfile();
            if (target < 0 || file == nullptr || ::dup2(target, STDOUT_FILENO) < 0) {
                std::_Exit(3);
            }
            platform::stdout_write_line("lost");
            const int first = platform::finish_standard_output();
            ::dup2(::fileno(file), STDOUT_FILENO);
            platform::stdout_write_line("after");
            const int second = platform::finish_standard_output();
            // The report goes to a file too, so it needs the limit lifted.
            ::setrlimit(RLIMIT_FSIZE, &file_size);
            struct stat status = {};
            ::fstat(::fileno(file), &status);
            std::fprintf(stderr, "%d %d %lld", first, second,
                         static_cast<long long>(status.st_size));
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        testing::Eq(std::to_string(c.first) + " " + std::to_string(c.first) + " " +
                    std::to_string(c.written_after)));
}

int regular_file() {
    FILE* file = std::tmpfile();
    return file == nullptr ? -1 : ::fileno(file);
}

int full_device() { return ::open("/dev/full", O_WRONLY); }

int pipe_without_reader() {
    int ends[2];
    if (::pipe(ends) != 0) {
        return -1;
    }
    ::close(ends[0]);
    return ends[1];
}

// A file that takes two bytes: the limit raises SIGXFSZ, which must not
// end the run, and then the write fails with EFBIG.
int file_at_its_size_limit() {
    rlimit limit = {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_max < 2) {
        return -1;
    }
    limit.rlim_cur = 2;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? regular_file() : -1;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, StandardOutputFailureDeathTest,
    testing::Values(first_target_case{"RegularFileTakesEverything", regular_file, 0, 7},
                    first_target_case{"FullDevice", full_device, ENOSPC, 0},
                    first_target_case{"ReaderThatWentAway", pipe_without_reader, 0, 0},
                    // Two bytes of "after" would fit, were it written.
                    first_target_case{"FileSizeLimit", file_at_its_size_limit, EFBIG, 0}),
    [](const testing::TestParamInfo<first_target_case>& target) { return target.param.name; });

}  // namespace
