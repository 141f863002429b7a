// The run's two records hold their start values before anything runs. No
// unit test runs voq::main or writes these two records (the steps are
// tested on records of their own), so they are still as the program starts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client.h"

#ifndef VOQ_DEFAULT_HOST
#error "VOQ_DEFAULT_HOST must name the host that the build chose"
#endif

namespace {

// The record's bytes, so that a difference anywhere shows, padding included.
template <typename Record>
std::string bytes_of(const Record& record) {
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

TEST(RunSequence, SettingsStartAtTheDefaultsWithEveryOtherByteZero) {
    voq::settings_t expected;
    std::memset(&expected, 0, sizeof expected);
    std::memcpy(expected.host, VOQ_DEFAULT_HOST, sizeof VOQ_DEFAULT_HOST);
    expected.port = 80;
    std::memcpy(expected.lang, "en-GB", sizeof "en-GB");
    EXPECT_EQ(bytes_of(voq::settings), bytes_of(expected));
    EXPECT_EQ(std::string(voq::settings.host), VOQ_DEFAULT_HOST);
    EXPECT_EQ(voq::settings.port, 80);
    EXPECT_EQ(std::string(voq::settings.lang), "en-GB");
}

TEST(RunSequence, RequestFieldsStartAllZero) {
    EXPECT_EQ(bytes_of(voq::request_fields), std::string(sizeof voq::request_fields, '\0'));
}

}  // namespace
