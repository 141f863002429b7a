#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
        platform::stdout_write(lines.data(), lines.size());
        platform::stdout_write_line("last\r");
    });
    EXPECT_EQ(out, repeat("a\r\n", 10000) + "\r\r\n\x1a\xff" + "last\r\r\n");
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
