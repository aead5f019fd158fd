#include "foundation/json_registry.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/exception.hpp"
#include "support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

class JsonRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = tavro::test::make_temporary_folder("registry-test-");
        file = folder / "configuration.json";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static void write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    std::size_t files_in_folder() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }

    fs::path folder;
    fs::path file;
};

// Everything written to std::cout while `action` runs.
template <typename Action>
std::string capture_stdout(Action action) {
    std::ostringstream out;
    auto* previous = std::cout.rdbuf(out.rdbuf());
    action();
    std::cout.rdbuf(previous);
    return out.str();
}

TEST_F(JsonRegistryTest, IntegerReads) {
    write(file, R"({"port":8443,"float":8443.9,"negative":-2.7,"flag":true,"text":"42"})");
    const tavro::JsonRegistry registry(file, false);
    EXPECT_EQ(registry.get_integer("port"), 8443);
    EXPECT_EQ(registry.get_integer("float"), 8443);
    EXPECT_EQ(registry.get_integer("negative"), -2);
    EXPECT_EQ(registry.get_integer("flag"), 1);
    EXPECT_THROW(registry.get_integer("missing"), nlohmann::json::out_of_range);
    try {
        registry.get_integer("text");
        FAIL() << "no error";
    } catch (const nlohmann::json::type_error& e) {
        EXPECT_NE(std::string(e.what()).find("type must be number, but is "), std::string::npos);
    }
}

TEST_F(JsonRegistryTest, IntegerReadsRefuseNumbersOutsideTheIntegerRange) {
    write(file,
          R"({"dwell":1e300,"port":5000000000,"below":-2147483649,"low_fraction":-2147483649.0,)"
          R"("huge":18446744073709551615,"top":2147483647,"bottom":-2147483648,)"
          R"("top_fraction":2147483647.9,"bottom_fraction":-2147483648.9})");
    const tavro::JsonRegistry registry(file, false);
    struct Case {
        const char* key;
        const char* value;
    };
    const Case refused[] = {{"dwell", "1e+300"},
                            {"port", "5000000000"},
                            {"below", "-2147483649"},
                            {"low_fraction", "-2147483649.0"},
                            {"huge", "18446744073709551615"}};
    for (const auto& c : refused) {
        try {
            registry.get_integer(c.key);
            ADD_FAILURE() << c.key << ": read";
        } catch (const tavro::exception& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(std::string("\"") + c.key + "\""), std::string::npos) << text;
            EXPECT_NE(text.find(std::string(" ") + c.value + " "), std::string::npos) << text;
        }
    }
    EXPECT_EQ(registry.get_integer("top"), 2147483647);
    EXPECT_EQ(registry.get_integer("bottom"), -2147483648);
    EXPECT_EQ(registry.get_integer("top_fraction"), 2147483647);
    EXPECT_EQ(registry.get_integer("bottom_fraction"), -2147483648);
}

TEST_F(JsonRegistryTest, ATextThatIsNotUtf8IsRefusedAndChangesNothing) {
    write(file, R"({"ticker":"BTC-USDT"})");
    tavro::JsonRegistry registry(file, false);
    EXPECT_THROW(registry.set_string("ticker", "\xC3\x28"), tavro::exception);
    EXPECT_THROW(registry.set_string("channel", "books\xFF"), tavro::exception);
    EXPECT_EQ(registry.get_string("ticker", ""), "BTC-USDT");
    EXPECT_EQ(registry.get_string("channel", "none"), "none");
    EXPECT_EQ(read(file), R"({"ticker":"BTC-USDT"})");
    // Later saves still work.
    registry.set_string("ticker", "ETH-USDT");
    EXPECT_EQ(read(file), R"({"ticker":"ETH-USDT"})");
}

TEST_F(JsonRegistryTest, CanHoldOnlyWhatTheNextStartReadsBack) {
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(tavro::JsonRegistry::can_hold(0.25));
    EXPECT_TRUE(tavro::JsonRegistry::can_hold(1e308));
    EXPECT_TRUE(tavro::JsonRegistry::can_hold("Zürich"));
    EXPECT_TRUE(tavro::JsonRegistry::can_hold(true));
    EXPECT_FALSE(tavro::JsonRegistry::can_hold(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(tavro::JsonRegistry::can_hold(infinity));
    EXPECT_FALSE(tavro::JsonRegistry::can_hold(-infinity));
    EXPECT_FALSE(tavro::JsonRegistry::can_hold("\xC3\x28"));
    EXPECT_FALSE(tavro::JsonRegistry::can_hold(nlohmann::json::array({1, infinity})));
    EXPECT_FALSE(tavro::JsonRegistry::can_hold(nlohmann::json{{"\xFF", 1}}));
}

TEST_F(JsonRegistryTest, ReadsOfAnEmptyObjectAndOfAnArray) {
    write(file, "{}");
    const tavro::JsonRegistry empty(file, false);
    EXPECT_EQ(empty.get_string("api_key", "none"), "none");
    EXPECT_THROW(empty.get_integer("port"), nlohmann::json::out_of_range);

    write(file, R"(["ticker"])");
    tavro::JsonRegistry array(file, false);
    EXPECT_EQ(array.get_string("ticker", "BTC"), "BTC");
    EXPECT_THROW(array.get_integer("ticker"), nlohmann::json::type_error);
    EXPECT_THROW(array.set_string("ticker", "ETH"), nlohmann::json::type_error);
    EXPECT_EQ(read(file), R"(["ticker"])");
}

TEST_F(JsonRegistryTest, StringReads) {
    write(file, R"({"api_key":"k-1","empty":"","port":8443})");
    const tavro::JsonRegistry registry(file, false);
    EXPECT_EQ(registry.get_string("api_key", ""), "k-1");
    EXPECT_EQ(registry.get_string("empty", "default"), "");
    EXPECT_EQ(registry.get_string("missing", "default"), "default");
    EXPECT_THROW(registry.get_string("port", ""), nlohmann::json::type_error);
}

TEST_F(JsonRegistryTest, FilesThatCannotBeLoaded) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* message_part;
    };
    const std::string quoted_path = "\"" + file.string() + "\"";
    const Case cases[] = {
        {"missing file", nullptr, "Can't read file "},
        {"empty file", "", "parse error"},
        {"text after the object", "{} x", "parse error"},
        {"comment", "{} // port", "parse error"},
        {"number beyond the range of a double", R"({"port":4e444})", "number overflow"},
        {"bare number beyond the range of a double", "4e444", "4e444"},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        if (c.content != nullptr) write(file, c.content);
        try {
            tavro::JsonRegistry registry(file, false);
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.name << ": " << e.what();
            if (c.content == nullptr) {
                EXPECT_EQ(e.what(), "Can't read file " + quoted_path);
            }
        }
    }
    write(file, "{}\n\t ");
    EXPECT_NO_THROW(tavro::JsonRegistry(file, false));
}

TEST_F(JsonRegistryTest, CreateMakesFoldersAndAnEmptyObject) {
    const auto nested = folder / "a" / "b" / "configuration.json";
    const tavro::JsonRegistry registry(nested, true);
    EXPECT_EQ(read(nested), "{}");
    EXPECT_EQ(registry.get_string("ticker", "none"), "none");
    EXPECT_EQ(registry.path, nested);
}

TEST_F(JsonRegistryTest, SetStringSavesCompactSortedJsonWithoutLineEnd) {
    write(file, "{\n  \"port\": 8443,\n  \"api_key\": \"k\",\n  \"moving_enabled\": true\n}\n");
    tavro::JsonRegistry registry(file, false);
    registry.set_string("ticker", "ETH-USDT-SWAP");
    EXPECT_EQ(read(file),
              R"({"api_key":"k","moving_enabled":true,"port":8443,"ticker":"ETH-USDT-SWAP"})");
    registry.set_string("comment", "Zürich");
    EXPECT_EQ(read(file),
              "{\"api_key\":\"k\",\"comment\":\"Zürich\",\"moving_enabled\":true,\"port\":8443,"
              "\"ticker\":\"ETH-USDT-SWAP\"}");
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST_F(JsonRegistryTest, HoldersWriteOtherTypesThroughTheLockedDocument) {
    write(file, R"({"port":8443})");
    tavro::JsonRegistry registry(file, false);
    registry.with_data([&](nlohmann::json& data) {
        data["moving_enabled"] = true;
        data["moving_chase_dwell_time"] = 250;
        registry.save();
    });
    EXPECT_EQ(read(file), R"({"moving_chase_dwell_time":250,"moving_enabled":true,"port":8443})");
    const auto keys = registry.with_data([](const nlohmann::json& data) { return data.size(); });
    EXPECT_EQ(keys, 3u);
}

TEST_F(JsonRegistryTest, SaveKeepsTheFilePermissions) {
    write(file, R"({"api_secret":"s"})");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    tavro::JsonRegistry registry(file, false);
    registry.set_string("ticker", "BTC");
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(JsonRegistryTest, SaveThatCannotWriteEverythingKeepsTheOldFile) {
    const std::string original = R"({"api_key":"key","api_secret":"secret","port":8443})";
    write(file, original);
    tavro::JsonRegistry registry(file, false);

    // Files may not grow past the old file's size: the write of the larger document fails part
    // way, as on a full disk.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = original.size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto output =
        capture_stdout([&] { registry.set_string("ticker", "ETH-USDT-SWAP-LONG-NAME"); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_EQ(read(file), original);
    EXPECT_EQ(files_in_folder(), 1u) << "the partial file must be removed";
    EXPECT_NE(output.find("tavro::JsonRegistry::save()"), std::string::npos) << output;
    EXPECT_EQ(registry.get_string("ticker", ""), "ETH-USDT-SWAP-LONG-NAME");

    registry.save();
    EXPECT_EQ(
        read(file),
        R"({"api_key":"key","api_secret":"secret","port":8443,"ticker":"ETH-USDT-SWAP-LONG-NAME"})");
}

TEST_F(JsonRegistryTest, SaveIntoAVanishedFolderIsReportedNotThrown) {
    write(file, R"({"port":8443})");
    tavro::JsonRegistry registry(file, false);
    const auto moved = folder.string() + "-moved";
    fs::rename(folder, moved);
    // The registry's folder is now a regular file: nothing can be created inside it.
    write(folder, "not a folder");

    std::string output;
    EXPECT_NO_THROW(output = capture_stdout([&] { registry.set_string("ticker", "BTC"); }));
    EXPECT_NE(output.find("tavro::JsonRegistry::save()"), std::string::npos) << output;
    EXPECT_EQ(read(fs::path(moved) / "configuration.json"), R"({"port":8443})");

    fs::remove(folder);
    fs::rename(moved, folder);
}

// Runs `action` without the right to create files in a folder whose mode forbids it: directly for
// an ordinary user, in a child process turned into the user "nobody" for root, which may write
// anywhere. Returns the action's result.
template <typename Action>
bool run_unprivileged(Action action) {
    if (::geteuid() != 0) return action();
    const pid_t child = ::fork();
    if (child == 0) {
        // The child must end here whatever happens, never return into the test runner.
        bool done = false;
        try {
            done = ::setgid(65534) == 0 && ::setuid(65534) == 0 && action();
        } catch (...) {
        }
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(JsonRegistryTest, SaveRewritesTheFileInPlaceWhenItsFolderIsReadOnly) {
    write(file, R"({"port":8443})");
    fs::permissions(file, fs::perms::all);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);

    std::string output;
    const bool saved = run_unprivileged([&] {
        tavro::JsonRegistry registry(file, false);
        output = capture_stdout([&] { registry.set_string("ticker", "BTC"); });
        return output.empty();
    });
    fs::permissions(folder, fs::perms::owner_all);

    EXPECT_TRUE(saved) << output;
    EXPECT_EQ(read(file), R"({"port":8443,"ticker":"BTC"})");
    EXPECT_EQ(files_in_folder(), 1u);
}

}  // namespace
