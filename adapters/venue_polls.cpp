#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "adapters/server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

// A failed poll is told to the robot in the words the worker has always used for the failures of
// its steps, where the polls ran before they had a thread of their own.
void Server::post_poll(const std::string& name, const std::string& context,
                       std::function<void()> poll) {
    poll_thread.post(name, [this, context, poll = std::move(poll)] {
        std::string failure;
        try {
            poll();
            return;
        } catch (tavro::exception& e) {
            e.stacktrace.push_back(context);
            console::exception(e, "");
            failure = e.what();
        } catch (const std::exception& e) {
            console::exception(tavro::exception(e.what(), context), "");
            failure = e.what();
        } catch (...) {
            console::exception(tavro::exception("Unknown error", context), "");
            failure = "Unknown error";
        }
        try {
            notify_journal_record("Error in worker thread: " + failure, JournalRecordType::error);
        } catch (const std::exception& e) {
            console::exception(tavro::exception(e.what(), context), "");
        }
    });
}

void Server::stop_polls() { poll_thread.stop(); }

Server::time_point Server::field_time() { return std::chrono::system_clock::now(); }

Server::Question Server::ask_about_selected() const { return {instrument.load(), field_time()}; }

}  // namespace tavro::adapters
