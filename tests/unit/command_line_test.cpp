#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client.h"

namespace {

struct outcome {
    std::string command;
    std::string options;
    std::string data;
    std::string lang;
    std::string login;
    std::string password;

    bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const outcome& o) {
    return out << "{command '" << o.command << "', options '" << o.options << "', data '"
               << o.data << "', lang '" << o.lang << "', login '" << o.login
               << "', password '" << o.password << "'}";
}

voq::settings_t settings_with(const std::string& lang, const std::string& login,
                              const std::string& password) {
    voq::settings_t from{};
    voq::bounded_copy(from.host, "voq.example", sizeof from.host);
    from.port = 80;
    voq::bounded_copy(from.lang, lang.c_str(), sizeof from.lang);
    voq::bounded_copy(from.login, login.c_str(), sizeof from.login);
    voq::bounded_copy(from.password, password.c_str(), sizeof from.password);
    return from;
}

// Runs the step on the words after the program's name, with fields that
// hold their zero start like the run's own record; context must stay empty.
outcome read(const std::vector<std::string>& after_name,
             const voq::settings_t& from = settings_with("en-GB", "", "")) {
    std::vector<const char*> words = {"voq"};
    for (const auto& word : after_name) {
        words.push_back(word.c_str());
    }
    words.push_back(nullptr);
    auto fields = std::make_unique<voq::request_fields_t>();
    voq::read_command_line(static_cast<int>(words.size() - 1), words.data(), from, *fields);
    EXPECT_EQ(std::string(fields->context), "");
    return {fields->command, fields->options, fields->data,
            fields->lang,    fields->login,   fields->password};
}

// The settings a row runs with.
struct row_settings {
    std::string lang = "en-GB";
    std::string login;
    std::string password;
};

struct table_row {
    std::vector<std::string> words;
    outcome expected;
    const char* label = "";  // what the row shows, where the words alone do not say
    row_settings from = {};
};

TEST(ReadCommandLine, TableOfWords) {
    const std::string en = "en-GB";
    const row_settings fr = {"fr-FR", "ann", "secret"};
    const std::string high = "\x80\xC4\xFF";
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    const std::string long_value = std::string(150, 'V') + std::string(50, 'w');
    const std::vector<table_row> rows = {
        {{}, {"help", "", "", en, "", ""}},
        {{""}, {"", "", "", en, "", ""}},
        {{"Ask"}, {"ask", "", "", en, "", ""}},
        {{"ask", "Hello", "World"}, {"ask", "", "Hello World", en, "", ""}},
        {{"ask", "--Verbose", "x", "--RAW", "y"}, {"ask", "verbose raw", "x y", en, "", ""}},
        {{"ask", "--lang", "de", "Text"}, {"ask", "", "Text", "de", "", ""}},
        {{"ask", "--LANG", "De"}, {"ask", "", "", "De", "", ""}},
        {{"ask", "x", "--Lang"}, {"ask", "lang", "x", en, "", ""}},
        {{"ask", "--login", "me", "--password"}, {"ask", "password", "", en, "me", ""}},
        {{"ask", "--lang", "--login", "x"}, {"ask", "", "x", "--login", "", ""}},
        {{"ask", "--lang=de"}, {"ask", "lang=de", "", en, "", ""}},
        {{"ask", "--lang", "a", "--lang", "b"}, {"ask", "", "", "b", "", ""}},
        {{"ask", "--host", "srv", "--port", "81"}, {"ask", "host port", "srv 81", en, "", ""}},
        {{"--lang", "de"}, {"--lang", "", "de", en, "", ""}},
        {{"ask", "--a", "--", "--b"}, {"ask", "a  b", "", en, "", ""}},
        {{"ask", "--", "--b"}, {"ask", "b", "", en, "", ""}},
        {{"ask", "--a", "--"}, {"ask", "a ", "", en, "", ""}},
        {{"ask", "---X"}, {"ask", "-x", "", en, "", ""}},
        {{"ask", "-x", "-"}, {"ask", "", "-x -", en, "", ""}},
        {{"ask", "", "y"}, {"ask", "", "y", en, "", ""}},
        {{"ask", "x", "", "y"}, {"ask", "", "x  y", en, "", ""}},
        {{"ask", "x", ""}, {"ask", "", "x ", en, "", ""}},

        {{}, {"help", "", "", "fr-FR", "ann", "secret"}, "effective fields from the settings", fr},
        {{"ask", "--LOGIN", "bob", "w"}, {"ask", "", "w", "fr-FR", "bob", "secret"},
         "effective fields from the settings, one overridden", fr},

        {{"ask", "--LOGIN"}, {"ask", "login", "", "fr-FR", "ann", "secret"},
         "override word as last word keeps the setting", fr},
        {{"ask", "w", "--PassWord"}, {"ask", "password", "w", "fr-FR", "ann", "secret"},
         "override word as last word keeps the setting", fr},
        {{"ask", "--x", "--lAnG"}, {"ask", "x lang", "", "fr-FR", "ann", "secret"},
         "override word as last word keeps the setting", fr},

        {{"ask", "--login", ""}, {"ask", "", "", "fr-FR", "", "secret"},
         "empty value empties the field", fr},
        {{"ask", "--lang", ""}, {"ask", "", "", "", "ann", "secret"},
         "empty value empties the field", fr},
        {{"ask", "--password", ""}, {"ask", "", "", "fr-FR", "ann", ""},
         "empty value empties the field", fr},

        {{"ask", "--password", " P w\t", "--login", "--lang", "x"},
         {"ask", "", "x", en, "--lang", " P w\t"}, "values taken whole"},
        {{"ask", "a b", "--Two Words"}, {"ask", "two words", "a b", en, "", ""},
         "words taken whole"},

        {{"ask", "", "", ""}, {"ask", "", "", en, "", ""}, "only empty plain words"},

        {{"AB" + high + "[Z]", "--OPT" + high + "@Q"},
         {"ab" + high + "[z]", "opt" + high + "@q", "", en, "", ""}, "only A to Z folded"},

        {{forty, "--lang", forty, "--login", long_value, "--password", long_value},
         {"abcdefghijklmnopqrstuvwxyzabcde", "", "", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde",
          std::string(127, 'V'), std::string(127, 'V')},
         "command, language, login and password cut"},
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const auto& word : row.words) {
            shown += "[" + word + "]";
        }
        // Also names the row for the empty-context check inside read().
        SCOPED_TRACE(std::string(row.label) + (*row.label ? ": " : "") + "words " + shown +
                     " settings [" + row.from.lang + "][" + row.from.login + "][" +
                     row.from.password + "]");
        EXPECT_EQ(read(row.words, settings_with(row.from.lang, row.from.login, row.from.password)),
                  row.expected);
    }
}

TEST(ReadCommandLine, OptionNamesAreCutAt63) {
    const std::string seventy = std::string(60, 'N') + "ABCDEFGHIJ";
    const std::string sixty_three = std::string(62, 'm') + "Z";
    EXPECT_EQ(read({"ask", "--" + seventy, "--" + sixty_three}).options,
              std::string(60, 'n') + "abc " + std::string(62, 'm') + "z");
}

TEST(ReadCommandLine, OptionsAreCutAt255WithTheSeparatorThatFits) {
    // 4 names of 63 and their 3 separators give 255 - 3 = 252 characters.
    const std::string name(63, 'o');
    const std::vector<std::string> four = {"ask", "--" + name, "--" + name, "--" + name, "--" + name};
    const std::string full_four = name + " " + name + " " + name + " " + name;
    ASSERT_EQ(full_four.size(), 255u);

    // 254 characters: the next option word adds only its separator.
    const std::string short_last(62, 'o');
    auto words = std::vector<std::string>{"ask", "--" + name, "--" + name, "--" + name, "--" + short_last, "--next"};
    EXPECT_EQ(read(words).options, name + " " + name + " " + name + " " + short_last + " ");

    // 255 characters: a full field takes neither separator nor name.
    words = four;
    words.push_back("--next");
    EXPECT_EQ(read(words).options, full_four);

    // 250 characters: the separator and the first four bytes of the name.
    const std::string shorter(58, 'o');
    words = {"ask", "--" + name, "--" + name, "--" + name, "--" + shorter, "--ABCDEF"};
    EXPECT_EQ(read(words).options, name + " " + name + " " + name + " " + shorter + " abcd");
}

TEST(ReadCommandLine, DataIsCutAt8191WithTheSeparatorThatFits) {
    const std::string big(8000, 'd');
    // 8000 + 1 + 190 = 8191: full, the next word adds nothing.
    EXPECT_EQ(read({"ask", big, std::string(190, 'e'), "more"}).data,
              big + " " + std::string(190, 'e'));
    // 8190: the next word adds only its separator.
    EXPECT_EQ(read({"ask", big, std::string(189, 'e'), "more"}).data,
              big + " " + std::string(189, 'e') + " ");
    // 8188: the separator and the first two bytes of the word, unchanged.
    EXPECT_EQ(read({"ask", big, std::string(187, 'e'), "MORE"}).data,
              big + " " + std::string(187, 'e') + " MO");
    // One plain word longer than the field.
    EXPECT_EQ(read({"ask", std::string(9000, 'X')}).data, std::string(8191, 'X'));
}

}  // namespace
