// Host names from the hosts file, through the stack's lookup and the
// system's resolver. Names are looked up inside voq's own network, with a
// hosts file of the test's and a name server that never answers, so no
// test can reach a real one; the server listens inside that network too.
// Compared whole: the request, what reached the name server, standard
// output, standard error and the exit status.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "harness.h"

namespace {

struct hosts_case {
    const char* name;
    std::optional<std::string> ini;  // none: no VOQ.INI
    std::string hosts_file;
    int port;                         // where the server listens in voq's network
    bool small_stack;                 // with e2e::small_stack and a small environment
    bool built_in_host;               // the host is the build's default one
    std::string host;                 // the request's Host header
    std::string reply;                // the body the server answers with
};

void PrintTo(const hosts_case& c, std::ostream* os) { *os << c.name; }

class HostsFile : public testing::TestWithParam<hosts_case> {};

TEST_P(HostsFile, NameIsFoundWithoutTheNameServer) {
    const hosts_case& c = GetParam();
    if (c.built_in_host && std::string(VOQ_DEFAULT_HOST) != "localhost") {
        GTEST_SKIP() << "this build's default host " VOQ_DEFAULT_HOST " is not in the test's hosts file";
    }
    e2e::scripted_server server(
        [&](e2e::connection& peer) {
            peer.read_request();
            peer.send(e2e::ok_head + c.reply);
        },
        e2e::inside_voq_network{c.port});
    e2e::run_options options = {.ini = c.ini,
                                .silent_name_server = true,
                                .hosts_file = c.hosts_file,
                                .server_inside = &server};
    if (c.small_stack) {
        options.environment = e2e::small_environment();
        options.inherit_environment = false;
        options.stack_limit = e2e::small_stack;
    }
    const auto result = e2e::run_voq(options);
    if (result.no_isolation) {
        GTEST_SKIP() << e2e::no_isolation_reason;
    }
    EXPECT_EQ(server.request(), e2e::expected_request("cmd=help&raw=1", "en-GB", c.host));
    EXPECT_EQ(result.name_server_received, std::vector<std::string>{});
    EXPECT_EQ(result.out, c.reply + "\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostsFile,
    testing::Values(
        hosts_case{"HostNameFromTheHostsFile", "host=localhost\nport=8080\n",
                   "127.0.0.1 localhost\n", 8080, false, false, "localhost", "named"},
        // No VOQ.INI: the built-in host and port are used.
        hosts_case{"BuiltInHostAndPortWithoutASettingsFile", std::nullopt,
                   "127.0.0.1 localhost\n", 80, false, true, VOQ_DEFAULT_HOST, "by default"},
        hosts_case{"NameLookupWithASmallStack", "host=voq-server\n", "127.0.0.1 voq-server\n", 80,
                   true, false, "voq-server", "named"}),
    e2e::case_name());

}  // namespace
