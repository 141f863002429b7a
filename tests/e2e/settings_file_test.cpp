#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "harness.h"

namespace {

std::string request(const std::string& lang, const std::string& body) {
    return e2e::expected_request(body, lang);
}

struct settings_case {
    const char* name;
    std::vector<std::string> words;
    std::string expected;
};

// Test names carry the case; the request need not be printed as well.
void PrintTo(const settings_case& c, std::ostream* os) { *os << c.name; }

class SettingsFile : public testing::TestWithParam<settings_case> {};

// The settings file's language, login, password and transliteration switch
// reach the request; the command line's overrides win over the first three.
TEST_P(SettingsFile, ReachesTheRequestAndTheCommandLineOverridesIt) {
    const settings_case& c = GetParam();
    e2e::scripted_server server([](e2e::connection& peer) {
        peer.read_request();
        peer.send("HTTP/1.0 200 OK\r\n\r\nanswer");
    });
    e2e::run_options options;
    options.words = c.words;
    options.ini = "; where and who\r\n"
                  "[server]\r\n" +
                  e2e::ini_for_port(server.port()) +
                  "[identity]\r\n"
                  "Lang = de-DE\r\n"
                  "LOGIN=file.user\r\n"
                  "password = file secret&1\r\n"
                  "translit=1\r\n";
    const e2e::run_result result = e2e::run_voq(options);
    EXPECT_EQ(server.request(), c.expected);
    EXPECT_EQ(result.out, "answer\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.timed_out);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SettingsFile,
    testing::Values(
        settings_case{"FromTheFile",
                      {"ask", "hello"},
                      request("de-DE", "cmd=ask&raw=1&data=hello&login=file.user"
                                       "&password=file+secret%261&translit=1")},
        settings_case{"OverriddenOnTheCommandLine",
                      {"ask", "--LANG", "fr-FR", "--login", "cli.user", "--Password", "cli pw",
                       "hello"},
                      request("fr-FR",
                              "cmd=ask&raw=1&data=hello&login=cli.user&password=cli+pw&translit=1")}),
    e2e::case_name());

}  // namespace
