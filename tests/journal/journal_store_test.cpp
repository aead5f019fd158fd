/*
 * Follows journal records from the call, through the queue and the writer thread, into an SQLite
 * table, and checks how they are counted, paged, searched, retagged and removed. The fixture lends
 * one in-memory connection to the process-wide database object and initialises the journal on it,
 * so its tests share journal and connection but start with a new table. Storing happens on another
 * thread, so a test writes, polls until the expected number of rows exists, and then compares
 * contents. Tear-down has to return std::cout's own buffer before the fixture and its capture
 * buffer are destroyed. Statement texts and filter conditions are checked as plain strings,
 * without a table.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "journal/database.hpp"
#include "journal/journal.hpp"
#include "journal/journal_statements.hpp"

namespace {

using tavro::journal;
using tavro::JournalRecord;
using tavro::JournalRecordTopic;
using tavro::JournalRecordType;
using tavro::JournalTime;
using namespace std::chrono_literals;

// Passing this set switches type filtering off in effect. An empty set would not do that: it
// selects no record at all.
const std::set<JournalRecordType> all_types = {JournalRecordType::message,
                                               JournalRecordType::warning, JournalRecordType::error,
                                               JournalRecordType::verbose};

// JournalTime is finer than a millisecond, while the table stores whole milliseconds, so times
// made here survive storage unchanged.
JournalTime at_ms(std::int64_t milliseconds) {
    return JournalTime(std::chrono::milliseconds(milliseconds));
}

// The set sorts its values and drops duplicates, so 9, 0, 3 reaches the query as 0,3,9.
std::set<JournalRecordTopic> topics(std::initializer_list<int> values) {
    std::set<JournalRecordTopic> result;
    for (int value : values) result.insert(JournalRecordTopic{value});
    return result;
}

// Leaves routine, instance, context and alarm at their defaults; a test that needs one of them
// sets it on the returned record before writing it.
JournalRecord record_at(std::int64_t milliseconds, const std::string& message,
                        JournalRecordType type = JournalRecordType::message, int topic = 0) {
    JournalRecord record;
    record.timestamp = at_ms(milliseconds);
    record.message = message;
    record.type = type;
    record.topic = JournalRecordTopic{topic};
    return record;
}

std::vector<std::string> messages_of(const std::vector<JournalRecord>& records) {
    std::vector<std::string> messages;
    for (const JournalRecord& record : records) messages.push_back(record.message);
    return messages;
}

// One in-memory database in serialized mode for the whole test program, given to the journal store
// with a new table for each test, and the journal enabled for the test's duration. The console,
// where the writer echoes each record, is captured.
class JournalStoreTest : public ::testing::Test {
protected:
    // The lambda runs once, at the first call, and later calls return the same handle. An
    // in-memory database lives only as long as its connection, so the handle stays open across
    // tests. The full mutex lets the test thread and the writer thread use it at the same time.
    static sqlite3* shared_connection() {
        static sqlite3* const opened = [] {
            sqlite3* connection = nullptr;
            sqlite3_open_v2(":memory:", &connection,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr);
            return connection;
        }();
        return opened;
    }

    // The order matters: the old table goes before the journal initialises, so that initialisation
    // creates a new one, and the journal is enabled last, once its store is ready. A failed
    // assertion here skips the test body, but TearDown still runs.
    void SetUp() override {
        {
            // Code that prints under this mutex cannot be halfway through a write while the
            // stream's buffer is exchanged.
            std::lock_guard lock(tavro::console::stdout_mtx);
            standard_output = std::cout.rdbuf(&console_output);
        }
        connection = shared_connection();
        ASSERT_NE(connection, nullptr);
        ASSERT_EQ(
            sqlite3_exec(connection, "DROP TABLE IF EXISTS journal_v5;", nullptr, nullptr, nullptr),
            SQLITE_OK);
        tavro::database::db& db = tavro::database::db::instance();
        db.connection = connection;
        // Must be set before on_database_init, which throws while this flag is false.
        db.initialised = true;
        journal::instance().on_database_init();
        journal::instance().set_enabled(true);
    }

    // Stops new records first, then deals with the queue while the database still counts as
    // initialised. Clearing the flag afterwards also restores the state that the test of early
    // initialisation asserts at its start.
    void TearDown() override {
        journal::instance().set_enabled(false);
        journal::flush_queue();
        tavro::database::db::instance().initialised = false;
        std::lock_guard lock(tavro::console::stdout_mtx);
        // The capture buffer is a member of the fixture, so std::cout would point at a destroyed
        // object if its own buffer were not put back here.
        std::cout.rdbuf(standard_output);
    }

    // Returns a copy taken under the mutex, so the caller can search it while the writer thread
    // goes on printing.
    std::string console_text() {
        std::lock_guard lock(tavro::console::stdout_mtx);
        return console_output.str();
    }

    // Polls each millisecond for up to ten seconds, since the echo comes from another thread. The
    // assertion after the loop tells a found text from a timeout.
    void wait_for_console(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (console_text().find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_NE(console_text().find(text), std::string::npos) << text;
    }

    // Counts through the journal's own query, so a record is seen only if its topic is in this
    // list. A test that uses a further topic has to add it here, or wait_for_stored will time out.
    static std::int32_t count_all() {
        // The largest whole number of milliseconds that still fits a signed 64-bit count of
        // nanoseconds: 9223372036854 ms becomes 9223372036854000000 ns. One millisecond more would
        // overflow in the conversion.
        return journal::get_record_count(at_ms(0), at_ms(INT64_MAX / 1000000), all_types,
                                         topics({0, 1, 2, 7, 9}), "");
    }

    // Waits until the writer thread has stored `expected` records in all.
    static void wait_for_stored(std::int32_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (count_all() < expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // The loop also ends when there are too many rows, so equality is what catches a surplus
        // record. A failure here leaves this helper but not the calling test.
        ASSERT_EQ(count_all(), expected);
    }

    // Reads the table directly, past the journal's own queries. Every value comes back as text,
    // and SQL errors are not reported, so a failing statement shows up as missing rows.
    std::vector<std::vector<std::string>> rows(const std::string& sql) const {
        std::vector<std::vector<std::string>> result;
        sqlite3_exec(
            connection, sql.c_str(),
            [](void* out, int columns, char** values, char**) {
                // SQLite calls this once per row. The lambda captures nothing, as a C callback
                // requires, so the result vector arrives through the void pointer.
                std::vector<std::string> row;
                // SQL NULL arrives as a null pointer, from which a std::string must not be built.
                // The word NULL keeps it distinct from an empty text.
                for (int i = 0; i < columns; ++i) row.push_back(values[i] ? values[i] : "NULL");
                static_cast<std::vector<std::vector<std::string>>*>(out)->push_back(row);
                // Any other value would make sqlite3_exec abort the query after this row.
                return 0;
            },
            &result, nullptr);
        return result;
    }

    // Borrowed from shared_connection, so the fixture does not close it.
    sqlite3* connection = nullptr;
    std::stringbuf console_output;
    std::streambuf* standard_output = nullptr;
};

// Pins the texts character by character, since the column names and parameter names in them must
// agree with the code that binds and reads them.
TEST(JournalStatements, TextsAreExact) {
    EXPECT_EQ(tavro::journal_statements::create_table(),
              "CREATE TABLE \"journal_v5\" (\"id\" INTEGER NOT NULL UNIQUE,\"timestamp\" INTEGER "
              "NOT NULL,\"type\" INTEGER NOT NULL,\"topic\" INTEGER NOT NULL,\"instance_id\" "
              "TEXT,\"routine_id\" TEXT,\"context\" TEXT,\"message\" TEXT,PRIMARY KEY(\"id\" "
              "AUTOINCREMENT));");
    EXPECT_EQ(tavro::journal_statements::insert(),
              "INSERT INTO journal_v5 (timestamp, type, topic, routine_id, context, message, "
              "instance_id) VALUES (:timestamp, :type, :topic, :routine_id, :context, :message, "
              ":instance_id);");
    // Both ends are included here, unlike the conditions for reading, which leave out the upper
    // end.
    EXPECT_EQ(tavro::journal_statements::remove(),
              "DELETE FROM journal_v5 WHERE timestamp >= :timestamp_from AND timestamp <= "
              ":timestamp_till;");
    EXPECT_EQ(tavro::journal_statements::count("c)"), "SELECT COUNT(*) FROM journal_v5 WHERE c);");
    // The caller's condition has to end in a closing parenthesis, because ORDER BY follows it
    // without a space. In SQLite's comma form of LIMIT the offset comes first, so this skips 20
    // rows and returns at most 10.
    EXPECT_EQ(tavro::journal_statements::page("c)", 20, 10),
              "SELECT * FROM journal_v5 WHERE c)ORDER BY timestamp ASC LIMIT 20, 10;");
}

// The expected numbers show how the filters are rendered: enum values in ascending order whatever
// order they were given in, and an empty set as IN (), which SQLite accepts and which matches
// nothing.
TEST(JournalRetrieverQuery, BuildsTheCondition) {
    struct Case {
        JournalTime from;
        JournalTime till;
        std::set<JournalRecordType> types;
        std::set<JournalRecordTopic> topics;
        std::string search;
        std::string condition;
    };
    // The condition holds the parameter name and not the search text, so "abc" in the second case
    // does not appear in it. With an empty search this part is left out entirely.
    const std::string search_part =
        " AND (message LIKE :search OR context LIKE :search OR routine_id LIKE :search)";
    // The last case fixes the rounding to whole milliseconds as truncation towards zero: -5999999
    // ns becomes -5, where rounding down would give -6, and 1999999 ns becomes 1.
    const std::vector<Case> cases = {
        {at_ms(1000),
         at_ms(2000),
         {JournalRecordType::error, JournalRecordType::message},
         {},
         "",
         "timestamp >= 1000 AND timestamp < 2000 AND type IN (0,2) AND topic IN ()"},
        {at_ms(1000),
         at_ms(2000),
         {},
         topics({9, 0, 3}),
         "abc",
         "timestamp >= 1000 AND timestamp < 2000 AND type IN () AND topic IN (0,3,9)" +
             search_part},
        {JournalTime(-5999999ns), JournalTime(1999999ns), all_types, topics({1}), "",
         "timestamp >= -5 AND timestamp < 1 AND type IN (0,1,2,3) AND topic IN (1)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal::construct_retriever_query(c.from, c.till, c.types, c.topics, c.search),
                  c.condition);
    }
}

// Uses no fixture, because the fixture's SetUp would mark the database as initialised.
TEST(JournalDatabase, InitBeforeTheDatabaseIsInitialisedThrows) {
    ASSERT_FALSE(tavro::database::db::instance().initialised);
    try {
        journal::instance().on_database_init();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "You can't perform queries to database before initialisation");
    }
}

// SQLite keeps the text of a CREATE statement without its closing semicolon, so the last character
// is cut off before comparing.
TEST_F(JournalStoreTest, CreatesTheTableWithTheExactStatement) {
    EXPECT_EQ(
        rows("SELECT sql FROM sqlite_master WHERE name = 'journal_v5';"),
        (std::vector<std::vector<std::string>>{{tavro::journal_statements::create_table().substr(
            0, tavro::journal_statements::create_table().size() - 1)}}));
}

// Gives each field a distinct value, so that two swapped columns would show.
TEST_F(JournalStoreTest, StoredRecordReadsBackFieldByField) {
    JournalRecord record;
    record.type = JournalRecordType::warning;
    record.topic = JournalRecordTopic{7};
    record.routine_id = tavro::uid::generate();
    record.timestamp = JournalTime(1700000000123456789ns);
    record.instance_id = "inst";
    record.context = "ctx";
    record.message = "it's \"quoted\"";
    record.alarm = tavro::Alarm{4};
    journal::write(record);
    wait_for_stored(1);

    const std::vector<JournalRecord> page = journal::get_journal_page(
        0, 10, at_ms(0), at_ms(1800000000000), all_types, topics({7}), "");
    ASSERT_EQ(page.size(), 1u);
    // Row ids start at 1 because dropping the table in SetUp also discards its AUTOINCREMENT
    // counter.
    EXPECT_EQ(page[0].id, 1u);
    EXPECT_EQ(page[0].type, JournalRecordType::warning);
    EXPECT_EQ(page[0].topic, JournalRecordTopic{7});
    EXPECT_EQ(page[0].routine_id.value, record.routine_id.value);
    EXPECT_EQ(page[0].routine_id.text, record.routine_id.text);
    // The table holds whole milliseconds, so the last six digits, 456789 ns, are lost on the way.
    EXPECT_EQ(page[0].timestamp, JournalTime(1700000000123000000ns));
    EXPECT_EQ(page[0].instance_id, "inst");
    EXPECT_EQ(page[0].context, "ctx");
    EXPECT_EQ(page[0].message, "it's \"quoted\"");
    // The table has no alarm column, so the value 4 written above does not come back.
    EXPECT_EQ(page[0].alarm, tavro::Alarm{0});
}

// The two clock readings enclose the four calls, which proves that the time is taken at the call
// and not when the writer thread stores the record.
TEST_F(JournalStoreTest, RecordMakersSetTypeAndTimeOfTheCall) {
    const JournalTime before = std::chrono::system_clock::now();
    journal::message("m", JournalRecordTopic{1}, tavro::uid(5), "i");
    journal::warning("w", JournalRecordTopic{1}, tavro::uid(5), "i");
    journal::error("e", JournalRecordTopic{1}, tavro::uid(5), "i");
    journal::verbose("v", JournalRecordTopic{1}, tavro::uid(5), "i");
    const JournalTime after = std::chrono::system_clock::now();
    wait_for_stored(4);

    // The empty context is stored as an empty text, since a NULL would read as "NULL" here. The
    // uid 5 is stored as the text "5".
    EXPECT_EQ(rows("SELECT type, topic, routine_id, instance_id, context, message FROM journal_v5 "
                   "ORDER BY id;"),
              (std::vector<std::vector<std::string>>{{"0", "1", "5", "i", "", "m"},
                                                     {"1", "1", "5", "i", "", "w"},
                                                     {"2", "1", "5", "i", "", "e"},
                                                     {"3", "1", "5", "i", "", "v"}}));
    const std::vector<JournalRecord> page = journal::get_journal_page(
        0, 10, at_ms(0), at_ms(INT64_MAX / 1000000), all_types, topics({1}), "");
    ASSERT_EQ(page.size(), 4u);
    for (const JournalRecord& stored : page) {
        // Stored times have lost their fraction of a millisecond, so a record made in the same
        // millisecond as the first reading could appear older than it. Rounding that reading down
        // removes the difference.
        EXPECT_GE(stored.timestamp, std::chrono::floor<std::chrono::milliseconds>(before));
        EXPECT_LE(stored.timestamp, after);
    }
}

class JournalPagingTest : public JournalStoreTest {
protected:
    // 25 records one millisecond apart from 1000 ms, of type i % 4 and topic i % 2.
    void SetUp() override {
        JournalStoreTest::SetUp();
        for (int i = 0; i < 25; ++i) {
            journal::write(record_at(1000 + i, "r" + std::to_string(i),
                                     static_cast<JournalRecordType>(i % 4), i % 2));
        }
        // Rows must all be present before the paging tests start, since a page read earlier could
        // be short.
        wait_for_stored(25);
    }
};

TEST_F(JournalPagingTest, PagesAscendByTime) {
    struct Case {
        std::int32_t offset;
        std::int32_t count;
        std::vector<std::string> messages;
    };
    // With 25 records, a page of 10 from offset 20 holds just the remaining five, and an offset
    // equal to the total gives an empty page, not an error.
    const std::vector<Case> cases = {
        {0, 3, {"r0", "r1", "r2"}},
        {20, 10, {"r20", "r21", "r22", "r23", "r24"}},
        {25, 10, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messages_of(journal::get_journal_page(c.offset, c.count, at_ms(0), at_ms(5000),
                                                        all_types, topics({0, 1}), "")),
                  c.messages)
            << "offset " << c.offset;
    }
}

TEST_F(JournalPagingTest, CountsFollowTheFilters) {
    struct Case {
        const char* name;
        std::int64_t from;
        std::int64_t till;
        std::set<JournalRecordType> types;
        std::set<JournalRecordTopic> topics;
        std::int32_t count;
    };
    // Record i lies at 1000 + i ms. A till of 1024 therefore drops r24 and leaves 24, while a from
    // of 1024 keeps it. The errors are i = 2, 6, 10, 14, 18 and 22, all even, so restricting them
    // to topic 0 still gives 6. The odd topic has i = 1, 3 up to 23, which is 12.
    const std::vector<Case> cases = {
        {"everything", 0, 5000, all_types, topics({0, 1}), 25},
        {"till excluded", 1000, 1024, all_types, topics({0, 1}), 24},
        {"from included", 1024, 1025, all_types, topics({0, 1}), 1},
        {"errors only", 0, 5000, {JournalRecordType::error}, topics({0, 1}), 6},
        {"odd topic", 0, 5000, all_types, topics({1}), 12},
        {"errors of topic 0", 0, 5000, {JournalRecordType::error}, topics({0}), 6},
        {"no topics", 0, 5000, all_types, {}, 0},
        {"no types", 0, 5000, {}, topics({0, 1}), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(journal::get_record_count(at_ms(c.from), at_ms(c.till), c.types, c.topics, ""),
                  c.count)
            << c.name;
        // The limit of 100 exceeds the 25 records, so the page is not cut and its size must equal
        // the count for the same filters.
        EXPECT_EQ(
            journal::get_journal_page(0, 100, at_ms(c.from), at_ms(c.till), c.types, c.topics, "")
                .size(),
            static_cast<std::size_t>(c.count))
            << c.name;
    }
}

// Removing 1010 to 1014 takes five records, r10 to r14, and leaves 20. The page from offset 8
// spans the gap, so both neighbours of the removed range are seen to survive.
TEST_F(JournalPagingTest, RemoveIncludesBothEnds) {
    journal::remove(at_ms(1010), at_ms(1014));

    EXPECT_EQ(count_all(), 20);
    EXPECT_EQ(messages_of(journal::get_journal_page(8, 4, at_ms(0), at_ms(5000), all_types,
                                                    topics({0, 1}), "")),
              (std::vector<std::string>{"r8", "r9", "r15", "r16"}));
}

// Searches message, context and routine id for a part of the text. Quotes and SQL fragments have
// to act as ordinary characters, both in the page query and in the count.
TEST_F(JournalStoreTest, SearchTextIsMatchedLiterallyEvenWithQuotes) {
    const std::vector<std::string> messages = {"it's here", "its here", "say 'hi'", "x' OR '1'='1",
                                               "plain"};
    // Ascending times fix the order in which matches are expected back.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        journal::write(record_at(1000 + static_cast<std::int64_t>(i), messages[i]));
    }
    JournalRecord in_context = record_at(2000, "by context");
    in_context.context = "order's book";
    journal::write(in_context);
    JournalRecord by_routine = record_at(2001, "by routine");
    by_routine.routine_id.set_string_value("Zq9Xk2Lm");
    journal::write(by_routine);
    wait_for_stored(7);

    struct Case {
        std::string search;
        std::vector<std::string> messages;
    };
    // "its here" must not match "it's", and a fragment such as "nothing' OR '1'='1" must find
    // nothing, where pasted into the SQL it would change the condition. "s boo" occurs only in a
    // context and "q9Xk" only in a routine id.
    const std::vector<Case> cases = {
        {"it's", {"it's here"}},
        {"'", {"it's here", "say 'hi'", "x' OR '1'='1", "by context"}},
        {"'hi'", {"say 'hi'"}},
        {"x' OR '1'='1", {"x' OR '1'='1"}},
        {"nothing' OR '1'='1", {}},
        {"') OR 1=1 OR ('", {}},
        {"'); DELETE FROM journal_v5; --", {}},
        {"s boo", {"by context"}},
        {"q9Xk", {"by routine"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messages_of(journal::get_journal_page(0, 100, at_ms(0), at_ms(5000), all_types,
                                                        topics({0}), c.search)),
                  c.messages)
            << c.search;
        EXPECT_EQ(
            journal::get_record_count(at_ms(0), at_ms(5000), all_types, topics({0}), c.search),
            static_cast<std::int32_t>(c.messages.size()))
            << c.search;
    }
    // All seven records are still there, so the DELETE in one of the searches was not executed.
    EXPECT_EQ(count_all(), 7);
}

// The retag follows the writes without a wait, so some records may still be queued when it is
// called. Records 0 to 2 belong to the routine and move to topic 9; records 3 and 4 stay in topic
// 0.
TEST_F(JournalStoreTest, RetagMovesOnlyTheRoutinesRecords) {
    const tavro::uid routine(1234567);
    const tavro::uid other(7654321);
    for (int i = 0; i < 5; ++i) {
        JournalRecord record = record_at(1000 + i, "r" + std::to_string(i));
        record.routine_id = i < 3 ? routine : other;
        journal::write(record);
    }

    journal::retag_records(JournalRecordTopic{9}, routine);

    // Every record queued before the retag is stored, and the retag saw all of the routine's.
    wait_for_stored(5);
    EXPECT_EQ(messages_of(journal::get_journal_page(0, 10, at_ms(0), at_ms(5000), all_types,
                                                    topics({9}), "")),
              (std::vector<std::string>{"r0", "r1", "r2"}));
    EXPECT_EQ(journal::get_record_count(at_ms(0), at_ms(5000), all_types, topics({0}), ""), 2);
}

TEST_F(JournalStoreTest, RetagOfARoutineTextHoldingQuotesChangesNothingElse) {
    for (int i = 0; i < 3; ++i) journal::write(record_at(1000 + i, "r" + std::to_string(i)));
    wait_for_stored(3);
    // Only the last 11 characters of a uid text are read, so the text may carry anything before.
    tavro::uid crafted;
    crafted.set_string_value("\" OR 1=1 OR \"00000000000");

    // Pasted between double quotes, this text would make the condition true for every row, and the
    // count of topic 0 below would drop from 3 to 0.
    journal::retag_records(JournalRecordTopic{9}, crafted);

    EXPECT_EQ(journal::get_record_count(at_ms(0), at_ms(5000), all_types, topics({0}), ""), 3);
}

// Initialising again must accept the existing table with its rows and leave the journal able to
// insert.
TEST_F(JournalStoreTest, SecondInitKeepsTheTableAndStoresAgain) {
    journal::write(record_at(1000, "before"));
    wait_for_stored(1);

    journal::instance().on_database_init();
    journal::write(record_at(1001, "after"));
    wait_for_stored(2);

    EXPECT_EQ(messages_of(journal::get_journal_page(0, 10, at_ms(0), at_ms(5000), all_types,
                                                    topics({0}), "")),
              (std::vector<std::string>{"before", "after"}));
}

// All records carry the same timestamp, so only the row ids can show the order. Four threads of
// 250 calls make the 1000 rows awaited.
TEST_F(JournalStoreTest, RecordsFromSeveralThreadsAreAllStoredInQueueOrder) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 250; ++i) {
                journal::write(record_at(1000, std::to_string(t) + ":" + std::to_string(i)));
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    wait_for_stored(1000);

    // Within each thread the row ids follow the order of the calls.
    std::vector<int> last(4, -1);
    // Splits a message such as "2:17" into thread 2 and index 17. Starting from -1, each index
    // must be one above the thread's last, which rules out gaps, repeats and reordering within a
    // thread, while rows of different threads may interleave freely.
    for (const auto& row : rows("SELECT message FROM journal_v5 ORDER BY id;")) {
        const std::size_t colon = row[0].find(':');
        const int thread = std::stoi(row[0].substr(0, colon));
        const int index = std::stoi(row[0].substr(colon + 1));
        EXPECT_EQ(index, last[thread] + 1) << row[0];
        last[thread] = index;
    }
}

// A lost wake-up would leave a record queued until the next one arrives.
TEST_F(JournalStoreTest, EachRecordIsStoredWithoutAFurtherRecord) {
    for (int i = 0; i < 200; ++i) {
        journal::write(record_at(1000 + i, "r" + std::to_string(i)));
        wait_for_stored(i + 1);
        // The assertion inside wait_for_stored returns from that helper alone. Without this check,
        // each remaining round could wait out its own ten seconds.
        if (HasFatalFailure()) return;
    }
}

// The final message marks the end of the queue: once it is stored, a record wrongly made earlier
// would be in the table too. The alarm that gets through is stored with type 0, as a message.
TEST_F(JournalStoreTest, DisabledJournalAndMutedAlarmsMakeNoRecord) {
    journal::instance().set_enabled(false);
    journal::message("while disabled", JournalRecordTopic{0}, tavro::uid(), "");
    journal::instance().set_enabled(true);
    journal::instance().set_alarms_muted(true);
    journal::alarm(tavro::Alarm{3}, "muted alarm", JournalRecordTopic{0}, tavro::uid(), "");
    journal::instance().set_alarms_muted(false);
    journal::alarm(tavro::Alarm{3}, "alarm", JournalRecordTopic{0}, tavro::uid(), "");
    journal::message("last", JournalRecordTopic{0}, tavro::uid(), "");
    wait_for_stored(2);

    EXPECT_EQ(rows("SELECT type, message FROM journal_v5 ORDER BY id;"),
              (std::vector<std::vector<std::string>>{{"0", "alarm"}, {"0", "last"}}));
}

// Initialisation keeps a table that already has the name, so the missing columns come to light as
// an error that names one of them.
TEST_F(JournalStoreTest, InitOnATableItCannotWriteToIsReported) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &other,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                              nullptr),
              SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "CREATE TABLE journal_v5 (something TEXT);", nullptr, nullptr, nullptr),
        SQLITE_OK);
    tavro::database::db::instance().connection = other;

    try {
        journal::instance().on_database_init();
        // Does not return, unlike FAIL, so the shared connection is still restored below.
        ADD_FAILURE() << "no error";
    } catch (const tavro::exception& e) {
        EXPECT_EQ(e.stacktrace, std::vector<std::string>{"tavro::journal::on_database_init()"});
        EXPECT_NE(e.original_message.find("timestamp"), std::string::npos) << e.original_message;
    }

    // The database object has to leave the second connection before that is closed.
    // sqlite3_close_v2 also accepts a connection with unfinished statements and releases it once
    // they are gone.
    tavro::database::db::instance().connection = connection;
    sqlite3_close_v2(other);
}

TEST_F(JournalStoreTest, RecordsAreEchoedWithoutAStoreOrAServer) {
    // A table of another shape leaves the journal without statements.
    ASSERT_EQ(sqlite3_exec(connection, "DROP TABLE journal_v5; CREATE TABLE journal_v5 (x TEXT);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_THROW(journal::instance().on_database_init(), tavro::exception);

    journal::message("hello", JournalRecordTopic{0}, tavro::uid(), "inst");
    journal::error("plain", JournalRecordTopic{0}, tavro::uid(), "");

    // An instance id is printed as a prefix in double brackets. Without one the line begins with
    // the text itself, here between the terminal codes for bright white and reset.
    wait_for_console("[[inst]] hello");
    wait_for_console("\x1b[97mplain\x1b[0m\n");
    // Both echoes have been seen by now, so the writer has handled both records, and still no row
    // was added.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM journal_v5;"),
              (std::vector<std::vector<std::string>>{{"0"}}));
}

}  // namespace
