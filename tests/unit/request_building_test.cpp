/*
 * Builds whole HTTP requests with voq::build_request and compares them with text put together
 * here. A case fills an inputs value, build copies it into the bounded fields and settings and
 * returns the resulting request_text, and request writes the expected head around an expected body
 * that is already encoded. One group of cases covers which fields are sent and how, the other the
 * body's length limit of 25087 characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "client.h"

namespace {

// The defaults make up a plain request, so a case names only what it changes. Designated
// initializers must follow the order of these members.
struct inputs {
    std::string command;
    std::string options;
    std::string data;
    std::string context;
    std::string lang = "en-GB";
    std::string login;
    std::string password;
    std::string host = "voq.example";
    int port = 80;
    int translit = 0;
};

std::string build(const inputs& in) {
    // Both start zeroed, so whatever is not copied below is empty or 0.
    voq::request_fields_t fields{};
    voq::settings_t from{};
    voq::bounded_copy(fields.command, in.command.c_str(), sizeof fields.command);
    voq::bounded_copy(fields.options, in.options.c_str(), sizeof fields.options);
    voq::bounded_copy(fields.data, in.data.c_str(), sizeof fields.data);
    voq::bounded_copy(fields.context, in.context.c_str(), sizeof fields.context);
    voq::bounded_copy(fields.lang, in.lang.c_str(), sizeof fields.lang);
    voq::bounded_copy(fields.login, in.login.c_str(), sizeof fields.login);
    voq::bounded_copy(fields.password, in.password.c_str(), sizeof fields.password);
    voq::bounded_copy(from.host, in.host.c_str(), sizeof from.host);
    from.port = in.port;
    from.translit = in.translit;
    voq::build_request(fields, from);
    // Returned by value, so the text of one case does not change when the next one is built.
    return voq::request_text;
}

// Content-Length comes from the body given, so a request whose body was cut must announce the
// length after the cut. The language has to be passed already encoded, while the host goes in
// unchanged.
std::string request(const std::string& lang, const std::string& host, const std::string& body) {
    return "POST /router/?lang=" + lang + " HTTP/1.0\r\nHost: " + host +
           "\r\nUser-Agent: VOQ DOS CLI/1.0 (This should not exist)\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The first blank line ends the head; the 4 skips its two line ends.
std::string body_of(const std::string& whole) { return whole.substr(whole.find("\r\n\r\n") + 4); }

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

TEST(BuildRequest, WholeRequestForEachKindOfField) {
    inputs all;
    all.command = "ask";
    all.options = "verbose raw";
    all.data = "x y";
    all.context = "line one\nline two";
    all.login = "me";
    all.password = "p&w=d";
    all.translit = 1;

    inputs options_and_words;
    options_and_words.command = "ask";
    options_and_words.options = "verbose raw";
    options_and_words.data = "x y";

    // The cases fix the order of the fields: cmd, raw, args, data, context, login, password,
    // translit. cmd and raw=1 are sent even for an empty command, while the others are left out
    // when empty or 0. The options travel under the name args, and a translit other than 0 is sent
    // as 1, so both -1 and 5 give translit=1. The language is encoded like a form value, hence
    // pt+BR in the query.
    const struct {
        const char* name;
        inputs in;
        std::string lang_in_query;
        std::string host;
        std::string body;
    } cases[] = {
        {"help", {.command = "help"}, "en-GB", "voq.example", "cmd=help&raw=1"},
        {"empty command", {}, "en-GB", "voq.example", "cmd=&raw=1"},
        {"options and words", options_and_words, "en-GB", "voq.example",
         "cmd=ask&raw=1&args=verbose+raw&data=x+y"},
        {"reserved bytes in a value", {.command = "ask", .data = "a&b=c"}, "en-GB",
         "voq.example", "cmd=ask&raw=1&data=a%26b%3Dc"},
        {"data and context", {.command = "ask", .data = "x", .context = "hello"}, "en-GB",
         "voq.example", "cmd=ask&raw=1&data=x&context=hello"},
        {"login alone", {.command = "ask", .login = "me"}, "en-GB", "voq.example",
         "cmd=ask&raw=1&login=me"},
        {"password alone", {.command = "ask", .password = "s3cret"}, "en-GB", "voq.example",
         "cmd=ask&raw=1&password=s3cret"},
        {"negative translit", {.command = "ask", .translit = -1}, "en-GB", "voq.example",
         "cmd=ask&raw=1&translit=1"},
        {"translit 5", {.command = "ask", .translit = 5}, "en-GB", "voq.example",
         "cmd=ask&raw=1&translit=1"},
        {"empty language", {.command = "ask", .lang = ""}, "", "voq.example", "cmd=ask&raw=1"},
        {"language with a space", {.command = "ask", .lang = "pt BR"}, "pt+BR", "voq.example",
         "cmd=ask&raw=1"},
        {"port is not in the Host line", {.command = "ask", .port = 8080}, "en-GB", "voq.example",
         "cmd=ask&raw=1"},
        {"host taken as it stands", {.command = "ask", .host = "my host"}, "en-GB", "my host",
         "cmd=ask&raw=1"},
        {"high bytes", {.command = "\xC4sk", .data = "\x80\xE9\xFF"}, "en-GB", "voq.example",
         "cmd=%C4sk&raw=1&data=%80%E9%FF"},
        {"every field", all, "en-GB", "voq.example",
         "cmd=ask&raw=1&args=verbose+raw&data=x+y&context=line+one%0Aline+two&login=me"
         "&password=p%26w%3Dd&translit=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build(c.in), request(c.lang_in_query, c.host, c.body)) << c.name;
    }
}

TEST(BuildRequest, LongestHeadAndBodyFitTheRequestText) {
    inputs in;
    in.command = std::string(31, '!');
    in.lang = std::string(31, '!');
    in.host = std::string(127, 'h');
    in.data = std::string(8191, '!');
    in.context = std::string(8191, '!');
    const std::string built = build(in);
    // The head takes 404 characters and the body its full 25087. Before the context value the body
    // holds 4 + 93 for the command, 6 for raw, 6 + 24573 for the data and 9 for the context's
    // name, 24691 in all. That leaves 396, which is 132 triplets.
    EXPECT_EQ(built.size(), 25491u);
    EXPECT_EQ(built, request(repeat("%21", 31), in.host,
                             "cmd=" + repeat("%21", 31) + "&raw=1&data=" + repeat("%21", 8191) +
                                 "&context=" + repeat("%21", 132)));
}

// The body is cut at 25087 characters, but only where the form stays well
// formed: between pieces or between whole encoded characters.
TEST(BuildRequest, BodyCutFallsOnlyAtCleanPoints) {
    const std::string bangs(8191, '!');
    const std::string encoded_bangs = repeat("%21", 8191);
    // With the command "ask" and full data, 24601 characters are used once "&context=" is written,
    // which leaves 486, or exactly 162 triplets. The command "asks" leaves 485, so 161 triplets go
    // in and 2 characters stay unused. The lengths of the 'c' runs choose how much room the next
    // field finds: after 479 there are 7, just enough for "&login=" but not for a value, so the
    // field is dropped; after 478 there are 8 and "m" still fits. "&password=" needs 10 and its
    // triplet 3, so 11 are too few and 13 are enough.
    const struct {
        const char* name;
        inputs in;
        std::string body;
    } cases[] = {
        {"cut inside the context", {.command = "ask", .data = bangs, .context = bangs,
                                    .login = "me", .translit = 1},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + repeat("%21", 162)},
        {"a triplet that does not fit is dropped whole",
         {.command = "asks", .data = bangs, .context = bangs},
         "cmd=asks&raw=1&data=" + encoded_bangs + "&context=" + repeat("%21", 161)},
        {"exactly full", {.command = "ask", .data = bangs, .context = std::string(486, 'c')},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + std::string(486, 'c')},
        {"exactly full, translit lost",
         {.command = "ask", .data = bangs, .context = std::string(486, 'c'), .translit = 1},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + std::string(486, 'c')},
        {"no lone ampersand",
         {.command = "ask", .data = bangs, .context = std::string(485, 'c'), .translit = 1},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + std::string(485, 'c')},
        {"no part of a field name",
         {.command = "ask", .data = bangs, .context = std::string(480, 'c'), .translit = 1},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + std::string(480, 'c')},
        {"a name without room for a value is left out",
         {.command = "ask", .data = bangs, .context = std::string(479, 'c'), .login = "me"},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + std::string(479, 'c')},
        {"a value cut after its first character",
         {.command = "ask", .data = bangs, .context = std::string(478, 'c'), .login = "me"},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + std::string(478, 'c') +
             "&login=m"},
        {"a first triplet that does not fit leaves the field out",
         {.command = "ask", .data = bangs, .context = std::string(475, 'c'), .password = "!"},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + std::string(475, 'c')},
        {"a first triplet that fits exactly",
         {.command = "ask", .data = bangs, .context = std::string(473, 'c'), .password = "!"},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + std::string(473, 'c') +
             "&password=%21"},
        {"nothing after a cut is sent",
         {.command = "ask", .data = bangs, .context = bangs, .login = "x"},
         "cmd=ask&raw=1&data=" + encoded_bangs + "&context=" + repeat("%21", 162)},
    };
    for (const auto& c : cases) {
        const std::string built = build(c.in);
        // Comparing the whole request also checks that Content-Length matches the body as cut.
        EXPECT_EQ(built, request("en-GB", "voq.example", c.body)) << c.name;
        EXPECT_LE(body_of(built).size(), 25087u) << c.name;
    }
}

}  // namespace
