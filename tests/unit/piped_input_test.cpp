// Piped input through the real text-stream block read, with pipes, regular
// files, /dev/null, an unreadable descriptor and a pseudo-terminal on
// standard input.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "text_input.h"

namespace {

using namespace std::string_literals;

constexpr std::size_t block_limit = 8191;

// Puts a descriptor on standard input while it lives, with a fresh stream
// over it, and gives the old standard input back afterwards.
class standard_input_from {
public:
    explicit standard_input_from(int fd) : saved_(::dup(STDIN_FILENO)) {
        EXPECT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
        platform::standard_input() = platform::text_stream{STDIN_FILENO, false, 0, 0, {}};
    }
    ~standard_input_from() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(saved_);
        } else {
            ::close(STDIN_FILENO);
        }
    }
    standard_input_from(const standard_input_from&) = delete;
    standard_input_from& operator=(const standard_input_from&) = delete;

private:
    int saved_;
};

std::string read_to_end(int fd) {
    std::string all;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return all;
        }
        all.append(chunk, static_cast<std::size_t>(got));
    }
}

void write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        ASSERT_GT(wrote, 0);
        sent += static_cast<std::size_t>(wrote);
    }
}

struct outcome {
    std::string data;
    std::string context;
    std::string left;  // what standard input still held after the step
};

// Runs the step with fd on standard input and the command line's data.
outcome run_step(int fd, const std::string& words) {
    auto fields = std::make_unique<voq::request_fields_t>();
    voq::bounded_copy(fields->data, words.c_str(), voq::data_capacity);
    outcome result;
    {
        standard_input_from input(fd);
        voq::read_piped_input(*fields);
        result.left = read_to_end(STDIN_FILENO);
    }
    EXPECT_EQ(fields->data[voq::data_capacity - 1], '\0');
    EXPECT_EQ(fields->context[voq::context_capacity - 1], '\0');
    result.data = fields->data;
    result.context = fields->context;
    return result;
}

enum class source { pipe, file };

outcome run_with(source kind, const std::string& input, const std::string& words) {
    int fd = -1;
    if (kind == source::pipe) {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        EXPECT_LT(input.size(), 65536U) << "more than a pipe holds unread";
        write_all(ends[1], input);
        ::close(ends[1]);
        fd = ends[0];
    } else {
        char path[] = "/tmp/voq-piped-XXXXXX";
        fd = ::mkstemp(path);
        EXPECT_GE(fd, 0);
        ::unlink(path);
        write_all(fd, input);
        EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    }
    outcome result = run_step(fd, words);
    ::close(fd);
    return result;
}

struct piped_case {
    const char* name;
    std::string input;
    std::string words;  // the data the command line left
    std::string data;
    std::string context;
    std::optional<std::string> left;  // checked where it is certain
};

// Kept text of more than 8191 bytes with line feeds through it and two at
// byte 8190 and 8191; the input holds a carriage return before every line
// feed, a lone one after every 100th byte, and "\r\ntail\r\n" behind the
// bytes taken.
piped_case longer_than_block_with_carriage_returns() {
    std::string kept;
    for (std::size_t i = 0; i + 2 < block_limit; ++i) {
        kept += (i % 64 == 63) ? '\n' : static_cast<char>('a' + i % 26);
    }
    kept += "\n\n";
    std::string input;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == '\n') {
            input += '\r';
        }
        input += kept[i];
        if (i % 100 == 99) {
            input += '\r';
        }
    }
    const std::string rest = "\r\ntail\r\n";
    input += rest;
    return {"LongerThanBlockWithCarriageReturns", input, "",
            kept.substr(0, block_limit - 2), "", rest};
}

piped_case exactly_one_block() {
    std::string text;
    for (std::size_t i = 0; i < block_limit; ++i) {
        text += static_cast<char>(0x21 + i % 94);
    }
    return {"ExactlyOneBlock", text, "", text, "", ""s};
}

std::vector<piped_case> piped_cases() {
    return {
        {"Empty", "", "", "", "", ""s},
        {"EmptyWithWords", "", "words", "words", "", ""s},
        {"PlainTextBecomesData", "hello", "", "hello", "", ""s},
        {"WordsMakeItContext", "piped text\n", "two words", "two words", "piped text", ""s},
        {"CrLfLinesKeepLineFeeds", "one\r\ntwo\r\n", "", "one\ntwo", "", ""s},
        {"LoneCarriageReturnDropped", "a\rb", "", "ab", "", ""s},
        {"CarriageReturnsInARow", "a\r\r\rb\r", "", "ab", "", ""s},
        {"TrailingRunOfLineEnds", "text\r\n\r\n\n\r\r\n", "", "text", "", ""s},
        {"OnlyLineEnds", "\r\n\n\r\r\n", "", "", "", ""s},
        {"OnlyLineEndsWithWords", "\n\r\n", "words", "words", "", ""s},
        {"CtrlZFirst", "\x1a" "abc\n", "", "", "", std::nullopt},
        {"CtrlZInTheMiddle", "ab\r\n\x1a" "cd\n", "", "ab", "", std::nullopt},
        {"CtrlZMakesItContext", "ctx\x1a" "more", "w", "w", "ctx", std::nullopt},
        {"ZeroByteBeforeTrailingLineFeed", "abc\n\0x\n"s, "", "abc\n", "", ""s},
        {"ZeroByteFirst", "\0abc"s, "", "", "", ""s},
        {"SpacesTabsAndLeadingLineEndsRemain", "\r\n \tx \t\r\n", "", "\n \tx \t", "", ""s},
        {"TrailingSpaceRemains", "x \n", "", "x ", "", ""s},
        {"TrailingSpaceAfterTabRemains", "x\t \r\n", "", "x\t ", "", ""s},
        {"OtherBytesUnchanged", "\x01\x7f\x80\xa0\xff\x1b\n", "", "\x01\x7f\x80\xa0\xff\x1b", "", ""s},
        exactly_one_block(),
        longer_than_block_with_carriage_returns(),
    };
}

// Test names carry the case; the bytes need not be printed as well.
void PrintTo(const piped_case& c, std::ostream* os) { *os << c.name; }
void PrintTo(source kind, std::ostream* os) { *os << (kind == source::pipe ? "pipe" : "file"); }

class piped_input_cases
    : public ::testing::TestWithParam<std::tuple<source, piped_case>> {};

TEST_P(piped_input_cases, TakesTheTextAsTheTextStreamDelivers) {
    const auto& [kind, c] = GetParam();
    const outcome result = run_with(kind, c.input, c.words);
    EXPECT_EQ(result.data, c.data);
    EXPECT_EQ(result.context, c.context);
    if (c.left) {
        EXPECT_EQ(result.left, *c.left);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PipesAndFiles, piped_input_cases,
    ::testing::Combine(::testing::Values(source::pipe, source::file),
                       ::testing::ValuesIn(piped_cases())),
    [](const auto& test) {
        return std::string(std::get<0>(test.param) == source::pipe ? "Pipe" : "File") +
               std::get<1>(test.param).name;
    });

// A pipe whose writer hands over each piece only once the one before has
// been read, so the block read sees short reads (and, on a non-blocking
// pipe, reads that find nothing yet) and must go on reading.
TEST(PipedInput, ReadsOnUntilTheBlockIsFullOverShortReads) {
    // Eight pieces of 1100 letters behind 50 carriage returns each: seven
    // whole ones and 491 letters of the last fill the block.
    std::vector<std::string> pieces;
    std::string expected;
    for (char letter = 'a'; letter <= 'h'; ++letter) {
        pieces.push_back(std::string(50, '\r') + std::string(1100, letter));
        expected += std::string(letter < 'h' ? 1100 : 491, letter);
    }
    for (const int flags : {O_CLOEXEC, O_CLOEXEC | O_NONBLOCK}) {
        SCOPED_TRACE((flags & O_NONBLOCK) != 0 ? "non-blocking" : "blocking");
        int ends[2];
        ASSERT_EQ(::pipe2(ends, flags), 0);
        std::atomic<bool> step_done = false;
        std::thread writer([&pieces, &step_done, fd = ends[1]] {
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                write_all(fd, pieces[i]);
                // Wait until the reader has taken the whole piece, or has
                // stopped reading.
                int unread = 1;
                while (i + 1 < pieces.size() && unread > 0 && !step_done &&
                       ::ioctl(fd, FIONREAD, &unread) == 0) {
                    std::this_thread::yield();
                }
            }
            ::close(fd);
        });
        auto fields = std::make_unique<voq::request_fields_t>();
        {
            standard_input_from input(ends[0]);
            voq::read_piped_input(*fields);
        }
        step_done = true;
        writer.join();
        EXPECT_EQ(std::string(fields->data), expected);
        EXPECT_EQ(std::string(fields->context), "");
        EXPECT_EQ(read_to_end(ends[0]), std::string(1100 - 491, 'h'));
        ::close(ends[0]);
    }
}

// /dev/null gives nothing; a descriptor that cannot be read gives nothing
// either, and neither touches the fields.
TEST(PipedInput, NullDeviceAndUnreadableInputGiveNothing) {
    const struct {
        const char* path;
        int flags;
    } inputs[] = {{"/dev/null", O_RDONLY}, {"/", O_RDONLY | O_DIRECTORY}};
    for (const auto& in : inputs) {
        for (const std::string words : {"", "words"}) {
            SCOPED_TRACE(std::string(in.path) + " with data \"" + words + "\"");
            const int fd = ::open(in.path, in.flags | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const outcome result = run_step(fd, words);
            ::close(fd);
            EXPECT_EQ(result.data, words);
            EXPECT_EQ(result.context, "");
        }
    }
}

// Runs the step in a child process with standard input on fd and the
// command line's data, and gives back the data and the context it left. A
// step that wrongly waits for input is ended by an alarm after 5 s, and the
// test fails at once instead of at the test run's time-out.
std::optional<outcome> run_step_in_child(int fd, const std::string& words) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the step's child";
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        ::alarm(5);
        auto fields = std::make_unique<voq::request_fields_t>();
        voq::bounded_copy(fields->data, words.c_str(), voq::data_capacity);
        {
            standard_input_from input(fd);
            voq::read_piped_input(*fields);
        }
        write_all(channel[1], std::string(fields->data) + '\0' + fields->context);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    if (child < 0) {
        ADD_FAILURE() << "no child for the step";
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    ::close(channel[1]);
    const std::string report = read_to_end(channel[0]);
    ::close(channel[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        ADD_FAILURE() << "the step was still waiting for input after 5 s";
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the step's child ended with status " << status;
        return std::nullopt;
    }
    const std::size_t split = report.find('\0');
    EXPECT_NE(split, std::string::npos);
    outcome result;
    result.data = report.substr(0, split);
    result.context = split == std::string::npos ? "" : report.substr(split + 1);
    return result;
}

// A terminal is never read: what was typed stays there for whoever reads
// next, and the fields stay as they were.
TEST(PipedInput, TerminalIsNotRead) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    // Non-blocking, so that the check at the end finds the typed line gone
    // at once when a step took it. A step that reads the terminal waits
    // for more keys all the same, so it runs in a child that an alarm ends.
    const int keyboard =
        ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(keyboard, 0);
    write_all(terminal, "typed\n");
    pollfd typed = {keyboard, POLLIN, 0};
    ASSERT_EQ(::poll(&typed, 1, 10000), 1) << "the typed line never arrived";

    for (const std::string words : {"", "words"}) {
        SCOPED_TRACE("data \"" + words + "\"");
        const std::optional<outcome> result = run_step_in_child(keyboard, words);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->data, words);
        EXPECT_EQ(result->context, "");
    }

    char line[16] = {};
    EXPECT_EQ(::read(keyboard, line, sizeof line), 6);
    EXPECT_EQ(std::string(line), "typed\n");
    ::close(keyboard);
    ::close(terminal);
}

}  // namespace
