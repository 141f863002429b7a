/*
 * Compares voq::form_urlencode with an encoder written here from the rule: unreserved characters
 * stay, a space becomes a plus, other bytes become percent triplets. The tests go through encode,
 * which lends a marked buffer and checks that nothing behind the terminator was touched. The later
 * cases pin down where output stops for a given capacity.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client.h"

namespace {

// The encoding written out from its definition, independently of the code.
std::string reference_encoding(unsigned char byte) {
    static const std::string unreserved =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    if (unreserved.find(static_cast<char>(byte)) != std::string::npos) {
        return std::string(1, static_cast<char>(byte));
    }
    if (byte == ' ') {
        return "+";
    }
    // Holds the percent sign, two digits and the terminator. Because byte is unsigned, 0xFF prints
    // as FF and not as a longer, sign-extended number.
    char triplet[4];
    std::snprintf(triplet, sizeof triplet, "%%%02X", byte);
    return triplet;
}

std::string encode(const std::string& source, int capacity) {
    // One byte more than the capacity passed on, so that a write just past the end shows as a lost
    // '#'.
    std::vector<char> destination(static_cast<std::size_t>(capacity) + 1, '#');
    voq::form_urlencode(source.c_str(), destination.data(), capacity);
    const std::string out(destination.data());
    // Only the output and its terminator are written; the last byte never.
    EXPECT_LE(out.size(), static_cast<std::size_t>(capacity) - 2);
    for (std::size_t i = out.size() + 1; i < destination.size(); ++i) {
        EXPECT_EQ(destination[i], '#') << "byte " << i << " written";
    }
    return out;
}

TEST(FormUrlencode, EveryByteValueAlone) {
    // Zero is left out, since it would end the C string.
    for (int byte = 1; byte < 256; ++byte) {
        const auto b = static_cast<unsigned char>(byte);
        EXPECT_EQ(encode(std::string(1, static_cast<char>(b)), 96), reference_encoding(b))
            << "byte " << byte;
    }
}

TEST(FormUrlencode, AllByteValuesInOneText) {
    std::string source;
    std::string expected;
    for (int byte = 255; byte >= 1; --byte) {
        source += static_cast<char>(byte);
        expected += reference_encoding(static_cast<unsigned char>(byte));
    }
    EXPECT_EQ(encode(source, 24576), expected);
    EXPECT_EQ(encode("a b&c~", 96), "a+b%26c~");
    EXPECT_EQ(encode("*+%", 96), "%2A%2B%25");
}

TEST(FormUrlencode, EmptySourceWritesOnlyTheTerminator) { EXPECT_EQ(encode("", 96), ""); }

TEST(FormUrlencode, StopsOnceTheOutputReachesCapacityMinusFour) {
    // A further character is taken only while the output is shorter than capacity - 4. With
    // capacity 10, "abcde" is 5 long, so the triplet still goes in and ends at 8; after "abcdef"
    // the length is 6 and nothing more is taken.
    const struct {
        std::string source;
        int capacity;
        std::string expected;
    } cases[] = {
        {"abc", 5, "a"},          {"&bc", 5, "%26"},       {"&", 5, "%26"},
        {"abcdefgh", 10, "abcdef"}, {"abcdef", 10, "abcdef"}, {"aa&&x", 10, "aa%26%26"},
        {"abcdef&", 10, "abcdef"}, {"abcde&x", 10, "abcde%26"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.source, c.capacity), c.expected)
            << '"' << c.source << "\" capacity " << c.capacity;
    }
}

TEST(FormUrlencode, AFullFieldIsNeverCutByItsThreefoldBuffer) {
    const std::string source(8191, '!');
    std::string expected;
    for (int i = 0; i < 8191; ++i) {
        expected += "%21";
    }
    // The last '!' starts at length 24570, below the stopping point of 24572, so all 24573
    // characters fit.
    EXPECT_EQ(encode(source, 24576), expected);
    EXPECT_EQ(encode(std::string(31, '\xFF'), 96).size(), 93u);
}

}  // namespace
