/*
 * Keeps the journal in SQLite: one insert and one delete statement are prepared up front and live
 * in the journal, while counts, pages and retags compile a statement per call. `on_database_init`
 * has to run before records can reach the table; until then `store` and `remove` return without
 * doing anything. The long-lived statements are used under `statements_mutex`, because the writer
 * thread and the callers of `on_database_init` and `remove` share them. Times are whole
 * milliseconds since the epoch, in rows and conditions alike.
 */
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "foundation/exception.hpp"
#include "journal/database.hpp"
#include "journal/journal.hpp"
#include "journal/journal_statements.hpp"

namespace tavro {

namespace {

struct statement_finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using statement_ptr = std::unique_ptr<sqlite3_stmt, statement_finalizer>;

// Null when there is no connection or the text does not compile.
statement_ptr prepare(const std::string& text) {
    sqlite3* connection = database::db::instance().connection;
    if (connection == nullptr) return nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, text.c_str(), static_cast<int>(text.size()), &statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement_ptr(statement);
}

// Fractions are dropped for rows and query bounds alike: a record at 1.2 ms is stored as 1, and a
// `from` of 1.5 ms also becomes 1 and still finds it.
std::int64_t milliseconds_of(const JournalTime& time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

int index_of(sqlite3_stmt* statement, const char* name) {
    return sqlite3_bind_parameter_index(statement, name);
}

void bind_text(sqlite3_stmt* statement, const char* name, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, which `bind_search` needs: its joined
    // string is gone when the call returns.
    sqlite3_bind_text(statement, index_of(statement, name), value.data(),
                      static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

void bind_search(sqlite3_stmt* statement, const std::string& search) {
    // With an empty search the condition has no :search to bind. One bind serves all three uses of
    // the name, and a % or _ inside the text keeps its wildcard meaning.
    if (!search.empty()) bind_text(statement, ":search", "%" + search + "%");
}

template <typename Value>
std::string joined_values(const std::set<Value>& values) {
    // The set is ordered and free of duplicates, so {2, 0} gives "0,2"; an empty set gives "",
    // hence "IN ()".
    std::string text;
    for (const Value& value : values) {
        if (!text.empty()) text += ",";
        text += std::to_string(static_cast<std::int32_t>(value));
    }
    return text;
}

std::string column_text(sqlite3_stmt* statement, int column) {
    // Text before length: sqlite3_column_bytes then counts the UTF-8 form just fetched. A NULL
    // column becomes an empty string.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// The columns in the order of the table: id, timestamp, type, topic, instance_id, routine_id,
// context, message.
JournalRecord record_of_row(sqlite3_stmt* statement) {
    // `alarm` keeps its default because the table has no column for it. A numeric column whose
    // text does not parse throws out of the query.
    JournalRecord record;
    record.id = std::stoull(column_text(statement, 0));
    record.timestamp =
        JournalTime(std::chrono::milliseconds(std::stoll(column_text(statement, 1))));
    record.type = static_cast<JournalRecordType>(std::stoi(column_text(statement, 2)));
    record.topic = static_cast<JournalRecordTopic>(std::stoi(column_text(statement, 3)));
    record.instance_id = column_text(statement, 4);
    record.routine_id.set_string_value(column_text(statement, 5));
    record.context = column_text(statement, 6);
    record.message = column_text(statement, 7);
    return record;
}

}  // namespace

void journal::on_database_init() {
    const std::string create_table = journal_statements::create_table();
    database::db& db = database::db::instance();
    if (!db.initialised) {
        throw std::runtime_error("You can't perform queries to database before initialisation");
    }
    // Fails on every start after the first, when the table exists already.
    if (db.connection != nullptr) {
        sqlite3_exec(db.connection, create_table.c_str(), nullptr, nullptr, nullptr);
    }

    std::lock_guard lock(statements_mutex);
    // A repeated call replaces the earlier statements; the members are nulled before the prepares
    // can fail, so a failure leaves null rather than freed pointers.
    sqlite3_finalize(insert_statement);
    sqlite3_finalize(delete_statement);
    insert_statement = nullptr;
    delete_statement = nullptr;
    statement_ptr insert = prepare(journal_statements::insert());
    // Skipped once the insert fails, so that sqlite3_errmsg still describes the first error.
    statement_ptr remove = insert ? prepare(journal_statements::remove()) : nullptr;
    if (!insert || !remove) {
        // Without both statements the store stays unused rather than half working.
        throw tavro::exception(
            "The journal's statements cannot be prepared on table " + DB_TABLE_NAME,
            db.connection != nullptr ? sqlite3_errmsg(db.connection) : "no open connection",
            "tavro::journal::on_database_init()");
    }
    insert_statement = insert.release();
    delete_statement = remove.release();
}

void journal::store(const JournalRecord& record) {
    std::lock_guard lock(statements_mutex);
    if (insert_statement == nullptr) return;
    // SQLite refuses new bindings on a statement that is mid-run. Bindings outlive a reset, so all
    // seven are set each time, or a record would inherit a value from the one before.
    sqlite3_reset(insert_statement);
    sqlite3_bind_int64(insert_statement, index_of(insert_statement, ":timestamp"),
                       milliseconds_of(record.timestamp));
    sqlite3_bind_int(insert_statement, index_of(insert_statement, ":type"),
                     static_cast<std::int32_t>(record.type));
    sqlite3_bind_int(insert_statement, index_of(insert_statement, ":topic"),
                     static_cast<std::int32_t>(record.topic));
    bind_text(insert_statement, ":routine_id", record.routine_id.text);
    bind_text(insert_statement, ":context", record.context);
    bind_text(insert_statement, ":instance_id", record.instance_id);
    bind_text(insert_statement, ":message", record.message);
    sqlite3_step(insert_statement);
    sqlite3_reset(insert_statement);
}

std::string journal::construct_retriever_query(const JournalTime& from, const JournalTime& till,
                                               const std::set<JournalRecordType>& types,
                                               const std::set<JournalRecordTopic>& topics,
                                               const std::string& search) {
    // Types {0, 2}, topic {5} and the span 1000 to 2000 ms give "timestamp >= 1000 AND timestamp <
    // 2000 AND type IN (0,2) AND topic IN (5)".
    std::string condition = "timestamp >= " + std::to_string(milliseconds_of(from)) +
                            " AND timestamp < " + std::to_string(milliseconds_of(till)) +
                            " AND type IN (" + joined_values(types) + ")" + " AND topic IN (" +
                            joined_values(topics) + ")";
    // The search text is bound, not spliced in. The brackets hold the OR terms together, as AND
    // binds tighter, and give the closing ")" that `page` counts on.
    if (!search.empty()) {
        condition +=
            " AND (message LIKE :search OR context LIKE :search OR routine_id LIKE :search)";
    }
    return condition;
}

std::int32_t journal::get_record_count(const JournalTime& from, const JournalTime& till,
                                       const std::set<JournalRecordType>& types,
                                       const std::set<JournalRecordTopic>& topics,
                                       const std::string& search) {
    instance();
    const statement_ptr statement = prepare(
        journal_statements::count(construct_retriever_query(from, till, types, topics, search)));
    if (!statement) return 0;
    bind_search(statement.get(), search);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) return 0;
    return sqlite3_column_int(statement.get(), 0);
}

std::vector<JournalRecord> journal::get_journal_page(
    const std::int32_t& offset, const std::int32_t& count, const JournalTime& from,
    const JournalTime& till, const std::set<JournalRecordType>& types,
    const std::set<JournalRecordTopic>& topics, const std::string& search) {
    std::vector<JournalRecord> records;
    const statement_ptr statement = prepare(journal_statements::page(
        construct_retriever_query(from, till, types, topics, search), offset, count));
    if (!statement) return records;
    bind_search(statement.get(), search);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
        records.push_back(record_of_row(statement.get()));
    }
    return records;
}

void journal::remove(const JournalTime& from, const JournalTime& till) {
    journal& self = instance();
    std::lock_guard lock(self.statements_mutex);
    sqlite3_stmt* statement = self.delete_statement;
    if (statement == nullptr) return;
    sqlite3_reset(statement);
    // Unlike in the queries, `till` is included: a record stamped 2000 ms is deleted with `till`
    // at 2000 but not listed by a page that ends there.
    sqlite3_bind_int64(statement, index_of(statement, ":timestamp_from"), milliseconds_of(from));
    sqlite3_bind_int64(statement, index_of(statement, ":timestamp_till"), milliseconds_of(till));
    sqlite3_step(statement);
    sqlite3_reset(statement);
}

void journal::retag_records(const JournalRecordTopic& topic, const uid& routine_id) {
    instance();
    // Records still queued would otherwise be inserted after the update with their old topic.
    // Because of this wait, the writer thread must not call this method.
    flush_queue();
    const statement_ptr statement =
        prepare(journal_statements::retag(static_cast<std::int32_t>(topic)));
    if (!statement) return;
    bind_text(statement.get(), ":routine_id", routine_id.text);
    sqlite3_step(statement.get());
}

}  // namespace tavro
