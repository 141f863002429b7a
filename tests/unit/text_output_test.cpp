#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace
