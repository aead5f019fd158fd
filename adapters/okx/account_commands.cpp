#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/okx/account_command_texts.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/venue_replies.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

constexpr char SET_LEVERAGE_CONTEXT[] = "tavro::adapters::OkxServer::set_leverage_proc()";
constexpr char CLOSE_POSITION_CONTEXT[] = "tavro::adapters::OkxServer::close_all_positions_proc()";

}  // namespace

// The venue is asked on the command thread about the instrument selected when the command came.
bool OkxServer::set_leverage_proc(const double& requested) {
    const auto current = instrument.load();
    if (!current) return false;
    post_command(SET_LEVERAGE_CONTEXT, [this, current, requested] {
        const Question question{current, field_time()};
        const auto reply = http_post("/api/v5/account/set-leverage",
                                     okx::set_leverage_body(current->ticker, requested));
        try {
            const auto outcome = okx::read_set_leverage_reply(reply);
            if (outcome.accepted) {
                notify_set_leverage_succeed();
                // An instrument selected while the venue answered shows its own leverage.
                answer(leverage, outcome.leverage, question);
            } else {
                report_set_leverage_failure(outcome.refusal);
            }
        } catch (const std::exception& e) {
            const std::string text =
                std::string("Exception caught in set_leverage_routine: ") + e.what();
            report_set_leverage_failure(text);
            console::print(text + "\n");
        }
    });
    return true;
}

// The core's failure notification shows nothing, so the operator and the robot learn of the
// refusal from the journal.
void OkxServer::report_set_leverage_failure(const std::string& text) {
    notify_set_leverage_failed(text);
    notify_journal_error(text);
}

void OkxServer::close_all_positions_proc(const uid&) {
    const auto current = instrument.load();
    if (!current) return;
    post_command(CLOSE_POSITION_CONTEXT, [this, current] {
        const auto reply =
            http_post("/api/v5/trade/close-position",
                      okx::close_position_body(current->ticker, current->instrument_code));
        const auto failure = okx::reply_failure(nlohmann::json::parse(reply, nullptr, false));
        if (failure) {
            notify_journal_error("Closing the position of " + current->ticker +
                                 " failed: " + *failure);
        } else {
            notify_journal_message("Closing the position of " + current->ticker + " was accepted");
        }
    });
}

}  // namespace tavro::adapters
