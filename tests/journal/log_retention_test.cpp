/*
 * Checks which files a log retention pass deletes from a folder, going by their names and not by
 * their file times. Each test fills a temporary folder, runs one or more passes with a fixed
 * "today", and compares the names that are left. A file goes when its leading date lies before
 * today minus the keep period and the tag and name after the date match those asked for. Other
 * tests cover entries that cannot be read or deleted, a missing folder, and the tag for each
 * program kind.
 */
#include "journal/log_retention.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;
using tavro::JournalTime;

// Noon of a local calendar day.
JournalTime local_noon(int year, int month, int day) {
    // The tm structure counts years from 1900 and months from 0, so 15 March 2024 is entered as
    // 124, 2 and 15. A negative tm_isdst lets mktime work out whether summer time applies, and
    // noon leaves hours to spare on both sides of the day.
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = 12;
    date.tm_isdst = -1;
    return JournalTime(std::chrono::seconds(std::mktime(&date)));
}

class LogRetentionTest : public ::testing::Test {
protected:
    void SetUp() override { folder = tavro::test::make_temporary_folder("tavro-retention-"); }
    void TearDown() override { fs::remove_all(folder); }

    // The names alone decide the outcome; the content is a filler.
    void create(const std::vector<std::string>& names) const {
        for (const std::string& name : names) std::ofstream(folder / name) << "log";
    }

    // Lists the top level only, so a directory counts as one name and what it contains does not
    // appear.
    std::set<std::string> remaining() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path folder;
    // "Today" for every pass of these tests.
    const JournalTime now = local_noon(2024, 3, 15);
};

// One kept day before 15 March puts the cutoff at 14 March, and that day itself stays. After the
// matching tag and name the ending may be ".log", ".log.1" or nothing. Another tag or name, a
// hyphen in place of the first underscore, or a character before the date each keep a file.
TEST_F(LogRetentionTest, DeletesOnlyTheInstancesFilesDatedBeforeYesterday) {
    create({"2024-03-13_tr-ada_alpha.log", "2001-01-01_tr-ada_alpha.log", "2001-01-01_tr-ada_alpha",
            "2001-01-01_tr-ada_alpha.log.1", "2024-03-14_tr-ada_alpha.log",
            "2024-03-15_tr-ada_alpha.log", "2024-03-16_tr-ada_alpha.log",
            "2001-01-01_tr-ada_beta.log", "2001-01-01_tr-cor_alpha.log", "2001-01-01__alpha.log",
            "2001-01-01-tr-ada_alpha.log", "x2001-01-01_tr-ada_alpha.log"});

    tavro::log_retention::run_pass(folder, now, std::chrono::days(1), "tr-ada", "alpha");

    EXPECT_EQ(remaining(), (std::set<std::string>{
                               "2024-03-14_tr-ada_alpha.log", "2024-03-15_tr-ada_alpha.log",
                               "2024-03-16_tr-ada_alpha.log", "2001-01-01_tr-ada_beta.log",
                               "2001-01-01_tr-cor_alpha.log", "2001-01-01__alpha.log",
                               "2001-01-01-tr-ada_alpha.log", "x2001-01-01_tr-ada_alpha.log"}));
}

// The cutoff is today minus the keep days, and the cutoff day is kept: 0 days leaves just 15
// March, and 3 days leaves 12 to 15 March.
TEST_F(LogRetentionTest, KeepPeriodMovesTheCutoff) {
    struct Case {
        int keep_days;
        std::set<std::string> kept;
    };
    const std::vector<std::string> files = {"2024-03-10__.log", "2024-03-11__.log",
                                            "2024-03-12__.log", "2024-03-13__.log",
                                            "2024-03-14__.log", "2024-03-15__.log"};
    const std::vector<Case> cases = {
        {0, {"2024-03-15__.log"}},
        {1, {"2024-03-14__.log", "2024-03-15__.log"}},
        {3, {"2024-03-12__.log", "2024-03-13__.log", "2024-03-14__.log", "2024-03-15__.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("keep days " + std::to_string(c.keep_days));
        create(files);
        tavro::log_retention::run_pass(folder, now, std::chrono::days(c.keep_days), "", "");
        EXPECT_EQ(remaining(), c.kept);
        // Clears the survivors, so that the next case starts from its own files.
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    }
}

// With tag and name both empty, what must follow the date is two underscores in a row. That covers
// "__1.log" as well as "__.log", but not a name with text between its underscores.
TEST_F(LogRetentionTest, AdapterDefaultsDeleteOnlyOldFilesWithTwoUnderscoresAfterTheDate) {
    create({"2001-01-01__.log", "2001-01-01__1.log", "2001-01-01_tr-ada_.log", "2001-01-01_x_.log",
            "2024-03-14__.log"});

    tavro::log_retention::run_pass(folder, now, std::chrono::days(1),
                                   tavro::log_retention::tag_of(0), "");

    EXPECT_EQ(remaining(), (std::set<std::string>{"2001-01-01_tr-ada_.log", "2001-01-01_x_.log",
                                                  "2024-03-14__.log"}));
}

// Many of each, so that whatever order the directory lists them in, expired files come after
// names that cannot be read and after an entry that cannot be deleted.
TEST_F(LogRetentionTest, UnreadableNamesAndUndeletableEntriesDoNotEndThePass) {
    const std::vector<std::string> unreadable = {"notes.txt",
                                                 "a",
                                                 "README",
                                                 "x.log",
                                                 ".hidden",
                                                 "2001",
                                                 "abcd-ef-gh_tr-ada_alpha.log",
                                                 "2001-01-",
                                                 "2001-01-0"};
    create(unreadable);
    // The name matches and is old enough to expire, but a directory that is not empty cannot be
    // removed by a plain delete, so this entry makes a deletion fail.
    fs::create_directories(folder / "2001-01-01_tr-ada_alpha.d" / "inside");
    std::vector<std::string> expired;
    for (int day = 1; day <= 20; ++day) {
        // Days below 10 need the leading zero to keep the date ten characters long, as in
        // 2001-02-07.
        expired.push_back("2001-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) +
                          "_tr-ada_alpha.log");
    }
    create(expired);

    tavro::log_retention::run_pass(folder, now, std::chrono::days(1), "tr-ada", "alpha");

    // None of the twenty expired files may remain, which shows that the pass went on after each
    // entry it could not handle.
    std::set<std::string> expected(unreadable.begin(), unreadable.end());
    expected.insert("2001-01-01_tr-ada_alpha.d");
    EXPECT_EQ(remaining(), expected);
}

TEST_F(LogRetentionTest, MissingFolderIsNoError) {
    EXPECT_NO_THROW(tavro::log_retention::run_pass(folder / "missing", now, std::chrono::days(1),
                                                   "tr-ada", "alpha"));
}

// Kinds 1 to 6 have a tag. Kind 0 and the values tried outside that range, 7 and -1, give an empty
// tag and no error.
TEST(LogFileTag, FollowsTheProgramKind) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, ""},      {1, "tr-cfr"},   {2, "tr-cor"}, {3, "tr-ada"}, {4, "tr-dbd"},
        {5, "tr-ui"}, {6, "vo-zored"}, {7, ""},       {-1, ""}};
    for (const auto& [kind, tag] : cases) {
        EXPECT_EQ(tavro::log_retention::tag_of(kind), tag) << "kind " << kind;
    }
}

}  // namespace
