#include "app/console.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "app/console_writer.hpp"
#include "support/temporary_folder.hpp"

namespace {

using namespace std::chrono;

const std::string R = "\x1b[0m";
const std::string S97 = "\x1b[97m";
const std::string S_RED = "\x1b[41;97m";
const std::string S_YELLOW = "\x1b[43;97m";

// Everything written to std::cout while `action` runs.
std::string capture(const std::function<void()>& action) {
    std::ostringstream out;
    struct Restore {
        std::streambuf* previous;
        ~Restore() { std::cout.rdbuf(previous); }
    } restore{std::cout.rdbuf(out.rdbuf())};
    action();
    return out.str();
}

// Whether `text` at `position` has the shape of `pattern`, where "d" stands for any digit.
bool has_shape(const std::string& text, std::size_t position, const std::string& pattern) {
    if (position + pattern.size() > text.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = text[position + i];
        if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    return true;
}

// The time stamp is the one part of a block that changes from run to run.
std::string mask_timestamps(const std::string& text) {
    const std::string stamp = "dd.dd.dd dd:dd:dd.ddd";
    std::string masked;
    for (std::size_t i = 0; i < text.size();) {
        if (has_shape(text, i, stamp)) {
            masked += "TS";
            i += stamp.size();
        } else {
            masked += text[i++];
        }
    }
    return masked;
}

std::string captured_block(const std::function<void()>& action) {
    return mask_timestamps(capture(action));
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        had_zone = zone != nullptr;
        if (had_zone) previous_zone = zone;
        set_zone("UTC");
    }
    void TearDown() override {
        if (had_zone) {
            set_zone(previous_zone.c_str());
        } else {
            ::unsetenv("TZ");
            ::tzset();
        }
    }
    static void set_zone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    bool had_zone = false;
    std::string previous_zone;
};

system_clock::time_point at(std::int64_t seconds, std::int64_t nanoseconds) {
    return system_clock::time_point(
        duration_cast<system_clock::duration>(std::chrono::seconds(seconds) + nanoseconds * 1ns));
}

TEST_F(ConsoleTest, TimestampFormatsLocalTimeWithTruncatedMilliseconds) {
    struct Case {
        std::int64_t seconds;
        std::int64_t nanoseconds;
        const char* zone;
        const char* expected;
    };
    const Case cases[] = {
        {1796828774, 5'000'000, "UTC", "09.12.26 15:06:14.005"},
        {1796828774, 999'999'999, "UTC", "09.12.26 15:06:14.999"},
        {981173106, 0, "UTC", "03.02.01 04:05:06.000"},
        {981173106, 1'999'999, "UTC", "03.02.01 04:05:06.001"},
        // POSIX zone three hours east of UTC: the wall clock is read in the local zone.
        {1796828774, 5'000'000, "UTC-3", "09.12.26 18:06:14.005"},
    };
    for (const auto& c : cases) {
        set_zone(c.zone);
        EXPECT_EQ(tavro::console::timestamp(at(c.seconds, c.nanoseconds)), c.expected)
            << c.seconds << " + " << c.nanoseconds << " ns in " << c.zone;
    }
}

TEST_F(ConsoleTest, StyleWritesSelectGraphicRenditionOrResetForEmptyList) {
    EXPECT_EQ(capture([] { tavro::console::style({}); }), "\x1b[0m");
    EXPECT_EQ(capture([] {
                  tavro::console::style({tavro::console::BG_RED, tavro::console::FG_BRIGHT_WHITE});
              }),
              "\x1b[41;97m");
    EXPECT_EQ(capture([] { tavro::console::style({tavro::console::BG_BRIGHT_BLACK}); }),
              "\x1b[100m");
}

TEST_F(ConsoleTest, BoundedPrintWrapsByVisibleWordLength) {
    struct Case {
        const char* name;
        std::string text;
        bool no_first_indent;
        bool whole_text;
        std::string expected;
    };
    // Indent 2, width 10, style "97".
    const std::string I = "  ";
    const Case cases[] = {
        {"short text", "abc def", false, true, I + S97 + "abc def" + R},
        {"exactly the width fits", "abcd efghi", false, true, I + S97 + "abcd efghi" + R},
        {"one more byte wraps the last word, trailing blank kept", "abcd efghij", false, true,
         I + S97 + "abcd \n" + I + "efghij" + R},
        {"first word longer than the width starts on a new line", "abcdefghijkl", false, true,
         I + S97 + "\n" + I + "abcdefghijkl" + R},
        {"line feed is written and does not reset the column", "abcde\nfghi jk", false, true,
         I + S97 + "abcde\nfghi \n" + I + "jk" + R},
        {"a lone blank past the width wraps", "abcdefghij  k", false, true,
         I + S97 + "abcdefghij \n" + I + " k" + R},
        {"without whole text only the first width bytes", "abcdefghijkl", false, false,
         I + S97 + "abcdefghij" + R},
        {"no first indent", "ab", true, true, S97 + "ab" + R},
        {"empty text", "", false, true, I + S97 + R},
        {"carriage return starts a new styled line", "a\rb", false, true,
         I + S97 + "a" + R + "\n" + I + S97 + "b" + R},
        {"carriage return at the end produces nothing", "a\r", false, true, I + S97 + "a" + R},
        {"empty line between two carriage returns", "a\r\rb", false, true,
         I + S97 + "a" + R + "\n" + I + S97 + R + "\n" + I + S97 + "b" + R},
        {"column restarts after a carriage return", "abcdefghij\rabcdefghij", false, true,
         I + S97 + "abcdefghij" + R + "\n" + I + S97 + "abcdefghij" + R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capture([&] {
                      tavro::console::bounded_print(c.text, 2, 10, {"97"}, c.no_first_indent,
                                                    c.whole_text);
                  }),
                  c.expected)
            << c.name;
    }
}

TEST_F(ConsoleTest, PrintlnUsesReportWidthAndEndsTheLine) {
    EXPECT_EQ(capture([] { tavro::console::println("ORIGINAL MESSAGE:", 1); }),
              " " + R + "ORIGINAL MESSAGE:" + R + "\n");
}

TEST_F(ConsoleTest, LogLineLayouts) {
    const std::string seven_words = [] {
        std::string text;
        for (int i = 0; i < 7; ++i) text += std::string(11, 'x') + " ";
        return text;
    }();
    struct Case {
        const char* name;
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"empty message", "", R + "TS" + R + " " + S97 + R + "\n"},
        {"plain message", "Adapter started",
         R + "TS" + R + " " + S97 + "Adapter started" + R + "\n"},
        {"200 bytes without blanks start on the second line", std::string(200, 'q'),
         R + "TS" + R + " " + S97 + "\n " + std::string(200, 'q') + R + "\n"},
        {"96 visible columns stay on one line", seven_words + std::string(12, 'y'),
         R + "TS" + R + " " + S97 + seven_words + std::string(12, 'y') + R + "\n"},
        {"97 visible columns move the last word", seven_words + std::string(13, 'y'),
         R + "TS" + R + " " + S97 + seven_words + "\n " + std::string(13, 'y') + R + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(captured_block([&] { tavro::console::log(c.message); }), c.expected) << c.name;
    }
}

TEST_F(ConsoleTest, ErrorAndWarningBoxes) {
    const std::string red_title = "\n " + S_RED + " ERROR " + R + " TS:\n";
    const std::string yellow_title = "\n " + S_YELLOW + " WARNING " + R + " TS:\n";
    EXPECT_EQ(captured_block([] { tavro::console::error("Port is busy", "ERROR"); }),
              red_title + "  " + R + "Port is busy" + R + "\n\n");
    EXPECT_EQ(captured_block([] { tavro::console::warning("Slow venue", "WARNING"); }),
              yellow_title + "  " + R + "Slow venue" + R + "\n\n");
    EXPECT_EQ(captured_block([] { tavro::console::error("a\rb", "ERROR"); }),
              red_title + "  " + R + "a" + R + "\n  " + R + "b" + R + "\n\n");
    EXPECT_EQ(captured_block([] { tavro::console::error("a\r", "ERROR"); }),
              red_title + "  " + R + "a" + R + "\n\n");
    EXPECT_EQ(captured_block([] { tavro::console::error("a\r\rb", "ERROR"); }),
              red_title + "  " + R + "a" + R + "\n  " + R + R + "\n  " + R + "b" + R + "\n\n");
}

TEST_F(ConsoleTest, ErrorObjectBoxListsItsContexts) {
    const std::string head =
        "\n " + S_RED + " ERROR " + R + " TS:\n  " + S97 + "Bad option" + R + "\n\n";
    tavro::error with_contexts("Bad option", "tavro::http::post_json()");
    with_contexts.stacktrace.push_back("tavro::adapters::Server::run()");
    EXPECT_EQ(captured_block([&] { tavro::console::error(with_contexts, "ERROR"); }),
              head + " " + R + "STACKTRACE:" + R + "\n  " + R + "tavro::http::post_json()" + R +
                  "\n  " + R + "tavro::adapters::Server::run()" + R + "\n\n");

    const tavro::error empty_context("Bad option", "");
    EXPECT_EQ(captured_block([&] { tavro::console::error(empty_context, "ERROR"); }),
              head + " " + R + "STACKTRACE:" + R + "\n  " + R + R + "\n\n");

    tavro::error no_contexts("Bad option", "x()");
    no_contexts.stacktrace.clear();
    EXPECT_EQ(captured_block([&] { tavro::console::error(no_contexts, "ERROR"); }), head);
}

TEST_F(ConsoleTest, ExceptionReportLayouts) {
    const std::string place = "tavro::adapters::Server::push_order()";
    const std::string title_in =
        "\n " + S_RED + " UNHANDLED EXCEPTION " + R + " in " + place + " on TS:\n";

    const tavro::exception plain("Order not found", "tavro::adapters::Server::find_order()");
    EXPECT_EQ(captured_block([&] { tavro::console::exception(plain, place); }),
              title_in + "  " + S97 + "Order not found" + R + "\n\n " + R + "STACKTRACE:" + R +
                  "\n  " + R + "tavro::adapters::Server::find_order()" + R + "\n\n");

    const tavro::exception with_original("Order rejected", "Insufficient margin", "");
    EXPECT_EQ(captured_block([&] { tavro::console::exception(with_original, place); }),
              title_in + "  " + S97 + "Order rejected" + R + "\n\n " + R + "ORIGINAL MESSAGE:" + R +
                  "\n  " + R + "Insufficient margin" + R + "\n\n " + R + "STACKTRACE:" + R +
                  "\n\n");

    EXPECT_EQ(captured_block([&] { tavro::console::exception(plain, ""); }),
              "\n " + S_RED + " UNHANDLED EXCEPTION " + R + " on TS:\n  " + S97 +
                  "Order not found" + R + "\n\n " + R + "STACKTRACE:" + R + "\n  " + R +
                  "tavro::adapters::Server::find_order()" + R + "\n\n");

    const std::runtime_error standard("stoi");
    EXPECT_EQ(captured_block([&] { tavro::console::exception(standard, place); }),
              title_in + "  " + S97 + "stoi" + R + "\n\n");
}

TEST_F(ConsoleTest, ExceptionReportListsThrowerBeforeCatcher) {
    const auto thrower = [] { throw tavro::exception("Malformed frame", "a()"); };
    try {
        try {
            thrower();
        } catch (tavro::exception& e) {
            e.stacktrace.push_back("b()");
            throw;
        }
    } catch (const tavro::exception& e) {
        const auto report = captured_block([&] { tavro::console::exception(e, ""); });
        EXPECT_NE(report.find("STACKTRACE:" + R + "\n  " + R + "a()" + R + "\n  " + R + "b()" + R +
                              "\n\n"),
                  std::string::npos)
            << report;
    }
}

TEST_F(ConsoleTest, BlocksFromManyThreadsNeverInterleave) {
    constexpr int threads = 4;
    constexpr int lines_per_thread = 200;
    const auto output = captured_block([] {
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < lines_per_thread; ++i) {
                    tavro::console::log("thread " + std::to_string(t) + " line " +
                                        std::to_string(i));
                }
            });
        }
        for (auto& writer : writers) writer.join();
    });

    const std::string prefix = R + "TS" + R + " " + S97;
    std::set<std::string> messages;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_GT(line.size(), prefix.size() + R.size()) << line;
        ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
        ASSERT_EQ(line.substr(line.size() - R.size()), R) << line;
        messages.insert(line.substr(prefix.size(), line.size() - prefix.size() - R.size()));
    }
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(threads * lines_per_thread));
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < lines_per_thread; ++i) {
            EXPECT_EQ(messages.count("thread " + std::to_string(t) + " line " + std::to_string(i)),
                      1u);
        }
    }
}

// Replaces std::cout's buffer while it lives, as a test that reads the console does.
class RedirectedOutput {
public:
    explicit RedirectedOutput(std::streambuf* buffer) {
        std::lock_guard lock(tavro::console::stdout_mtx);
        previous = std::cout.rdbuf(buffer);
    }
    ~RedirectedOutput() {
        std::lock_guard lock(tavro::console::stdout_mtx);
        std::cout.rdbuf(previous);
    }

private:
    std::streambuf* previous;
};

// The messages of the log lines in `output`, in order; false when a line is not a whole log line.
bool log_messages(const std::string& output, std::vector<std::string>& messages) {
    const std::string prefix = R + "TS" + R + " " + S97;
    std::istringstream lines(mask_timestamps(output));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < prefix.size() + R.size() || line.rfind(prefix, 0) != 0 ||
            line.substr(line.size() - R.size()) != R) {
            ADD_FAILURE() << "not a whole log line: " << line;
            return false;
        }
        messages.push_back(line.substr(prefix.size(), line.size() - prefix.size() - R.size()));
    }
    return true;
}

TEST_F(ConsoleTest, TheWriterThreadKeepsEachThreadsOrderAndWritesBlocksWhole) {
    constexpr int threads = 4;
    constexpr int lines_per_thread = 500;
    std::ostringstream output;
    {
        RedirectedOutput redirected(output.rdbuf());
        tavro::console::WriterThread writer;
        std::vector<std::thread> callers;
        for (int t = 0; t < threads; ++t) {
            callers.emplace_back([t] {
                for (int i = 0; i < lines_per_thread; ++i) {
                    tavro::console::log(std::to_string(t) + " " + std::to_string(i));
                }
            });
        }
        for (auto& caller : callers) caller.join();
    }

    std::vector<std::string> messages;
    ASSERT_TRUE(log_messages(output.str(), messages));
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(threads * lines_per_thread));
    std::map<int, int> next_line;
    for (const auto& message : messages) {
        std::istringstream fields(message);
        int thread = -1;
        int line = -1;
        fields >> thread >> line;
        EXPECT_EQ(line, next_line[thread]) << "thread " << thread;
        next_line[thread] = line + 1;
    }
}

TEST_F(ConsoleTest, WithoutAWriterThreadTheCallerWritesTheSameBytes) {
    const tavro::exception report("Order not found", "tavro::adapters::Server::find_order()");
    const auto direct = captured_block([&] {
        tavro::console::log("Adapter started");
        tavro::console::error("Port is busy", "ERROR");
        tavro::console::exception(report, "");
    });
    std::ostringstream output;
    {
        RedirectedOutput redirected(output.rdbuf());
        tavro::console::WriterThread writer;
        tavro::console::log("Adapter started");
        tavro::console::error("Port is busy", "ERROR");
        tavro::console::exception(report, "");
    }
    EXPECT_EQ(mask_timestamps(output.str()), direct);
}

// A standard output that takes nothing until it is opened, like a pipe that nobody reads.
class StalledOutput : public std::streambuf {
public:
    void open() {
        std::lock_guard lock(mutex);
        is_open = true;
        changed.notify_all();
    }
    // True once a write waits for the output to open.
    bool wait_until_blocked() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(15), [this] { return waiting > 0; });
    }
    std::string text() const {
        std::lock_guard lock(mutex);
        return written;
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return is_open; });
        --waiting;
        written.append(data, static_cast<std::size_t>(count));
        return count;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char character = traits_type::to_char_type(c);
        xsputn(&character, 1);
        return c;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool is_open = false;
    int waiting = 0;
    std::string written;
};

TEST_F(ConsoleTest, StalledOutputDropsLinesBeyondTheBoundAndCountsThemWhenItMovesAgain) {
    // Twice the lines that the bound holds.
    const std::string filler(80, 'f');
    const int lines = static_cast<int>(2 * tavro::console::WRITER_QUEUE_BYTES / filler.size());
    StalledOutput stalled;
    {
        RedirectedOutput redirected(&stalled);
        tavro::console::WriterThread writer;
        tavro::console::log("first");
        ASSERT_TRUE(stalled.wait_until_blocked());
        // None of these calls waits for the stalled output.
        for (int i = 0; i < lines; ++i) tavro::console::log(std::to_string(i) + " " + filler);
        stalled.open();
        tavro::console::drain();
        tavro::console::log("after");
    }

    std::vector<std::string> messages;
    ASSERT_TRUE(log_messages(stalled.text(), messages));
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), "first");
    EXPECT_EQ(messages.back(), "after");
    // The lines that fitted come out in order, then the count of the ones dropped after them.
    const std::size_t kept = messages.size() - 3;
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, static_cast<std::size_t>(lines));
    for (std::size_t i = 0; i < kept; ++i) {
        EXPECT_EQ(messages[i + 1], std::to_string(i) + " " + filler);
    }
    EXPECT_EQ(messages[messages.size() - 2],
              std::to_string(lines - static_cast<int>(kept)) +
                  " console messages were dropped while standard output was blocked");
}

TEST(ConsoleDeathTest, AnUncaughtExceptionStillWritesWhatWasHandedOver) {
    const auto folder = tavro::test::make_temporary_folder("console-test-");
    const auto file = folder / "output";
    EXPECT_DEATH(
        {
            std::ofstream output(file, std::ios::binary);
            std::cout.rdbuf(output.rdbuf());
            tavro::console::WriterThread writer;
            for (int i = 0; i < 1000; ++i) tavro::console::log("last words " + std::to_string(i));
            std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
        },
        "nobody catches this");
    std::ifstream written(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(written)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("last words 999" + R + "\n"), std::string::npos) << text.size();
    std::filesystem::remove_all(folder);
}

}  // namespace
