// Text piped into voq reaches the request as the data or the context; a
// terminal on standard input is not read and does not hold the run up.
// Compared whole: the request, standard output, standard error, status.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

TEST(PipedInput, PipedTextOrTerminalGiveTheWholeRequest) {
    const std::string long_text = letters(9000);
    const piped_run runs[] = {
        {"piped text is the data without plain words", {"ask", "--v"},
         "one\r\ntwo\r\n\r\n", false, "cmd=ask&raw=1&args=v&data=one%0Atwo"},
        {"piped text is the context after a plain word", {"ask", "hello"},
         "some text\n", false, "cmd=ask&raw=1&data=hello&context=some+text"},
        {"no word at all", {}, "a\rb \t\n", false, "cmd=help&raw=1&data=ab+%09"},
        {"empty pipe", {"ask", "x"}, "", false, "cmd=ask&raw=1&data=x"},
        {"only line ends", {"ask"}, "\r\n\n\r", false, "cmd=ask&raw=1"},
        {"Ctrl-Z ends the input", {"ask"}, "ab\x1a" "cd\n", false, "cmd=ask&raw=1&data=ab"},
        {"a zero byte ends the text", {"ask"}, std::string("abc\n\0x\n", 7), false,
         "cmd=ask&raw=1&data=abc%0A"},
        {"at most 8191 bytes after carriage returns go", {"ask", "w"},
         with_carriage_returns(long_text), false,
         "cmd=ask&raw=1&data=w&context=" + long_text.substr(0, 8191)},
        {"terminal with a plain word", {"ask", "x"}, std::nullopt, true,
         "cmd=ask&raw=1&data=x"},
        {"terminal without words", {}, std::nullopt, true, "cmd=help&raw=1"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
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
}

}  // namespace
