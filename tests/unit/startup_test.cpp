#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "startup.h"

namespace {

// Runs the start-up on the given arguments in a temporary folder of its own
// (response files named there), with standard error captured.
class BuildWordList : public ::testing::Test {
protected:
    void SetUp() override {
        char folder_template[] = "/tmp/voq-startup-XXXXXX";
        ASSERT_NE(::mkdtemp(folder_template), nullptr);
        folder = folder_template;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // A file in the folder; returns "@" and its path.
    std::string response_file(const std::string& name, const std::string& bytes) {
        const auto path = folder / name;
        std::ofstream file(path, std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return "@" + path.string();
    }

    // The words the entry point would get; ok tells whether the start-up
    // accepted them, err what it wrote to standard error.
    std::vector<std::string> build(std::vector<std::string> arguments) {
        stored = std::move(arguments);
        argv.clear();
        for (auto& argument : stored) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);

        const auto err_path = folder / "stderr";
        const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(err_fd, STDERR_FILENO);
        ok = platform::build_word_list(static_cast<int>(stored.size()), argv.data(), list);
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        ::close(err_fd);
        std::ifstream err_file(err_path, std::ios::binary);
        err.assign(std::istreambuf_iterator<char>(err_file), std::istreambuf_iterator<char>());

        std::vector<std::string> words;
        if (ok) {
            for (int i = 0; i < list.count; ++i) {
                words.emplace_back(list.words[i]);
            }
            EXPECT_EQ(list.words[list.count], nullptr);
        }
        return words;
    }

    std::filesystem::path folder;
    std::vector<std::string> stored;
    std::vector<char*> argv;
    platform::word_list list{};
    bool ok = false;
    std::string err;
};

using words = std::vector<std::string>;

TEST_F(BuildWordList, ArgumentsWithoutResponseFileComeAsTheyAre) {
    const words arguments = {"voq", "ask", "two words", "", "*.txt", "'q'", "-@"};
    EXPECT_EQ(build(arguments), arguments);
    EXPECT_TRUE(ok);
    EXPECT_EQ(list.words, argv.data());
    EXPECT_EQ(err, "");
}

TEST_F(BuildWordList, ArgumentsWithoutResponseFileAreNotLimited) {
    const words arguments(static_cast<std::size_t>(platform::word_list_capacity) + 10, "w");
    build(arguments);
    EXPECT_TRUE(ok);
    EXPECT_EQ(list.count, platform::word_list_capacity + 10);
    EXPECT_EQ(list.words, argv.data());
}

TEST_F(BuildWordList, ResponseFilesAreReplacedInPlaceByTheirWords) {
    const auto first = response_file("first", "x  y\n");
    const auto second = response_file("second", "\tz");
    const auto empty = response_file("empty", "");
    EXPECT_EQ(build({"voq", "a", first, "b", empty, second, "c", first}),
              (words{"voq", "a", "x", "y", "b", "z", "c", "x", "y"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(err, "");
}

TEST_F(BuildWordList, QuotesGroupAndAreRemoved) {
    const auto file = response_file(
        "quotes",
        "plain \"two words\" 'it''s' a\"b c\"d \"\" '' '\"' \"'\" \"tab\tand\nline\" \"unclosed rest");
    EXPECT_EQ(build({"voq", file}),
              (words{"voq", "plain", "two words", "its", "ab cd", "", "", "\"", "'",
                     "tab\tand\nline", "unclosed rest"}));
}

TEST_F(BuildWordList, FileIsReadAsATextStream) {
    // Every carriage return is dropped before the split, so a lone one joins
    // its neighbours; the other white space bytes separate; Ctrl-Z ends it.
    const auto file = response_file(
        "text", "one\r\ntwo\r\n\"x\r\ny\" a\rb c\td\ve\ff\ng h\x1A" "after ctrl-z\r\n");
    EXPECT_EQ(build({"voq", file, "last"}),
              (words{"voq", "one", "two", "x\ny", "ab", "c", "d", "e", "f", "g", "h", "last"}));
}

TEST_F(BuildWordList, ZeroByteEndsAWordInsideQuotesToo) {
    const auto file = response_file("zero", std::string("a\0b \"c\0d e\" f", 14));
    EXPECT_EQ(build({"voq", file}), (words{"voq", "a", "b", "c", "d", "e f"}));
}

TEST_F(BuildWordList, WordsFromAResponseFileAreNotExpandedAgain) {
    const auto inner = response_file("inner", "deep");
    const auto outer = response_file("outer", inner + " '" + inner + "' *.txt");
    EXPECT_EQ(build({"voq", outer}), (words{"voq", inner, inner, "*.txt"}));
}

TEST_F(BuildWordList, AtWithoutAReadableFileStaysAsTyped) {
    const auto file = response_file("file", "w");
    const std::string missing = "@" + (folder / "missing").string();
    const std::string directory = "@" + folder.string();
    // The program's own name is never a response file.
    EXPECT_EQ(build({file, "@", missing, directory, file, "@"}),
              (words{file, "@", missing, directory, "w", "@"}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(err, "");
}

TEST_F(BuildWordList, TextUpToTheLimitIsTaken) {
    // Carriage returns and what follows a Ctrl-Z do not count: the text is
    // the word, two line feeds and "y", exactly the limit.
    const std::string word(static_cast<std::size_t>(platform::response_text_capacity) - 3, 't');
    const auto file = response_file("full", word + "\r\r\n\ny\x1A" "beyond");
    const auto got = build({"voq", file, "x"});
    ASSERT_TRUE(ok) << err;
    // Compared without printing a megabyte on failure.
    EXPECT_TRUE(got == (words{"voq", word, "y", "x"}));
}

TEST_F(BuildWordList, TextBeyondTheLimitEndsTheRunWithAMessage) {
    const std::string half(static_cast<std::size_t>(platform::response_text_capacity / 2), 'h');
    const auto first = response_file("first", half);
    const auto second = response_file("second", half + "x");
    build({"voq", first, second});
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "voq: more than 1048576 bytes of text in response files, at " + second + "\r\n");
}

TEST_F(BuildWordList, WordsUpToTheLimitAreTaken) {
    std::string many;
    for (int i = 0; i < platform::word_list_capacity - 2; ++i) {
        many += 'w';
        many += std::to_string(i);
        many += '\n';
    }
    const auto file = response_file("many", many);
    const auto got = build({"voq", file, "last"});
    ASSERT_TRUE(ok);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(platform::word_list_capacity));
    EXPECT_EQ(got[1], "w0");
    EXPECT_EQ(got[static_cast<std::size_t>(platform::word_list_capacity) - 2],
              std::string("w").append(std::to_string(platform::word_list_capacity - 3)));
    EXPECT_EQ(got.back(), "last");
}

TEST_F(BuildWordList, WordsBeyondTheLimitEndTheRunWithAMessage) {
    std::string many;
    for (int i = 0; i < platform::word_list_capacity - 2; ++i) {
        many += "w ";
    }
    const auto file = response_file("many", many);
    for (const auto& arguments : {words{"voq", file, "one", "two"}, words{"voq", file, file}}) {
        build(arguments);
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "voq: more than 65536 words with response files\r\n");
    }
}

}  // namespace
