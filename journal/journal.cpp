/*
 * Passes records from the threads that report them to one writer thread, which does the slow work.
 * The static calls stamp a record with the current time and append it to the queue; the writer
 * wakes, empties the queue and sends each record to the table, the IPN clients and the console in
 * turn. Log clean-up runs on the same thread, between rounds. Destruction asks the writer to stop,
 * lets it finish what is queued and joins it before the statements are finalized.
 */
#include "journal/journal.hpp"

#include <sqlite3.h>

#include <filesystem>

#include "app/console.hpp"
#include "foundation/paths.hpp"
#include "ipn/ipn_server.hpp"
#include "journal/journal_event.hpp"
#include "journal/log_retention.hpp"

namespace tavro {

namespace {

JournalRecord make_record(JournalRecordType type, const std::string& text,
                          const JournalRecordTopic& topic, const uid& routine_id,
                          const std::string& instance_id) {
    JournalRecord record;
    record.type = type;
    record.timestamp = std::chrono::system_clock::now();
    record.routine_id = routine_id;
    record.topic = topic;
    record.message = text;
    record.instance_id = instance_id;
    return record;
}

}  // namespace

journal& journal::instance() {
    static journal the_journal;
    return the_journal;
}

// The thread starts in the body, when all members are initialised, since `next_retention` and
// others are declared after `writer`. Setting `next_retention` to now makes the first round run a
// pass.
journal::journal() : next_retention(std::chrono::system_clock::now()) {
    std::filesystem::create_directories(paths::log_folder());
    writer = std::thread(&journal::writer_thread, this);
}

journal::~journal() {
    {
        std::lock_guard lock(queue_mutex);
        // Set under the mutex, or the writer could test the predicate, miss the change and sleep
        // through the notification.
        running = false;
    }
    queue_changed.notify_all();
    writer.join();
    std::lock_guard lock(statements_mutex);
    sqlite3_finalize(insert_statement);
    sqlite3_finalize(delete_statement);
}

void journal::message(const std::string& text, const JournalRecordTopic& topic,
                      const uid& routine_id, const std::string& instance_id) {
    write(make_record(JournalRecordType::message, text, topic, routine_id, instance_id));
}

void journal::warning(const std::string& text, const JournalRecordTopic& topic,
                      const uid& routine_id, const std::string& instance_id) {
    write(make_record(JournalRecordType::warning, text, topic, routine_id, instance_id));
}

void journal::error(const std::string& text, const JournalRecordTopic& topic, const uid& routine_id,
                    const std::string& instance_id) {
    write(make_record(JournalRecordType::error, text, topic, routine_id, instance_id));
}

void journal::verbose(const std::string& text, const JournalRecordTopic& topic,
                      const uid& routine_id, const std::string& instance_id) {
    write(make_record(JournalRecordType::verbose, text, topic, routine_id, instance_id));
}

void journal::alarm(const Alarm& alarm, const std::string& text, const JournalRecordTopic& topic,
                    const uid& routine_id, const std::string& instance_id) {
    if (instance().alarms_muted) return;
    JournalRecord record =
        make_record(JournalRecordType::message, text, topic, routine_id, instance_id);
    record.alarm = alarm;
    write(record);
}

void journal::write(const JournalRecord& record) {
    journal& self = instance();
    if (!self.enabled) return;
    {
        std::lock_guard lock(self.queue_mutex);
        self.queue.push_back(record);
    }
    self.queue_changed.notify_one();
}

// Polls rather than sleeps, taking the mutex anew on each turn so the writer can pop. On the
// writer thread itself, with records queued, it would never return, as no other thread empties the
// queue.
void journal::flush_queue() {
    journal& self = instance();
    for (;;) {
        {
            std::lock_guard lock(self.queue_mutex);
            if (self.queue.empty()) return;
        }
        std::this_thread::yield();
    }
}

std::string journal::decorate_entity(const std::string& kind, const std::string& value) {
    return "[=" + kind + "|" + value + "=]";
}

void journal::set_enabled(bool value) { enabled = value; }

void journal::set_application(tavro::application kind) { application = kind; }

void journal::set_instance_name(const std::string& name) {
    std::lock_guard lock(settings_mutex);
    instance_name = name;
}

void journal::set_ipn_server(ipn::Server* server) { ipn_server = server; }

void journal::set_alarms_muted(bool value) { alarms_muted = value; }

void journal::writer_thread() {
    try {
        std::unique_lock lock(queue_mutex);
        for (;;) {
            queue_changed.wait(lock, [this] { return !running || !queue.empty(); });
            // Records queued before the stop request are still handled, and the due retention
            // pass still runs, on this last round, even when the stop came before the thread
            // first got to run.
            const bool stopping = !running;
            // `drain_queue` locks `queue_mutex` itself, so holding it here would deadlock; other
            // threads can also queue while records are handled.
            lock.unlock();
            drain_queue();
            // The time is tested only after a wake-up, so a quiet journal runs no pass. With a
            // pass ended at 12:00, a record at 12:07 triggers none, one at 12:15 does, and the
            // next is due ten minutes after that pass ends.
            if (std::chrono::system_clock::now() >= next_retention) {
                run_retention();
                next_retention = std::chrono::system_clock::now() + retention_interval;
            }
            if (stopping) return;
            lock.lock();
        }
    } catch (const std::exception& e) {
        console::exception(e, "tavro::journal::writer_thread()");
    }
}

void journal::drain_queue() {
    for (;;) {
        JournalRecord record;
        {
            std::lock_guard lock(queue_mutex);
            if (queue.empty()) return;
            record = std::move(queue.front());
            queue.pop_front();
        }
        // Caught per record, so a failure costs that record its remaining steps and the loop goes
        // on to the next.
        try {
            handle(record);
        } catch (const tavro::exception& e) {
            console::exception(e, "tavro::journal::writer_thread()");
        } catch (const std::exception& e) {
            console::exception(e, "tavro::journal::writer_thread()");
        }
    }
}

void journal::handle(const JournalRecord& record) {
    // Stored first: a throw in the broadcast skips the console line but does not undo the insert.
    store(record);
    broadcast(record);
    console::log(record.instance_id.empty() ? record.message
                                            : "[[" + record.instance_id + "]] " + record.message);
}

void journal::broadcast(const JournalRecord& record) {
    // Read once, so the pointer tested is the pointer used even if another thread swaps it in
    // between.
    ipn::Server* server = ipn_server;
    if (server == nullptr) return;
    server->broadcast(IPN_BroadcastJournalEvent(record).raw_event());
}

void journal::run_retention() {
    std::string name;
    {
        std::lock_guard lock(settings_mutex);
        name = instance_name;
    }
    // A failed pass ends here, so the caller still moves `next_retention` on and the next try
    // waits a full interval.
    try {
        log_retention::run_pass(paths::log_folder(), std::chrono::system_clock::now(), keep_days,
                                log_retention::tag_of(static_cast<int>(application.load())), name);
    } catch (const std::exception& e) {
        console::exception(e, "tavro::journal::writer_thread()");
    }
}

}  // namespace tavro
