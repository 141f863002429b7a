#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "harness.h"

namespace {

std::string request_for(const std::string& lang, const std::string& body) {
    return e2e::expected_request(body, lang);
}

// The response files beside VOQ.INI: a word in the words file names the
// nested one, which stays a plain word and is never read.
const std::vector<std::pair<std::string, std::string>> response_files = {
    {"nested", "never read"},
    {"words", "--lang \"pt BR\" --Opt 'two words'\r\n@nested plain\r\n\x1A" "ignored"},
};

struct word_case {
    const char* name;
    std::vector<std::string> words;
    std::string ini_extra;  // VOQ.INI lines besides host and port
    std::string lang_in_query;
    std::string body;
};

// Test names carry the case; the words need not be printed as well.
void PrintTo(const word_case& c, std::ostream* os) { *os << c.name; }

class CommandLineWords : public testing::TestWithParam<word_case> {};

TEST_P(CommandLineWords, GiveTheWholeRequest) {
    const word_case& c = GetParam();
    e2e::scripted_server server([](e2e::connection& peer) {
        peer.read_request();
        peer.send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfine");
    });
    e2e::run_options options;
    options.words = c.words;
    options.ini = e2e::ini_for_port(server.port()) + c.ini_extra;
    options.files = response_files;
    const auto result = e2e::run_voq(options);
    EXPECT_EQ(server.request(), request_for(c.lang_in_query, c.body));
    EXPECT_EQ(result.out, "fine\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineWords,
    testing::Values(
        word_case{"NoWord", {}, "", "en-GB", "cmd=help&raw=1"},
        word_case{"OverridesOptionsAndPlainWords",
                  {"Ask", "--LANG", "de", "--Verbose", "Hello World", "--login", "me", "x",
                   "--password", "p w", "--RAW", "", "y"},
                  "",
                  "de",
                  "cmd=ask&raw=1&args=verbose+raw&data=Hello+World+x++y&login=me&password=p+w"},
        word_case{"OverrideWordAsLastWord", {"ask", "x", "--Lang"}, "", "en-GB",
                  "cmd=ask&raw=1&args=lang&data=x"},
        word_case{"EmptyValuesReplaceTheSettings",
                  {"ask", "--login", "", "--password", "", "--lang", ""},
                  "lang=fr-FR\nlogin=ann\npassword=secret\n",
                  "",
                  "cmd=ask&raw=1"},
        word_case{"SettingsWithoutOverrides", {"ask"}, "lang=fr-FR\nlogin=ann\n", "fr-FR",
                  "cmd=ask&raw=1&login=ann"},
        word_case{"ResponseFile", {"ask", "@words", "tail"}, "", "pt+BR",
                  "cmd=ask&raw=1&args=opt&data=two+words+%40nested+plain+tail"}),
    e2e::case_name());

TEST(CommandLine, TooManyWordsFromResponseFilesEndTheRunBeforeAnyRequest) {
    std::string many;
    for (int i = 0; i < 40000; ++i) {
        many += "w ";
    }
    const e2e::closed_port nothing_listens;
    e2e::run_options options;
    options.words = {"ask", "@many", "@many"};
    options.ini = e2e::ini_for_port(nothing_listens.port());
    options.files = {{"many", many}};
    const auto result = e2e::run_voq(options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "voq: more than 65536 words with response files\r\n");
    EXPECT_EQ(result.status, 3);
}

}  // namespace
