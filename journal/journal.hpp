#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/uid.hpp"
#include "ipn/server_application.hpp"
#include "journal/journal_record.hpp"

struct sqlite3_stmt;

namespace tavro::ipn {
class Server;
}

namespace tavro {

// The process-wide journal: records are queued by any thread and handled by one writer thread,
// which stores each in the table "journal_v5", broadcasts it to the IPN clients and echoes it on
// the console, and which deletes the instance's old log files every `retention_interval`.
// Records are queued only while the journal is enabled.
//
// Locks: `queue_mutex` guards the queue and `running`; `statements_mutex` guards the two prepared
// statements; `settings_mutex` guards `instance_name`. None is held while another is taken.
class journal {
public:
    // The IPN event that carries one record (journal/journal_event.hpp).
    class IPN_BroadcastJournalEvent;

    static inline const std::string DB_TABLE_NAME = "journal_v5";

    // Constructs the journal on the first call: creates the log folder (a failure throws the file
    // system's error and the next call tries again) and starts the writer thread.
    static journal& instance();

    journal(const journal&) = delete;
    journal& operator=(const journal&) = delete;
    ~journal();

    static void message(const std::string& text, const JournalRecordTopic& topic,
                        const uid& routine_id, const std::string& instance_id);
    static void warning(const std::string& text, const JournalRecordTopic& topic,
                        const uid& routine_id, const std::string& instance_id);
    static void error(const std::string& text, const JournalRecordTopic& topic,
                      const uid& routine_id, const std::string& instance_id);
    static void verbose(const std::string& text, const JournalRecordTopic& topic,
                        const uid& routine_id, const std::string& instance_id);
    // Makes no record while alarms are muted.
    static void alarm(const Alarm& alarm, const std::string& text, const JournalRecordTopic& topic,
                      const uid& routine_id, const std::string& instance_id);

    // Queues a copy of the record, or drops it while the journal is disabled.
    static void write(const JournalRecord& record);
    // Returns once the queue is empty; a record the writer has taken but not yet stored does not
    // count as queued.
    static void flush_queue();

    // "[=" + kind + "|" + value + "=]", nothing escaped.
    static std::string decorate_entity(const std::string& kind, const std::string& value);

    // Creates the table when it is missing and prepares the store's statements. The connection of
    // tavro::database::db must be open and marked initialised.
    void on_database_init();

    // The WHERE condition of a query: from included, till excluded, the types and topics as lists
    // (an empty set matches nothing) and, for a non-empty search text, the parameter :search,
    // which the queries bind to "%" + search + "%".
    static std::string construct_retriever_query(const JournalTime& from, const JournalTime& till,
                                                 const std::set<JournalRecordType>& types,
                                                 const std::set<JournalRecordTopic>& topics,
                                                 const std::string& search);
    // 0 when the query fails.
    static std::int32_t get_record_count(const JournalTime& from, const JournalTime& till,
                                         const std::set<JournalRecordType>& types,
                                         const std::set<JournalRecordTopic>& topics,
                                         const std::string& search);
    // Records by ascending time stamp: `count` of them after skipping `offset`; empty when the
    // query fails.
    static std::vector<JournalRecord> get_journal_page(
        const std::int32_t& offset, const std::int32_t& count, const JournalTime& from,
        const JournalTime& till, const std::set<JournalRecordType>& types,
        const std::set<JournalRecordTopic>& topics, const std::string& search);
    // Deletes the records stamped from `from` to `till`, both included.
    static void remove(const JournalTime& from, const JournalTime& till);
    // Moves every stored record of the routine to `topic`, after the queue has been drained.
    static void retag_records(const JournalRecordTopic& topic, const uid& routine_id);

    void set_enabled(bool value);
    // The program kind selects the log-file tag of the retention pass.
    void set_application(tavro::application kind);
    void set_instance_name(const std::string& name);
    // The server must outlive its use by the journal; nullptr stops the broadcasts.
    void set_ipn_server(ipn::Server* server);
    void set_alarms_muted(bool value);

private:
    journal();

    void writer_thread();
    void drain_queue();
    void handle(const JournalRecord& record);
    void store(const JournalRecord& record);
    void broadcast(const JournalRecord& record);
    void run_retention();

    std::atomic<bool> enabled{false};
    bool running = true;
    std::atomic<tavro::application> application{tavro::application{0}};
    std::string instance_name;
    std::mutex settings_mutex;

    std::mutex queue_mutex;
    std::deque<JournalRecord> queue;
    // The writer sleeps on it with `queue_mutex`, so a record or a stop request that comes before
    // the writer starts waiting is seen by the wait's predicate and never lost.
    std::condition_variable queue_changed;

    std::mutex statements_mutex;
    sqlite3_stmt* insert_statement = nullptr;
    sqlite3_stmt* delete_statement = nullptr;

    std::thread writer;
    std::atomic<ipn::Server*> ipn_server{nullptr};

    std::chrono::minutes retention_interval{10};
    // Only the writer thread reads and writes it after construction.
    JournalTime next_retention;
    std::chrono::days keep_days{1};
    std::atomic<bool> alarms_muted{false};
};

}  // namespace tavro
