// The exchange with a scripted server and the printed reply, compared whole:
// the request the server received, standard output, standard error and
// the exit status.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "case_name.h"
#include "harness.h"

namespace {

using namespace std::chrono_literals;

// What voq sends with no words and VOQ.INI naming the host; the body is that
// of no piped text unless given.
std::string expected_request(const std::string& host, const std::string& body = "cmd=help&raw=1") {
    return e2e::expected_request(body, "en-GB", host);
}

// Distinct bytes, so that a cut in the wrong place shows.
std::string pattern(std::size_t size) {
    return e2e::filler(size, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.");
}

struct reply_case {
    const char* name;
    std::string reply;
    std::string out;
};

// Test names carry the case; the bytes need not be printed as well.
void PrintTo(const reply_case& c, std::ostream* os) { *os << c.name; }

class ReplyPrinted : public testing::TestWithParam<reply_case> {};

TEST_P(ReplyPrinted, WholeOutputForTheReply) {
    const reply_case& c = GetParam();
    e2e::scripted_server server([&](e2e::connection& peer) {
        peer.read_request();
        peer.send(c.reply);
    });
    const auto result = e2e::run_voq({.ini = e2e::ini_for_port(server.port())});
    EXPECT_EQ(server.request(), expected_request("127.0.0.1"));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timed_out);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyPrinted,
    testing::Values(
        reply_case{"BodyAfterTheFirstBlankLine",
                   "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nline one\r\nline two\n",
                   "line one\r\r\nline two\r\n\r\n"},
        reply_case{"NoSeparatorPrintsEverything", "HTTP/1.0 200 OK\nX-Kind: bare\n\nbody",
                   "HTTP/1.0 200 OK\r\nX-Kind: bare\r\n\r\nbody\r\n"},
        reply_case{"EmptyReply", "", "\r\n"},
        reply_case{"EmptyBody", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "\r\n"},
        reply_case{"OnlyTheFirstSeparatorCounts", "HTTP/1.0 200 OK\r\n\r\na\r\n\r\nb",
                   "a\r\r\n\r\r\nb\r\n"},
        reply_case{"ZeroByteInTheHeadEndsTheSearch",
                   std::string("HTTP/1.0 200 OK\r\nX-Odd: a\0b\r\n\r\nbody", 36),
                   "HTTP/1.0 200 OK\r\r\nX-Odd: a\r\n"},
        reply_case{"ZeroByteInTheBodyEndsIt", std::string("HTTP/1.0 200 OK\r\n\r\nab\0cd", 24),
                   "ab\r\n"},
        reply_case{"HttpErrorBodyIsPrinted",
                   "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n"
                   "the service failed\n",
                   "the service failed\r\n\r\n"},
        reply_case{"HighBytesAndCtrlZPassUnchanged", e2e::ok_head + "\x1a\x80\xff\t\r",
                   "\x1a\x80\xff\t\r\r\n"},
        reply_case{"ExactlyTheLimitIsKeptWhole", e2e::ok_head + pattern(32766 - e2e::ok_head.size()),
                   e2e::as_text_stream(pattern(32766 - e2e::ok_head.size()) + "\n")},
        reply_case{"OneByteOverTheLimitIsDropped", e2e::ok_head + pattern(32767 - e2e::ok_head.size()),
                   e2e::as_text_stream(pattern(32766 - e2e::ok_head.size()) + "\n")},
        reply_case{"AMillionBytesAreReadToTheEnd", e2e::ok_head + pattern(1000000 - e2e::ok_head.size()),
                   e2e::as_text_stream(pattern(32766 - e2e::ok_head.size()) + "\n")}),
    e2e::case_name());

TEST(Exchange, SlowDripIsCollectedWhole) {
    const std::string reply = e2e::ok_head + "drip\r\n";
    e2e::scripted_server server([&](e2e::connection& peer) {
        peer.read_request();
        for (const char byte : reply) {
            peer.send(std::string(1, byte));
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto result = e2e::run_voq({.ini = e2e::ini_for_port(server.port())});
    EXPECT_EQ(server.request(), expected_request("127.0.0.1"));
    EXPECT_EQ(result.out, "drip\r\r\n\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(Exchange, LargestRequestReachesASlowReaderWhole) {
    // The smallest window and a late first read. The client's system sizes
    // its send buffer from the segment size it is offered, so with tiny
    // segments the request does not fit and voq's write has to wait.
    e2e::scripted_server server(
        [](e2e::connection& peer) {
            std::this_thread::sleep_for(300ms);
            peer.read_request();
            peer.send(e2e::ok_head + "taken");
        },
        15s, {.receive_buffer = 2048, .segment_size = 88});
    const auto result = e2e::run_voq(
        {.ini = e2e::ini_for_port(server.port()), .stdin_bytes = std::string(8191, '\xff')});
    EXPECT_EQ(server.request(),
              expected_request("127.0.0.1", "cmd=help&raw=1&data=" + e2e::filler(3 * 8191, "%FF")));
    EXPECT_EQ(result.out, "taken\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(Exchange, ResetAfterPartOfTheReplyKeepsWhatArrived) {
    e2e::scripted_server server([&](e2e::connection& peer) {
        peer.read_request();
        peer.send(e2e::ok_head + "partial");
        std::this_thread::sleep_for(300ms);
        peer.reset();
    });
    const auto result = e2e::run_voq({.ini = e2e::ini_for_port(server.port())});
    EXPECT_EQ(server.request(), expected_request("127.0.0.1"));
    EXPECT_EQ(result.out, "partial\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(Exchange, CloseWithoutReadingGivesAnEmptyReply) {
    e2e::scripted_server server([](e2e::connection&) {});
    const auto result = e2e::run_voq({.ini = e2e::ini_for_port(server.port())});
    EXPECT_TRUE(server.accepted());
    EXPECT_EQ(server.request(), "");
    EXPECT_EQ(result.out, "\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// A server that refuses a long request answers before it has read it and
// closes with bytes unread, which resets the connection while voq still
// writes. The server's small window and voq's small send buffer (in a
// network of voq's own) hold a few KiB of the request's 25, so the write
// is still waiting when the answer and the reset come; the answer is the
// reply.
TEST(Exchange, AnswerThatArrivesWhileTheRequestIsWrittenIsKept) {
    const std::string answer =
        "HTTP/1.0 413 Content Too Large\r\nContent-Type: text/plain\r\n\r\nrequest too long\n";
    e2e::scripted_server server(
        [&](e2e::connection& peer) {
            peer.read_head();
            peer.send(answer);
        },
        e2e::inside_voq_network{8080, {.receive_buffer = 2048}});
    const auto result = e2e::run_voq({.ini = "host=127.0.0.1\nport=8080\n",
                                      .stdin_bytes = std::string(8191, '!'),
                                      .silent_name_server = true,
                                      .server_inside = &server,
                                      .tcp_send_buffer = 4096});
    if (result.no_isolation) {
        GTEST_SKIP() << e2e::no_isolation_reason;
    }
    const std::string request =
        expected_request("127.0.0.1", "cmd=help&raw=1&data=" + e2e::filler(3 * 8191, "%21"));
    EXPECT_EQ(server.request(), request.substr(0, request.find("\r\n\r\n") + 4));
    EXPECT_EQ(result.out, "request too long\r\n\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// voq reaches its server by a dotted quad, or by a name from the hosts file
// through a lookup, in a network of its own where the server listens too.
std::unique_ptr<e2e::scripted_server> serve(bool by_name,
                                            std::function<void(e2e::connection&)> script) {
    return by_name ? std::make_unique<e2e::scripted_server>(std::move(script),
                                                            e2e::inside_voq_network{8080})
                   : std::make_unique<e2e::scripted_server>(std::move(script));
}

e2e::run_options reaching(bool by_name, e2e::scripted_server& server) {
    if (!by_name) {
        return {.ini = e2e::ini_for_port(server.port())};
    }
    return {.ini = "host=voq-server\nport=8080\n",
            .silent_name_server = true,
            .hosts_file = "127.0.0.1 voq-server\n",
            .server_inside = &server};
}

std::string request_for(bool by_name) {
    return expected_request(by_name ? "voq-server" : "127.0.0.1");
}

struct place_case {
    const char* name;
    bool by_name;
};

void PrintTo(const place_case& c, std::ostream* os) { *os << c.name; }

class CtrlCTaken : public testing::TestWithParam<place_case> {};

// After a name lookup too, so the lookup must leave Ctrl-C as it found it.
TEST_P(CtrlCTaken, WhileTheServerHoldsTheConnectionResetsIt) {
    const bool by_name = GetParam().by_name;
    std::promise<void> request_read;
    int after_request = 0;  // what the server's next read saw: -errno, 0 at close
    const auto server = serve(by_name, [&](e2e::connection& peer) {
        peer.read_request();
        request_read.set_value();
        pollfd entry = {peer.fd(), POLLIN, 0};
        if (::poll(&entry, 1, 10000) == 1) {
            char byte;
            const ssize_t got = ::recv(peer.fd(), &byte, 1, 0);
            after_request = got < 0 ? -errno : static_cast<int>(got);
        }
    });
    auto read = request_read.get_future();
    e2e::run_options options = reaching(by_name, *server);
    options.while_running = [&](pid_t child) {
        if (read.wait_for(10s) == std::future_status::ready) {
            ::kill(child, SIGINT);
        }
    };
    const auto result = e2e::run_voq(options);
    if (result.no_isolation) {
        GTEST_SKIP() << e2e::no_isolation_reason;
    }
    EXPECT_EQ(server->request(), request_for(by_name));
    EXPECT_EQ(after_request, -ECONNRESET);
    EXPECT_EQ(result.name_server_received, std::vector<std::string>{});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "\r\nTerminating.");
    EXPECT_EQ(result.status, 255);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, CtrlCTaken,
                         testing::Values(place_case{"WithADottedQuad", false},
                                         place_case{"AfterANameLookup", true}),
                         e2e::case_name());

struct uninterrupted_case {
    const char* name;
    bool ignored;   // as a shell starts a script's background jobs
    bool blocked;   // as a parent that holds Ctrl-C back starts its child
    bool by_name;   // the host comes from the hosts file through a lookup
};

void PrintTo(const uninterrupted_case& c, std::ostream* os) { *os << c.name; }

class CtrlCNotTaken : public testing::TestWithParam<uninterrupted_case> {};

// A Ctrl-C that voq started with ignored or blocked is not voq's to take:
// it changes nothing, also once a name lookup has come and gone.
TEST_P(CtrlCNotTaken, WhileTheServerHoldsTheConnectionChangesNothing) {
    const uninterrupted_case& c = GetParam();
    std::promise<void> request_read;
    std::promise<void> interrupt_sent;
    const auto script = [&](e2e::connection& peer) {
        peer.read_request();
        request_read.set_value();
        // Once kill() has returned the signal has reached voq: an answer
        // sent after it cannot outrun it.
        if (interrupt_sent.get_future().wait_for(10s) == std::future_status::ready) {
            peer.send(e2e::ok_head + "still here");
        }
    };
    const auto server = serve(c.by_name, script);
    auto read = request_read.get_future();
    bool interrupted = false;
    e2e::run_options options = reaching(c.by_name, *server);
    options.interrupt_ignored = c.ignored;
    options.interrupt_blocked = c.blocked;
    options.while_running = [&](pid_t child) {
        if (read.wait_for(10s) == std::future_status::ready) {
            interrupted = ::kill(child, SIGINT) == 0;
        }
        interrupt_sent.set_value();
    };
    const auto result = e2e::run_voq(options);
    if (result.no_isolation) {
        GTEST_SKIP() << e2e::no_isolation_reason;
    }
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(server->request(), request_for(c.by_name));
    EXPECT_EQ(result.name_server_received, std::vector<std::string>{});
    EXPECT_EQ(result.out, "still here\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, CtrlCNotTaken,
    testing::Values(uninterrupted_case{"IgnoredWithADottedQuad", true, false, false},
                    uninterrupted_case{"IgnoredAfterANameLookup", true, false, true},
                    uninterrupted_case{"BlockedWithADottedQuad", false, true, false},
                    uninterrupted_case{"BlockedAfterANameLookup", false, true, true}),
    e2e::case_name());

struct failure_case {
    const char* name;
    std::string ini;
    std::string err;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class ExchangeFails : public testing::TestWithParam<failure_case> {};

TEST_P(ExchangeFails, OneErrorLineAndStatusOne) {
    const failure_case& c = GetParam();
    const auto result = e2e::run_voq({.ini = c.ini});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, ExchangeFails,
    testing::Values(
        failure_case{"EmptyHostIsNotResolved", "host=" + std::string(191, ' ') + "x\nport=80\n",
                     "ERROR: cannot resolve \r\n"},
        failure_case{"AddressZeroIsNoAddress", "host=0.0.0.0\nport=80\n",
                     "ERROR: cannot resolve 0.0.0.0\r\n"},
        failure_case{"MulticastIsRefused", "host=224.0.0.1\nport=80\n",
                     "ERROR: cannot connect to 224.0.0.1:80\r\n"},
        failure_case{"BroadcastIsRefused", "host=255.255.255.255\nport=80\n",
                     "ERROR: cannot connect to 255.255.255.255:80\r\n"},
        failure_case{"PortZeroIsRefused", "host=127.0.0.1\nport=0\n",
                     "ERROR: cannot connect to 127.0.0.1:0\r\n"},
        failure_case{"NegativePortIsRefused", "host=127.0.0.1\nport=-1\n",
                     "ERROR: cannot connect to 127.0.0.1:-1\r\n"},
        failure_case{"PortAboveTheRangeIsRefused", "host=127.0.0.1\nport=70000\n",
                     "ERROR: cannot connect to 127.0.0.1:70000\r\n"}),
    e2e::case_name());

TEST(Exchange, NothingListeningFailsTheConnection) {
    const e2e::closed_port nothing_listens;
    const auto result = e2e::run_voq({.ini = e2e::ini_for_port(nothing_listens.port())});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ERROR: connection to 127.0.0.1 failed\r\n");
    EXPECT_EQ(result.status, 1);
}

struct late_look_case {
    const char* name;
    // What the server sends before its reset; none: nothing listens, so the
    // attempt is refused.
    std::optional<std::string> sent;
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const late_look_case& c, std::ostream* os) { *os << c.name; }

class LateFirstLook : public testing::TestWithParam<late_look_case> {};

// voq first looks at its connection attempt only once whatever the peer did
// has arrived (a loaded machine, a port forwarder whose backend is down): a
// reset that can only follow the handshake still means the connection was
// established, and what came before the reset is the reply, while a refused
// attempt stays a failed one.
TEST_P(LateFirstLook, GivesTheSameOutcomeAsAnEarlyOne) {
    const late_look_case& c = GetParam();
    const e2e::closed_port nothing_listens;
    std::optional<e2e::scripted_server> server;
    if (c.sent) {
        server.emplace([&](e2e::connection& peer) {
            peer.send(*c.sent);
            peer.reset();
        });
    }
    const auto result =
        e2e::run_voq({.ini = e2e::ini_for_port(server ? server->port() : nothing_listens.port()),
                      .environment = {"VOQ_SHIM_AWAIT_HANGUP_MS=10000"},
                      .network_shim = true});
    if (server) {
        EXPECT_TRUE(server->accepted());
        EXPECT_EQ(server->request(), "");
    }
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Connections, LateFirstLook,
    testing::Values(late_look_case{"ResetRightAfterTheHandshakeIsAnEmptyReply", "", "\r\n", "", 0},
                    late_look_case{"AnswerBeforeTheResetIsTheReply", e2e::ok_head + "before the reset",
                                   "before the reset\r\n", "", 0},
                    late_look_case{"NothingListeningStaysAFailure", std::nullopt, "",
                                   "ERROR: connection to 127.0.0.1 failed\r\n", 1}),
    e2e::case_name());

struct this_network_case {
    const char* name;
    std::string host;
};

void PrintTo(const this_network_case& c, std::ostream* os) { *os << c.name; }

class ThisNetwork : public testing::TestWithParam<this_network_case> {};

// 0.0.0.0/8 names this network and is never a destination. The shim sends
// every attempt that is made to a port on which nothing listens, so an
// attempt would show as a failed connection, and none reaches a real
// network.
TEST_P(ThisNetwork, IsNeverADestination) {
    const this_network_case& c = GetParam();
    const e2e::closed_port nothing_listens;
    const auto result = e2e::run_voq(
        {.ini = "host=" + c.host + "\nport=80\n",
         .environment = {"VOQ_SHIM_CONNECT_PORT=" + std::to_string(nothing_listens.port())},
         .network_shim = true});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ERROR: cannot connect to " + c.host + ":80\r\n");
    EXPECT_EQ(result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, ThisNetwork,
    testing::Values(this_network_case{"DottedQuad", "0.1.2.3"},
                    this_network_case{"TopOfTheBlock", "0.255.255.255"},
                    // The system reads a lone number as an address without a
                    // lookup: 1 is 0.0.0.1.
                    this_network_case{"LoneNumber", "1"}),
    e2e::case_name());

TEST(Exchange, PortAboveTheRangeNeverReachesItsLow16Bits) {
    const e2e::idle_listener listener;
    const std::string port = std::to_string(listener.port() + 65536);
    const auto result = e2e::run_voq({.ini = "host=127.0.0.1\nport=" + port + "\n"});
    EXPECT_FALSE(listener.connected());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ERROR: cannot connect to 127.0.0.1:" + port + "\r\n");
    EXPECT_EQ(result.status, 1);
}

}  // namespace
