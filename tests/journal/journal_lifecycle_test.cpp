#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/paths.hpp"
#include "journal/journal.hpp"

// The adapter's use of the journal: it never enables it, so the journal exists only because an
// order could not be read, and its one visible effect is a retention pass at normal exit. Each
// test runs in a child process of its own, where the journal is new and its exit is observable.
namespace {

namespace fs = std::filesystem;

// The parent's folder, handed to the child process through the environment.
std::string shared_root(const char* variable) {
    if (const char* inherited = std::getenv(variable)) return inherited;
    std::string pattern = (fs::temp_directory_path() / "tavro-lifecycle-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv(variable, pattern.c_str(), 1);
    return pattern;
}

std::string local_date(std::time_t time) {
    std::tm date{};
    localtime_r(&time, &date);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &date);
    return text;
}

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

[[noreturn]] void fail_child(const char* reason) {
    std::fprintf(stderr, "%s\n", reason);
    std::_Exit(1);
}

void touch(const fs::path& path) { std::ofstream(path) << "log"; }

// Runs in the child: the adapter's error path, then a normal exit.
void place_order_error_then_exit(const std::string& root, const std::string& today) {
    setenv("TAVRO_ROOT", root.c_str(), 1);
    const fs::path folder = tavro::paths::log_folder();
    if (fs::exists(folder)) fail_child("the log folder existed before the journal");

    if (tavro::journal::decorate_entity("Int.ID", "42") != "[=Int.ID|42=]") {
        fail_child("decorate_entity gave another text");
    }
    if (fs::exists(folder)) fail_child("decorate_entity constructed the journal");

    // Whatever the journal writes to the console lands in this file.
    const int output = open((root + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output < 0 || dup2(output, STDOUT_FILENO) < 0) fail_child("cannot redirect stdout");

    const std::size_t threads_before = thread_count();
    tavro::journal::error("Order cannot be read in tavro::adapters::Server::Server()::PlaceOrder",
                          tavro::JournalRecordTopic{0}, tavro::uid(), "");
    if (!fs::is_directory(folder)) fail_child("the first error did not create the log folder");
    if (thread_count() <= threads_before) fail_child("the writer thread was not started");

    touch(folder / "2001-01-01__.log");
    touch(folder / (today + "__.log"));
    touch(folder / "2001-01-01_tr-ada_alpha.log");
    touch(folder / "notes.txt");
    std::exit(0);
}

TEST(DisabledJournalDeathTest, FirstErrorStartsTheJournalAndExitRunsOneRetentionPass) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string root = shared_root("TAVRO_TEST_LIFECYCLE_ROOT");
    const std::string today = local_date(std::time(nullptr));

    // The child is this program started again: the root must be in its environment from the
    // start, since the paths are read once, by whichever unit of the program asks first.
    setenv("TAVRO_ROOT", root.c_str(), 1);
    EXPECT_EXIT(place_order_error_then_exit(root, today), ::testing::ExitedWithCode(0), "");
    unsetenv("TAVRO_ROOT");

    const fs::path folder = root + "/var/log/tavro";
    EXPECT_FALSE(fs::exists(folder / "2001-01-01__.log"));
    EXPECT_TRUE(fs::exists(folder / (today + "__.log")));
    EXPECT_TRUE(fs::exists(folder / "2001-01-01_tr-ada_alpha.log"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    std::ifstream output(root + "/stdout.txt");
    const std::string printed((std::istreambuf_iterator<char>(output)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(printed.find("Order cannot be read"), std::string::npos) << printed;
    fs::remove_all(root);
    unsetenv("TAVRO_TEST_LIFECYCLE_ROOT");
}

// Runs in the child: the log folder's parent is a regular file at first, then is removed.
void error_with_an_uncreatable_folder_then_retry(const std::string& root) {
    setenv("TAVRO_ROOT", root.c_str(), 1);
    touch(root + "/var");
    try {
        tavro::journal::error("first", tavro::JournalRecordTopic{0}, tavro::uid(), "");
        fail_child("an uncreatable log folder was not reported");
    } catch (const fs::filesystem_error&) {
    }
    fs::remove(root + "/var");
    tavro::journal::error("second", tavro::JournalRecordTopic{0}, tavro::uid(), "");
    if (!fs::is_directory(tavro::paths::log_folder())) fail_child("the retry made no log folder");
    std::exit(0);
}

TEST(DisabledJournalDeathTest, UncreatableLogFolderFailsTheCallAndTheNextCallRetries) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string root = shared_root("TAVRO_TEST_UNCREATABLE_ROOT");

    setenv("TAVRO_ROOT", root.c_str(), 1);
    EXPECT_EXIT(error_with_an_uncreatable_folder_then_retry(root), ::testing::ExitedWithCode(0),
                "");
    unsetenv("TAVRO_ROOT");

    fs::remove_all(root);
    unsetenv("TAVRO_TEST_UNCREATABLE_ROOT");
}

}  // namespace
