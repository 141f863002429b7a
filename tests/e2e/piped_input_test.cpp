// Text piped into voq reaches the request as the data or the context; a
// terminal on standard input is not read and does not hold the run up.
// Compared whole: the request, standard output, standard error, status.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "harness.h"

namespace {

std::string request_for(const std::string& body) { return e2e::expected_request(body); }

// Letters and digits, which the form carries unchanged.
std::string letters(std::size_t size) {
    return e2e::filler(size, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
}

// The letters with a carriage return after every 7th of them.
std::string with_carriage_returns(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (i % 7 == 6) {
            out += '\r';
        }
    }
    return out;
}

struct piped_run {
    const char* name;
    std::vector<std::string> words;
    std::optional<std::string> stdin_bytes;  // none: /dev/null
    bool terminal;
    std::string body;
};

// Test names carry the run; the piped bytes need not be printed as well.
void PrintTo(const piped_run& run, std::ostream* os) { *os << run.name; }

class PipedInput : public testing::TestWithParam<piped_run> {};

TEST_P(PipedInput, PipedTextOrTerminalGiveTheWholeRequest) {
    const piped_run& run = GetParam();
    e2e::scripted_server server([](e2e::connection& peer) {
        peer.read_request();
        peer.send("HTTP/1.0 200 OK\r\n\r\ntaken");
    });
    e2e::run_options options;
    options.words = run.words;
    options.ini = e2e::ini_for_port(server.port());
    options.stdin_bytes = run.stdin_bytes;
    options.stdin_terminal = run.terminal;
    const auto result = e2e::run_voq(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(server.request(), request_for(run.body));
    EXPECT_EQ(result.out, "taken\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// Longer than the field, so that the cut shows.
const std::string long_text = letters(9000);

INSTANTIATE_TEST_SUITE_P(
    Inputs, PipedInput,
    testing::Values(
        piped_run{"PipedTextIsTheDataWithoutPlainWords", {"ask", "--v"}, "one\r\ntwo\r\n\r\n",
                  false, "cmd=ask&raw=1&args=v&data=one%0Atwo"},
        piped_run{"PipedTextIsTheContextAfterAPlainWord", {"ask", "hello"}, "some text\n", false,
                  "cmd=ask&raw=1&data=hello&context=some+text"},
        piped_run{"NoWordAtAll", {}, "a\rb \t\n", false, "cmd=help&raw=1&data=ab+%09"},
        piped_run{"EmptyPipe", {"ask", "x"}, "", false, "cmd=ask&raw=1&data=x"},
        piped_run{"OnlyLineEnds", {"ask"}, "\r\n\n\r", false, "cmd=ask&raw=1"},
        piped_run{"CtrlZEndsTheInput", {"ask"}, "ab\x1a" "cd\n", false, "cmd=ask&raw=1&data=ab"},
        piped_run{"AZeroByteEndsTheText", {"ask"}, std::string("abc\n\0x\n", 7), false,
                  "cmd=ask&raw=1&data=abc%0A"},
        piped_run{"AtMost8191BytesAfterCarriageReturnsGo", {"ask", "w"},
                  with_carriage_returns(long_text), false,
                  "cmd=ask&raw=1&data=w&context=" + long_text.substr(0, 8191)},
        piped_run{"TerminalWithAPlainWord", {"ask", "x"}, std::nullopt, true,
                  "cmd=ask&raw=1&data=x"},
        piped_run{"TerminalWithoutWords", {}, std::nullopt, true, "cmd=help&raw=1"}),
    e2e::case_name());

}  // namespace
