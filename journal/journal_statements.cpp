/*
 * Builds the SQL of the journal store as plain strings; numbers and the finished condition are
 * joined in, while texts stay named parameters for the caller to bind.
 */
#include "journal/journal_statements.hpp"

#include "journal/journal.hpp"

namespace tavro::journal_statements {

std::string create_table() {
    // Column order is a contract: `page` selects *, and the store reads its rows by position.
    // AUTOINCREMENT keeps the ids of deleted rows from being given out again.
    return "CREATE TABLE \"" + journal::DB_TABLE_NAME +
           "\" (\"id\" INTEGER NOT NULL UNIQUE,\"timestamp\" INTEGER NOT NULL,\"type\" INTEGER NOT "
           "NULL,\"topic\" INTEGER NOT NULL,\"instance_id\" TEXT,\"routine_id\" TEXT,\"context\" "
           "TEXT,\"message\" TEXT,PRIMARY KEY(\"id\" AUTOINCREMENT));";
}

std::string insert() {
    return "INSERT INTO " + journal::DB_TABLE_NAME +
           " (timestamp, type, topic, routine_id, context, message, instance_id) VALUES "
           "(:timestamp, :type, :topic, :routine_id, :context, :message, :instance_id);";
}

std::string remove() {
    return "DELETE FROM " + journal::DB_TABLE_NAME +
           " WHERE timestamp >= :timestamp_from AND timestamp <= :timestamp_till;";
}

std::string count(const std::string& condition) {
    return "SELECT COUNT(*) FROM " + journal::DB_TABLE_NAME + " WHERE " + condition + ";";
}

// SQLite's two-number LIMIT takes the offset first: offset 40 and count 20 give "LIMIT 40, 20",
// the 41st to 60th match.
std::string page(const std::string& condition, std::int32_t offset, std::int32_t count) {
    // The condition ends with ")", so "ORDER BY" needs no blank before it.
    return "SELECT * FROM " + journal::DB_TABLE_NAME + " WHERE " + condition +
           "ORDER BY timestamp ASC LIMIT " + std::to_string(offset) + ", " + std::to_string(count) +
           ";";
}

std::string retag(std::int32_t topic) {
    return "UPDATE " + journal::DB_TABLE_NAME + " SET topic = " + std::to_string(topic) +
           " WHERE routine_id = :routine_id;";
}

}  // namespace tavro::journal_statements
