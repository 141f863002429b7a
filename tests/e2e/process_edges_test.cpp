// How voq starts: closed standard descriptors and a small stack change
// nothing but what they must. Compared whole: the request, standard output,
// standard error, the exit status and, for lookups, what reached the name
// server.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include <string>
#include <vector>

#include "case_name.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;

const std::string unanswered_name = "voq-lookup-test";
const std::string unanswered_ini = "host=" + unanswered_name + "\nport=80\n";

struct closed_case {
    const char* name;
    std::vector<int> closed;
    std::string out;
};

void PrintTo(const closed_case& c, std::ostream* os) { *os << c.name; }

class ClosedStandardDescriptors : public testing::TestWithParam<closed_case> {};

// A closed standard input reads as empty input; a closed standard output
// writes nowhere; the request and the status stay as they are.
TEST_P(ClosedStandardDescriptors, ChangeNothingElse) {
    const closed_case& c = GetParam();
    e2e::scripted_server server([](e2e::connection& peer) {
        peer.read_request();
        peer.send(e2e::ok_head + "answer");
    });
    const auto result = e2e::run_voq({.words = {"ask", "x"},
                                      .ini = e2e::ini_for_port(server.port()),
                                      .closed_descriptors = c.closed});
    EXPECT_EQ(server.request(), e2e::expected_request("cmd=ask&raw=1&data=x"));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timed_out);
}

INSTANTIATE_TEST_SUITE_P(
    Closed, ClosedStandardDescriptors,
    testing::Values(closed_case{"Input", {0}, "answer\r\n"},
                    closed_case{"Output", {1}, ""},
                    closed_case{"Error", {2}, "answer\r\n"},
                    closed_case{"AllThree", {0, 1, 2}, ""}),
    e2e::case_name());

// Closed output and error pipes end nothing: the run's limit still ends a
// voq that waits on a server holding the connection open (the server lets
// go once voq is gone, or after 10 s). The limit counts from when the
// server has the request, so a slow start cannot use it up.
TEST(ClosedStandardStreams, RunLimitStillEndsTheRun) {
    std::promise<void> request_read;
    e2e::scripted_server server([&](e2e::connection& peer) {
        peer.read_request();
        request_read.set_value();
        peer.read_all(10s);
    });
    auto read = request_read.get_future();
    const auto result = e2e::run_voq(
        {.words = {"ask", "x"},
         .ini = e2e::ini_for_port(server.port()),
         .closed_descriptors = {0, 1, 2},
         .while_running = [&](pid_t) { read.wait_for(10s); },
         .limit = 1s});
    EXPECT_EQ(server.request(), e2e::expected_request("cmd=ask&raw=1&data=x"));
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.status, 128 + SIGKILL);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// With standard error closed, the resolver's socket must not take its
// number: the error line would go to the name server instead.
TEST(ClosedStandardError, NothingButTheQueryReachesTheNameServer) {
    const auto result = e2e::run_voq({.ini = unanswered_ini,
                                      .environment = {"VOQ_NET_LOOKUP_TIMEOUT=1"},
                                      .silent_name_server = true,
                                      .closed_descriptors = {2},
                                      .limit = 20s});
    if (result.no_isolation) {
        GTEST_SKIP() << e2e::no_isolation_reason;
    }
    EXPECT_EQ(e2e::without_ids(result.name_server_received),
              std::vector<std::string>{e2e::address_query(unanswered_name)});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(result.timed_out);
}

// The longest request, a reply longer than what is kept, and every setting.
TEST(SmallStack, RunIsTheSameAsWithTheDefaultStack) {
    const std::string body_text = e2e::filler(100000 - e2e::ok_head.size(), "small stack\n");
    e2e::scripted_server server([&](e2e::connection& peer) {
        peer.read_request();
        peer.send(e2e::ok_head + body_text);
    });
    const auto result = e2e::run_voq(
        {.words = {"ask", "--lang", "de", "--v", "word"},
         .ini = e2e::ini_for_port(server.port()) + "login=me\npassword=pw\ntranslit=1\n",
         .stdin_bytes = std::string(8191, '\xff'),
         .environment = e2e::small_environment(),
         .inherit_environment = false,
         .stack_limit = e2e::small_stack});
    EXPECT_EQ(server.request(),
              e2e::expected_request("cmd=ask&raw=1&args=v&data=word&context=" +
                                        e2e::filler(3 * 8191, "%FF") +
                                        "&login=me&password=pw&translit=1",
                                    "de"));
    EXPECT_EQ(result.out, e2e::as_text_stream(body_text.substr(0, 32766 - e2e::ok_head.size()) + "\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timed_out);
}

}  // namespace
