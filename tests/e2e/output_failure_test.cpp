// A reply that cannot be written: standard output on a full device, on a
// file that reaches the file-size limit, or on a pipe whose reader went
// away. Compared whole: the request, what reached standard output, standard
// error and the exit status.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "case_name.h"
#include "harness.h"

namespace {

const std::string short_body = "answer";
// Longer than the output buffer, so the first failure comes in the middle
// of the reply and not only in the flush at its end.
const std::string long_body = e2e::filler(20000, "a line of the reply\n");
constexpr rlim_t small_file_limit = 4096;

struct output_case {
    const char* name;
    std::string body;
    std::optional<std::string> stdout_path;
    std::optional<std::string> stderr_path;
    bool reader_gone;
    rlim_t file_size_limit;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const output_case& c, std::ostream* os) { *os << c.name; }

class OutputFailure : public testing::TestWithParam<output_case> {};

TEST_P(OutputFailure, WholeOutcome) {
    const output_case& c = GetParam();
    e2e::scripted_server server([&](e2e::connection& peer) {
        peer.read_request();
        peer.send(e2e::ok_head + c.body);
    });
    const auto result = e2e::run_voq({.words = {"ask", "x"},
                                      .ini = e2e::ini_for_port(server.port()),
                                      .stdout_path = c.stdout_path,
                                      .stderr_path = c.stderr_path,
                                      .stdout_reader_gone = c.reader_gone,
                                      .file_size_limit = c.file_size_limit});
    EXPECT_EQ(server.request(), e2e::expected_request("cmd=ask&raw=1&data=x"));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(result.timed_out);
}

const std::string no_space = "ERROR: cannot write standard output: No space left on device\r\n";

INSTANTIATE_TEST_SUITE_P(
    Output, OutputFailure,
    testing::Values(
        output_case{"RegularFileTakesTheWholeBody", long_body, "answer.txt", std::nullopt, false, 0,
                    0, e2e::as_text_stream(long_body + "\n"), ""},
        output_case{"FullDeviceInTheFinalFlush", short_body, "/dev/full", std::nullopt, false, 0, 4,
                    "", no_space},
        output_case{"FullDeviceInTheMiddleOfTheReply", long_body, "/dev/full", std::nullopt, false,
                    0, 4, "", no_space},
        output_case{"ErrorLineReachesAFile", short_body, "/dev/full", "errors.txt", false, 0, 4, "",
                    no_space},
        output_case{"FileSizeLimitKeepsTheBytesUpToIt", long_body, "answer.txt", std::nullopt, false,
                    small_file_limit, 4,
                    e2e::as_text_stream(long_body).substr(0, small_file_limit),
                    "ERROR: cannot write standard output: File too large\r\n"},
        output_case{"ReaderThatWentAwayIsNoFailure", long_body, std::nullopt, std::nullopt, true, 0,
                    0, "", ""},
        output_case{"StandardErrorFullTooStillGivesFour", short_body, "/dev/full", "/dev/full",
                    false, 0, 4, "", ""}),
    e2e::case_name());

}  // namespace
