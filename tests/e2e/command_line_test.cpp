#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

std::string request_for(const std::string& lang, const std::string& body) {
    return e2e::expected_request(body, lang);
}

// "@" and a path of letters, digits, "-" and "/", as the form carries it.
std::string slashes_encoded(const std::string& at_path) {
    std::string out = "%40";
    for (const char byte : at_path.substr(1)) {
        out += byte == '/' ? std::string("%2F") : std::string(1, byte);
    }
    return out;
}

// A folder of its own for response files, removed afterwards.
struct scratch_folder {
    scratch_folder() {
        char folder_template[] = "/tmp/voq-e2e-words-XXXXXX";
        if (::mkdtemp(folder_template) != nullptr) {
            path = folder_template;
        }
    }
    ~scratch_folder() { std::filesystem::remove_all(path); }

    // Writes the file; returns "@" and its path.
    std::string response_file(const std::string& name, const std::string& bytes) const {
        std::ofstream file(path / name, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return std::string("@").append((path / name).string());
    }

    std::filesystem::path path;
};

// The response files the cases name: a word in the words file names the
// nested one, which stays a plain word and is never read.
struct response_files {
    scratch_folder scratch;
    std::string nested = scratch.response_file("nested", "never read");
    std::string words = scratch.response_file(
        "words", "--lang \"pt BR\" --Opt 'two words'\r\n" + nested + " plain\r\n\x1A" "ignored");
};

// Held for the whole test program, so that the cases can name the files.
const response_files files;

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
    ASSERT_FALSE(files.scratch.path.empty());
    e2e::scripted_server server([](e2e::connection& peer) {
        peer.read_request();
        peer.send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfine");
    });
    e2e::run_options options;
    options.words = c.words;
    options.ini = e2e::ini_for_port(server.port()) + c.ini_extra;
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
        word_case{"ResponseFile", {"ask", files.words, "tail"}, "", "pt+BR",
                  "cmd=ask&raw=1&args=opt&data=two+words+" + slashes_encoded(files.nested) +
                      "+plain+tail"}),
    [](const testing::TestParamInfo<word_case>& param_info) { return std::string(param_info.param.name); });

TEST(CommandLine, TooManyWordsFromResponseFilesEndTheRunBeforeAnyRequest) {
    scratch_folder scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::string many;
    for (int i = 0; i < 40000; ++i) {
        many += "w ";
    }
    const std::string file = scratch.response_file("many", many);
    const e2e::closed_port nothing_listens;
    e2e::run_options options;
    options.words = {"ask", file, file};
    options.ini = e2e::ini_for_port(nothing_listens.port());
    const auto result = e2e::run_voq(options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "voq: more than 65536 words with response files\r\n");
    EXPECT_EQ(result.status, 3);
}

}  // namespace
