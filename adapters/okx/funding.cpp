#include <chrono>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "adapters/okx/funding_records.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/venue_replies.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/ipn_server.hpp"

namespace tavro::adapters {

namespace {

constexpr char RATES_CONTEXT[] =
    "tavro::adapters::OkxServer::fetch_funding_list()::funding-rate-history";
constexpr char BILLS_CONTEXT[] = "tavro::adapters::OkxServer::fetch_funding_list()::bills";
constexpr char HISTORY_CONTEXT[] = "tavro::adapters::OkxServer::request_funding_history_proc()";
constexpr char RATES_PATH[] = "/api/v5/public/funding-rate-history";
constexpr char BILLS_PATH[] = "/api/v5/account/bills";

std::string milliseconds_text(const Server::time_point& time) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count() /
        1'000'000);
}

// One request block: its errors leave it as tavro::exception with the block's context, a JSON
// error also carrying the reply it met.
template <typename Block>
void run_block(const char* context, const std::string& reply, Block&& block) {
    try {
        block();
    } catch (tavro::exception& e) {
        e.stacktrace.push_back(context);
        throw;
    } catch (const nlohmann::json::exception& e) {
        throw tavro::exception(e.what(), reply, context);
    } catch (const std::exception& e) {
        throw tavro::exception(e.what(), context);
    }
}

}  // namespace

void OkxServer::fetch_funding_list() {
    const auto current = instrument.load();
    if (!current) return;
    std::string reply;
    run_block(RATES_CONTEXT, reply, [&] {
        reply = http_get(RATES_PATH, {{"instId", current->ticker}, {"limit", "1"}});
        apply_funding_rates_reply(reply);
    });
    run_block(BILLS_CONTEXT, reply, [&] {
        reply = http_get(BILLS_PATH, {{"instId", current->ticker}, {"limit", "10"}, {"type", "8"}});
        apply_funding_bills_reply(reply);
    });
}

void OkxServer::apply_funding_rates_reply(const std::string& reply) {
    const auto rates = nlohmann::json::parse(reply);
    for (const auto& record : okx::reply_data(rates)) {
        if (last_funding.take_rate_record(record)) {
            notify_funding(last_funding.time, last_funding.rate, last_funding.amount);
        }
    }
}

void OkxServer::apply_funding_bills_reply(const std::string& reply) {
    const auto bills = nlohmann::json::parse(reply);
    for (const auto& bill : okx::reply_data(bills)) {
        if (last_funding.take_fee_bill(bill)) {
            notify_funding(last_funding.time, last_funding.rate, last_funding.amount);
        }
    }
}

// The venue is asked on the command thread about the instrument selected when the command came.
void OkxServer::request_funding_history_proc(const uid&, const time_point& from,
                                             const time_point& to) {
    const auto current = instrument.load();
    if (!current) return;
    post_command(HISTORY_CONTEXT,
                 [this, current, from, to] { send_funding_history(*current, from, to); });
}

void OkxServer::send_funding_history(const Instrument& current, const time_point& from,
                                     const time_point& to) {
    std::vector<okx::HistoryEntry> entries;
    std::optional<std::string> failure;
    std::string reply;
    run_block(RATES_CONTEXT, reply, [&] {
        reply = http_get(RATES_PATH, {{"after", milliseconds_text(to)},
                                      {"before", milliseconds_text(from)},
                                      {"instId", current.ticker}});
        const auto rates = nlohmann::json::parse(reply);
        failure = okx::reply_failure(rates);
        if (!failure) entries = okx::read_rate_history(rates);
    });
    if (!failure) {
        run_block(BILLS_CONTEXT, reply, [&] {
            reply = http_get(BILLS_PATH, {{"begin", milliseconds_text(from)},
                                          {"end", milliseconds_text(to)},
                                          {"instId", current.ticker},
                                          {"type", "8"}});
            const auto bills = nlohmann::json::parse(reply);
            failure = okx::reply_failure(bills);
            if (!failure) okx::apply_fee_bills(entries, bills);
        });
    }
    // An incomplete history is not sent: the robot would take it for the whole range.
    if (failure) {
        const std::string text = "Funding history of " + current.ticker + " failed: " + *failure;
        console::log(text);
        notify_journal_error(text);
        return;
    }
    ipn_server->broadcast(std::make_shared<ipn::RawEvent>(
        ipn::adapters::Broadcast_FundingHistory::topic, okx::history_text(entries)));
}

}  // namespace tavro::adapters
