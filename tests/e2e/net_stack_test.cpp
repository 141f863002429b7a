// The network stack's own configuration and time-outs, seen from outside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;

struct configuration_case {
    const char* name;
    std::string entry;
    std::string err;
};

// Test names carry the case; the bytes need not be printed as well.
void PrintTo(const configuration_case& c, std::ostream* os) { *os << c.name; }

class UnusableConfiguration : public testing::TestWithParam<configuration_case> {};

TEST_P(UnusableConfiguration, EndsTheRunBeforeAnythingIsSent) {
    const configuration_case& c = GetParam();
    const e2e::idle_listener listener;
    const auto result = e2e::run_voq(
        {.ini = e2e::ini_for_port(listener.port()), .environment = {c.entry}});
    EXPECT_FALSE(listener.connected());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 2);
}

std::string complaint(const std::string& entry) {
    return "Network stack: " + entry + " is not a whole number of seconds from 1 to 86400\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Values, UnusableConfiguration,
    testing::Values(
        configuration_case{"Zero", "VOQ_NET_CONNECT_TIMEOUT=0", complaint("VOQ_NET_CONNECT_TIMEOUT=0")},
        configuration_case{"Empty", "VOQ_NET_CONNECT_TIMEOUT=", complaint("VOQ_NET_CONNECT_TIMEOUT=")},
        configuration_case{"Negative", "VOQ_NET_CONNECT_TIMEOUT=-1",
                           complaint("VOQ_NET_CONNECT_TIMEOUT=-1")},
        configuration_case{"WithAUnit", "VOQ_NET_CONNECT_TIMEOUT=5s",
                           complaint("VOQ_NET_CONNECT_TIMEOUT=5s")},
        configuration_case{"AboveADay", "VOQ_NET_CONNECT_TIMEOUT=86401",
                           complaint("VOQ_NET_CONNECT_TIMEOUT=86401")},
        configuration_case{"ManyDigitsOutOfRange", "VOQ_NET_CONNECT_TIMEOUT=0000100000",
                           complaint("VOQ_NET_CONNECT_TIMEOUT=0000100000")},
        configuration_case{"TwentyDigits", "VOQ_NET_CONNECT_TIMEOUT=18446744073709551617",
                           complaint("VOQ_NET_CONNECT_TIMEOUT=18446744073709551617")},
        configuration_case{"LongValueIsCutInTheMessage",
                           "VOQ_NET_LOOKUP_TIMEOUT=" + std::string(3000, '1'),
                           complaint("VOQ_NET_LOOKUP_TIMEOUT=" + std::string(64, '1') + "...")},
        configuration_case{"ControlBytesStayOnOneLine", "VOQ_NET_LOOKUP_TIMEOUT=5\n6\r\x1b[2J\x7f",
                           complaint("VOQ_NET_LOOKUP_TIMEOUT=5?6??[2J?")},
        configuration_case{"SixtyFourBytesAreShownWhole",
                           "VOQ_NET_LOOKUP_TIMEOUT=" + std::string(63, '9') + "x",
                           complaint("VOQ_NET_LOOKUP_TIMEOUT=" + std::string(63, '9') + "x")},
        configuration_case{"NotANumber", "VOQ_NET_LOOKUP_TIMEOUT=ten",
                           complaint("VOQ_NET_LOOKUP_TIMEOUT=ten")}),
    e2e::case_name());

// A listener whose accept queue is full: the kernel drops further SYNs, so
// a connection attempt gets no answer at all.
class silent_listener {
public:
    silent_listener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener_, 0), 0);
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&address), size), 0);
    }
    ~silent_listener() {
        ::close(filler_);
        ::close(listener_);
    }
    silent_listener(const silent_listener&) = delete;
    silent_listener& operator=(const silent_listener&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

// Leading zeros count for nothing: this is one second.
TEST(NetStack, ConnectionAttemptWithoutAnswerTimesOut) {
    silent_listener listener;
    const auto result = e2e::run_voq({.ini = e2e::ini_for_port(listener.port()),
                                      .environment = {"VOQ_NET_CONNECT_TIMEOUT=0000001"},
                                      .limit = 20s});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ERROR: connection to 127.0.0.1 failed\r\n");
    EXPECT_EQ(result.status, 1);
}

TEST(NetStack, BoundaryValuesAreUsable) {
    e2e::scripted_server server([](e2e::connection& peer) {
        peer.read_request();
        peer.send("HTTP/1.0 200 OK\r\n\r\nfine");
    });
    const auto result = e2e::run_voq(
        {.ini = e2e::ini_for_port(server.port()),
         .environment = {"VOQ_NET_CONNECT_TIMEOUT=86400",
                         "VOQ_NET_LOOKUP_TIMEOUT=" + std::string(3000, '0') + "1"}});
    EXPECT_EQ(server.request(), e2e::expected_request("cmd=help&raw=1"));
    EXPECT_EQ(result.out, "fine\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

struct lookup_case {
    const char* name;
    std::string host;
};

void PrintTo(const lookup_case& c, std::ostream* os) { *os << c.name; }

class UnansweredLookup : public testing::TestWithParam<lookup_case> {};

// Against the silent name server with the shortest lookup time-out. The
// system resolver would wait longer than the run's limit, so only the
// stack's own time-out can end a lookup in time.
TEST_P(UnansweredLookup, OneErrorLineAndStatusOne) {
    const lookup_case& c = GetParam();
    const auto result = e2e::run_voq({.ini = "host=" + c.host + "\nport=80\n",
                                      .environment = {"VOQ_NET_LOOKUP_TIMEOUT=1"},
                                      .silent_name_server = true,
                                      .limit = 20s});
    if (result.no_isolation) {
        GTEST_SKIP() << e2e::no_isolation_reason;
    }
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ERROR: cannot resolve " + c.host + "\r\n");
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, UnansweredLookup,
    testing::Values(
        lookup_case{"NameLookupWithoutAnswerTimesOut", "voq-lookup-test"},
        // An octet above 255 makes no dotted quad, so this goes to the system
        // resolver as a name (which refuses it without asking a name server).
        lookup_case{"OctetAbove255MakesAName", "256.0.0.1"}),
    e2e::case_name());

struct interrupted_lookup_case {
    const char* name;
    bool interrupt_ignored;
    bool interrupt_blocked;
    std::vector<std::string> environment;
    std::string err;
};

void PrintTo(const interrupted_lookup_case& c, std::ostream* os) { *os << c.name; }

class CtrlCDuringANameLookup : public testing::TestWithParam<interrupted_lookup_case> {};

// Ctrl-C ends the lookup; one ignored when voq started (as a shell starts a
// script's background jobs) or blocked (as a parent that holds it back
// leaves it) changes nothing, so the lookup runs on to its time-out. The
// silent name server sees one query either way.
TEST_P(CtrlCDuringANameLookup, WholeOutput) {
    const interrupted_lookup_case& c = GetParam();
    bool interrupted = false;
    const auto result = e2e::run_voq({.ini = "host=voq-lookup-test\nport=80\n",
                                      .environment = c.environment,
                                      .silent_name_server = true,
                                      .interrupt_ignored = c.interrupt_ignored,
                                      .while_looking_up =
                                          [&](pid_t child) {
                                              interrupted = ::kill(child, SIGINT) == 0;
                                          },
                                      .limit = 20s,
                                      .interrupt_blocked = c.interrupt_blocked});
    if (result.no_isolation) {
        GTEST_SKIP() << e2e::no_isolation_reason;
    }
    EXPECT_TRUE(interrupted);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(e2e::without_ids(result.name_server_received),
              std::vector<std::string>{e2e::address_query("voq-lookup-test")});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, CtrlCDuringANameLookup,
    testing::Values(
        interrupted_lookup_case{"MakesItFail", false, false, {},
                                "\r\nInterrupting\r\nERROR: cannot resolve voq-lookup-test\r\n"},
        // Long enough that the Ctrl-C surely comes before the time-out.
        interrupted_lookup_case{"IgnoredChangesNothing", true, false, {"VOQ_NET_LOOKUP_TIMEOUT=3"},
                                "ERROR: cannot resolve voq-lookup-test\r\n"},
        interrupted_lookup_case{"BlockedChangesNothing", false, true, {"VOQ_NET_LOOKUP_TIMEOUT=3"},
                                "ERROR: cannot resolve voq-lookup-test\r\n"}),
    e2e::case_name());

}  // namespace
