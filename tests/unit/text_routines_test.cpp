#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client.h"

namespace {

std::string bytes_of(const char* text, std::size_t count) { return std::string(text, count); }

TEST(Trim, RemovesOnlyTheSixWhiteSpaceBytesAtBothEnds) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"\tA b \r", "A b"},
        {"\v\fx\n", "x"},
        {"  ab", "ab"},
        {"AB", "AB"},
        {"\xA0" "A\xFF", "\xA0" "A\xFF"},
        {"\x1A" "A\x1A", "\x1A" "A\x1A"},
        {" a  b ", "a  b"},
    };
    for (const auto& c : cases) {
        char text[32];
        std::memset(text, '#', sizeof text);
        std::memcpy(text, c.in.c_str(), c.in.size() + 1);
        voq::trim(text);
        EXPECT_EQ(std::string(text), c.out) << "input \"" << c.in << "\"";
        // Nothing at or behind the original terminator is ever written.
        EXPECT_EQ(text[c.in.size()], '\0');
        EXPECT_EQ(text[c.in.size() + 1], '#');
    }
}

TEST(Trim, AllWhiteSpaceBecomesZeroBytes) {
    char text[] = "\t \r";
    voq::trim(text);
    EXPECT_EQ(bytes_of(text, 4), std::string(4, '\0'));
}

TEST(AppendBounded, KeepsTheLengthWithinCapacityMinusOne) {
    const struct {
        int capacity;
        std::size_t held;
        std::string source;
        std::size_t expected_length;
    } cases[] = {
        {16, 15, "abc", 15},   // full: nothing written
        {16, 14, "abcde", 15}, // only the first byte fits
        {256, 250, "0123456789", 255},
        {16, 3, "", 3},
        {1, 0, "abc", 0},
        {16, 3, "abc", 6},
    };
    for (const auto& c : cases) {
        std::vector<char> destination(static_cast<std::size_t>(c.capacity) + 8, '#');
        std::memset(destination.data(), 'x', c.held);
        destination[c.held] = '\0';
        destination[static_cast<std::size_t>(c.capacity) - 1] = '\0';
        voq::append_bounded(destination.data(), c.source.c_str(), c.capacity);
        const std::string expected =
            std::string(c.held, 'x') + c.source.substr(0, c.expected_length - c.held);
        EXPECT_EQ(std::string(destination.data()), expected) << "capacity " << c.capacity;
        EXPECT_EQ(destination[static_cast<std::size_t>(c.capacity)], '#');
    }
}

TEST(AppendBounded, FullDestinationIsNotWrittenAtAll) {
    char destination[4] = {'a', 'b', 'c', '\0'};
    voq::append_bounded(destination, "z", sizeof destination);
    EXPECT_EQ(bytes_of(destination, 4), std::string("abc\0", 4));
}

// The destination holds no zero of its own: the copy alone terminates it.
TEST(BoundedCopy, CutsAtCapacityMinusOneAndAlwaysTerminates) {
    for (const std::size_t length : {0u, 1u, 31u, 32u, 40u}) {
        char destination[33];
        std::memset(destination, '#', sizeof destination);
        const std::string source(length, 's');
        voq::bounded_copy(destination, source.c_str(), 32);
        const std::string kept = source.substr(0, 31);
        EXPECT_EQ(bytes_of(destination, sizeof destination),
                  kept + '\0' + std::string(sizeof destination - kept.size() - 1, '#'))
            << length;
    }
}

TEST(BoundedCopy, ReplacesTheFormerText) {
    char destination[8] = "abcdef";
    voq::bounded_copy(destination, "xy", sizeof destination);
    EXPECT_STREQ(destination, "xy");
}

TEST(FoldLower, FoldsOnlyAToZ) {
    char text[] = "\x48\x65\x4C\x4C\x4F\x5B\x5A\x40\x8E\xC4";
    voq::fold_lower(text);
    EXPECT_EQ(std::string(text), "\x68\x65\x6C\x6C\x6F\x5B\x7A\x40\x8E\xC4");
    for (int byte = 1; byte < 256; ++byte) {
        const auto b = static_cast<unsigned char>(byte);
        const int expected = (byte >= 'A' && byte <= 'Z') ? byte + 0x20 : byte;
        EXPECT_EQ(voq::fold_lower_byte(b), expected) << byte;
    }
}

TEST(EqualIgnoreCase, ComparesWholeTextsFoldingOnlyAToZ) {
    const struct {
        const char* first;
        const char* second;
        bool equal;
    } cases[] = {
        {"HOST", "host", true},   {"host", "hosts", false}, {"hosts", "host", false},
        {"\xC4", "\xE4", false},  {"[", "{", false},        {"@", "`", false},
        {"", "", true},           {"", "a", false},         {"--LaNg", "--lang", true},
        {"host ", "host", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(voq::equal_ignore_case(c.first, c.second), c.equal)
            << '"' << c.first << "\" vs \"" << c.second << '"';
    }
}

TEST(ByteClasses, WhiteSpaceIsExactlySixBytes) {
    for (int byte = 0; byte < 256; ++byte) {
        const bool expected = byte == 0x09 || byte == 0x0A || byte == 0x0B || byte == 0x0C ||
                              byte == 0x0D || byte == 0x20;
        EXPECT_EQ(voq::is_white_space(static_cast<unsigned char>(byte)), expected) << byte;
    }
}

}  // namespace
