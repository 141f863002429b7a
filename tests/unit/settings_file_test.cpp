#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "client.h"

namespace {

// The settings record as plain values, starting at the built-in defaults.
struct view {
    std::string host = "localhost";
    int port = 80;
    std::string lang = "en-GB";
    std::string login;
    std::string password;
    int translit = 0;
    bool operator==(const view&) const = default;
};

std::ostream& operator<<(std::ostream& out, const view& v) {
    return out << "{host \"" << v.host << "\", port " << v.port << ", lang \"" << v.lang
               << "\", login \"" << v.login << "\", password \"" << v.password
               << "\", translit " << v.translit << "}";
}

void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Each test runs in a folder of its own, removed afterwards.
class settings_file : public ::testing::Test {
protected:
    void SetUp() override {
        char folder_template[] = "/tmp/voq-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(folder_template), nullptr);
        folder_ = folder_template;
        previous_ = std::filesystem::current_path();
        ASSERT_EQ(::chdir(folder_.c_str()), 0);
    }

    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    // Empties the folder, so that each case of a table starts afresh.
    void clear_folder() {
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add);
            std::filesystem::remove_all(entry.path());
        }
    }

    // Runs the reader over a record holding the defaults.
    static view read_settings() {
        voq::settings_t record{};
        const view defaults;
        voq::bounded_copy(record.host, defaults.host.c_str(), voq::host_capacity);
        record.port = defaults.port;
        voq::bounded_copy(record.lang, defaults.lang.c_str(), voq::lang_capacity);
        record.translit = defaults.translit;
        voq::read_settings_file(record);
        return {record.host, record.port, record.lang, record.login, record.password,
                record.translit};
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

struct line_case {
    const char* what;
    std::string bytes;
    view expected;
};

std::string letters(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

std::string spaces(std::size_t count) { return std::string(count, ' '); }

TEST_F(settings_file, every_line_rule_holds_through_the_file_reader) {
    using namespace std::string_literals;
    const std::vector<line_case> cases = {
        {"white space around key and value", "host = x\n", {.host = "x"}},
        {"key in another case", "PORT=8080\n", {.port = 8080}},
        {"tabs trimmed too", "\tport\t=\t81\t\n", {.port = 81}},
        {"port without a number", "port=abc\n", {.port = 0}},
        {"port with nothing after the =", "port=\n", {}},
        {"junk after the number", "port=8080abc\n", {.port = 8080}},
        {"eleven nines", "port=99999999999\n", {.port = 2147483647}},
        {"just beyond the top", "port=2147483648\n", {.port = 2147483647}},
        {"eleven nines, negative", "port=-99999999999\n", {.port = -2147483648}},
        {"the bottom itself", "port=-2147483648\n", {.port = -2147483648}},
        {"plus sign", "port=+81\n", {.port = 81}},
        {"a sign alone", "port=-\n", {.port = 0}},
        {"translit -1", "translit=-1\n", {.translit = -1}},
        {"translit yes turns it off", "translit=1\ntranslit=yes\n", {.translit = 0}},
        {"comment", "; comment\n;host=x\n", {}},
        {"indented comment", "  ;host=x\n", {}},
        {"section head scopes nothing", "[section]\nhost=x\n", {.host = "x"}},
        {"hash comment", "#x\n#host=x\n", {}},
        {"further = in the value", "lang=en=GB\n", {.lang = "en=GB"}},
        {"no trailing comment", "host=x ; note\n", {.host = "x ; note"}},
        {"quotes stay", "login=\"a b\"\n", {.login = "\"a b\""}},
        {"key matched as a whole", "hostname=x\n", {}},
        {"white space inside the key", "ho st=x\n", {}},
        {"no key", "=x\n", {}},
        {"no =", "host\n", {}},
        {"no value", "host=\n", {}},
        {"white space after the = goes with the line's trim", "host=   \n", {}},
        {"63 characters before the =", "host" + spaces(59) + "=x\n", {.host = "x"}},
        {"64 characters before the =", "host" + spaces(60) + "=x\n", {}},
        {"text cut to its field", "host=" + letters(200) + "\n", {.host = letters(127)}},
        {"language cut to its field", "lang=" + letters(40) + "\n", {.lang = letters(31)}},
        {"login cut to its field", "login=" + letters(200) + "\n", {.login = letters(127)}},
        {"password cut to its field", "password=" + letters(200) + "\n",
         {.password = letters(127)}},
        {"255 characters read whole, its line feed an empty piece",
         "host=" + spaces(100) + letters(150) + "\nport=1\n",
         {.host = letters(91), .port = 1}},
        {"191 value characters all white space", "host=" + spaces(191) + "x\n", {.host = ""}},
        {"carriage return and line feed", "host=x\r\n", {.host = "x"}},
        {"lone carriage return vanishes", "ho\rst=x\n", {.host = "x"}},
        {"two carriage returns", "host=a\r\rb\n", {.host = "a"}},
        {"carriage return right after the =", "host=\r\rb\n", {}},
        {"261 characters read as two pieces", "login=" + letters(249) + "host=y\n",
         {.host = "y", .login = letters(127)}},
        {"last line wins", "host=a\nport=1\nhost=b\n", {.host = "b", .port = 1}},
        {"UTF-8 signature", "\xEF\xBB\xBFhost=x\n", {}},
        {"Ctrl-Z ends the file", "host=x\x1A\nport=1\n", {.host = "x"}},
        {"Ctrl-Z after a carriage return", "host=x\r\x1A\nport=1\n", {.host = "x"}},
        {"last line without a line feed", "port=1\nhost=x", {.host = "x", .port = 1}},
        {"zero byte ends the piece", "host=ab\0cd\n"s, {.host = "ab"}},
        {"zero byte first", "\0port=1\nlang=x\n"s, {.lang = "x"}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("VOQ.INI", c.bytes);
        EXPECT_EQ(read_settings(), c.expected);
    }
}

TEST_F(settings_file, a_whole_file_sets_every_key_and_sections_scope_nothing) {
    write_file("VOQ.INI",
               "; voq settings\r\n"
               "[server]\r\n"
               "HOST = first.example\r\n"
               "port=81\r\n"
               "  # the identity below\r\n"
               "\r\n"
               "[identity]\r\n"
               "Login=me\r\n"
               "PassWord = p=ss;#word\r\n"
               "login=\r\n"
               "unknown=1\r\n"
               "lAnG=de-DE\r\n"
               "TRANSLIT=2\r\n"
               "[server]\r\n"
               "host=second.example\r\n");
    EXPECT_EQ(read_settings(), (view{.host = "second.example",
                                     .port = 81,
                                     .lang = "de-DE",
                                     .login = "me",
                                     .password = "p=ss;#word",
                                     .translit = 2}));
}

enum class kind { file, directory, fifo };

struct entry {
    std::string name;
    kind what = kind::file;
};

struct lookup_case {
    const char* what;
    std::vector<entry> entries;
    view expected;
};

// Each file holds the line host=<its own name>, so the host tells which
// one was read.
void make_entries(const std::vector<entry>& entries) {
    for (const auto& e : entries) {
        switch (e.what) {
        case kind::file:
            write_file(e.name, "host=" + e.name + "\n");
            break;
        case kind::directory:
            std::filesystem::create_directory(e.name);
            break;
        case kind::fifo:
            ASSERT_EQ(::mkfifo(e.name.c_str(), 0600), 0);
            break;
        }
    }
}

TEST_F(settings_file, the_name_is_found_in_any_case_exact_first_then_in_byte_order) {
    const std::vector<lookup_case> cases = {
        {"no file leaves the defaults", {}, {}},
        {"names that only look alike", {{"VOQ.INI.bak"}, {"VOQ.IN"}, {"xVOQ.INI"}, {"VOQ"}}, {}},
        {"exact name", {{"VOQ.INI"}}, {.host = "VOQ.INI"}},
        {"exact name wins", {{"voq.ini"}, {"VOQ.INI"}, {"Voq.Ini"}}, {.host = "VOQ.INI"}},
        {"other case found", {{"voq.ini"}}, {.host = "voq.ini"}},
        {"first in byte order", {{"voq.ini"}, {"Voq.ini"}, {"VOQ.ini"}}, {.host = "VOQ.ini"}},
        {"a directory counts as missing", {{"VOQ.INI", kind::directory}}, {}},
        {"a FIFO counts as missing", {{"VOQ.INI", kind::fifo}}, {}},
        {"past an exact name that is a directory",
         {{"VOQ.INI", kind::directory}, {"voq.ini"}},
         {.host = "voq.ini"}},
        {"past a FIFO to the next in byte order",
         {{"VOQ.ini", kind::fifo}, {"Voq.ini", kind::directory}, {"voq.ini"}},
         {.host = "voq.ini"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_folder();
        make_entries(c.entries);
        EXPECT_EQ(read_settings(), c.expected);
    }
}

TEST_F(settings_file, an_unreadable_file_counts_as_missing) {
    // Read as an unprivileged user when the tests run as root, to whom
    // every file is readable; the host read comes back through a pipe.
    const auto read_unprivileged = []() -> view {
        if (::geteuid() != 0) {
            return read_settings();
        }
        int channel[2];
        if (::chmod(".", 0777) != 0 || ::pipe(channel) != 0) {
            return {.host = "(no pipe)"};
        }
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(channel[0]);
            ::close(channel[1]);
            return {.host = "(no child)"};
        }
        if (child == 0) {
            ::close(channel[0]);
            std::string host = "(still root)";
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
                host = read_settings().host;
            }
            const ssize_t wrote = ::write(channel[1], host.data(), host.size());
            ::_exit(wrote < 0 ? 1 : 0);
        }
        ::close(channel[1]);
        std::string host;
        char chunk[256];
        for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;) {
            host.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(channel[0]);
        ::waitpid(child, nullptr, 0);
        view seen;
        seen.host = host;
        return seen;
    };
    make_entries({{"VOQ.INI"}, {"voq.ini"}});
    ASSERT_EQ(::chmod("VOQ.INI", 0), 0);
    EXPECT_EQ(read_unprivileged().host, "voq.ini");
    ASSERT_EQ(::chmod("voq.ini", 0), 0);
    EXPECT_EQ(read_unprivileged().host, view{}.host);
}

}  // namespace
