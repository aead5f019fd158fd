#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "adapters/error_context.hpp"
#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/reference_records.hpp"
#include "adapters/okx/venue_replies.hpp"
#include "adapters/venue_numbers.hpp"
#include "app/console.hpp"

namespace tavro::adapters {

namespace {

using nlohmann::json;

// A member read as text: a missing member reads as null and fails the JSON library's type check.
std::string text(const json& element, const char* key) {
    return element.value(key, json()).get<std::string>();
}

bool is_success(const json& reply) {
    return reply.is_object() && reply.contains("code") && reply["code"] == "0";
}

// The elements of "data" of an object reply that holds it; nothing for any other reply.
const json& data_of(const json& reply) {
    static const json none;
    if (!reply.is_object()) return none;
    const auto data = reply.find("data");
    return data == reply.end() ? none : *data;
}

}  // namespace

void OkxServer::fetch_instruments_list() {
    console::log("Fetching instruments list from exchange...");
    std::set<std::shared_ptr<Instrument>> loaded;
    std::string refusal;
    for (const std::string kind : {"FUTURES", "SWAP", "SPOT"}) {
        const std::string reply_text = http_get("/api/v5/public/instruments", {{"instType", kind}});
        const json reply = json::parse(reply_text);
        if (refusal.empty() && !is_success(reply)) refusal = reply_text;
        last_startup_reply = refusal.empty() ? reply_text : refusal;
        for (const json& element : data_of(reply)) {
            try {
                if (auto instrument = okx::read_instrument(element, kind))
                    loaded.insert(instrument);
            } catch (const okx::RefusedNumber& refused) {
                console::warning(
                    "Instrument " + text(element, "instId") + " is left out: " + refused.what(),
                    "INSTRUMENT LEFT OUT");
            }
        }
    }
    console::log("Instruments list fetched from exchange...");
    // Readers take the set under the mutex, so the new list replaces the old one at once.
    std::lock_guard lock(instruments_mutex);
    instruments.swap(loaded);
    broadcast_instruments_list();
}

void OkxServer::fetch_user_data() {
    console::log("Fetching user profile...");
    position_mode = PositionMode::unknown;
    last_startup_reply = http_get("/api/v5/account/config", {});
    const json reply = json::parse(last_startup_reply);
    if (!is_success(reply)) return;
    const json& data = data_of(reply);
    if (data.empty()) return;
    const json& first = data.front();
    if (!first.is_object()) return;
    // Any mode but long/short, or none stated, is net.
    const auto mode = first.find("posMode");
    const bool long_short = mode != first.end() && *mode == "long_short_mode";
    position_mode = long_short ? PositionMode::long_short : PositionMode::net;
    // A name the registry gave stays.
    if (!exchange_account.get().empty()) return;
    const auto label = first.find("label");
    if (label != first.end() && label->is_string() && !label->get<std::string>().empty()) {
        exchange_account.set(label->get<std::string>());
        return;
    }
    const auto uid = first.find("uid");
    if (uid != first.end() && uid->is_string()) exchange_account.set(uid->get<std::string>());
}

void OkxServer::fetch_server_time() {
    try {
        last_startup_reply = http_get("/api/v5/public/time", {});
        const json reply = json::parse(last_startup_reply);
        for (const json& element : data_of(reply)) {
            const auto venue_time = okx::time_member(element, "ts");
            server_time_shift = okx::milliseconds_ahead(now(), venue_time);
        }
    } catch (...) {
        rethrow_with_context<std::runtime_error>("tavro::adapters::OkxServer::fetch_server_time()");
    }
}

void OkxServer::fetch_leverage() {
    const Question question = ask_about_selected();
    if (!question.instrument) return;
    std::string reply;
    try {
        reply = http_get("/api/v5/account/leverage-info",
                         {{"instId", question.instrument->ticker}, {"mgnMode", "cross"}});
    } catch (const std::exception& e) {
        console::print(std::string(e.what()) + "\n");
        return;
    }
    apply_leverage_reply(reply, question);
}

void OkxServer::apply_leverage_reply(const std::string& reply, const Question& question) {
    okx::Frame frame(reply);
    frame.require_opened();
    auto data = frame.document["data"];
    if (data.error()) return;
    simdjson::ondemand::array elements = data.get_array();
    // Only the last element's leverage is written: a second answer to the same question would
    // not be newer than the first. An element that breaks the reading leaves those before it
    // standing.
    std::optional<double> answered;
    const auto write = [&] {
        if (answered) answer(leverage, *answered, question);
    };
    try {
        for (auto element : elements) {
            // A fractional leverage, which set_leverage_proc may ask for, is kept as it is.
            answered =
                required_number_in_string(element.get_object()["lever"].value(), Sign::positive);
        }
    } catch (...) {
        write();
        throw;
    }
    write();
}

void OkxServer::fetch_order_quantity_limits() {
    try {
        const Question question = ask_about_selected();
        if (!question.instrument) return;
        apply_quantity_limits_reply(
            http_get("/api/v5/account/max-size",
                     {{"instId", question.instrument->ticker}, {"tdMode", "cross"}}),
            question);
    } catch (...) {
        rethrow_with_context<std::runtime_error>(
            "tavro::adapters::OkxServer::fetch_order_quantity_limits()");
    }
}

// As for the leverage, the last element's limits are written; a buy limit read before a sell
// limit that breaks the reading stands.
void OkxServer::apply_quantity_limits_reply(const std::string& text, const Question& question) {
    const json reply = json::parse(text);
    std::optional<double> buy;
    std::optional<double> sell;
    const auto write = [&] {
        if (buy) answer(max_buy_order_quantity, AssetAmount(*buy), question);
        if (sell) answer(max_sell_order_quantity, AssetAmount(*sell), question);
    };
    try {
        for (const json& element : data_of(reply)) {
            buy = okx::number_member(element, "maxBuy", Sign::not_negative);
            sell = okx::number_member(element, "maxSell", Sign::not_negative);
        }
    } catch (...) {
        write();
        throw;
    }
    write();
}

void OkxServer::fetch_fee_rates() {
    try {
        const Question question = ask_about_selected();
        if (!question.instrument) {
            fee_maker.set(PercentAmount(std::numeric_limits<double>::quiet_NaN()));
            fee_taker.set(PercentAmount(std::numeric_limits<double>::quiet_NaN()));
            return;
        }
        apply_fee_rates_reply(http_get("/api/v5/account/trade-fee",
                                       {{"instType", question.instrument->instrument_type}}),
                              question);
    } catch (...) {
        rethrow_with_context<std::runtime_error>("tavro::adapters::OkxServer::fetch_fee_rates()");
    }
}

// The venue writes a charged fee as a negative rate; the fields show what the account pays. As
// for the leverage, the last element's rates are written, a pair read whole before an element
// that breaks the reading standing.
void OkxServer::apply_fee_rates_reply(const std::string& text, const Question& question) {
    const json reply = json::parse(text);
    const okx::FeeMembers members = okx::fee_members(*question.instrument);
    std::optional<std::pair<double, double>> rates;
    const auto write = [&] {
        if (!rates) return;
        answer(fee_maker, PercentAmount(rates->first), question);
        answer(fee_taker, PercentAmount(rates->second), question);
    };
    try {
        for (const json& element : data_of(reply)) {
            const double maker = -okx::percent_member(element, members.maker) + 0.0;
            rates = {maker, -okx::percent_member(element, members.taker) + 0.0};
        }
    } catch (...) {
        write();
        throw;
    }
    write();
}

std::string OkxServer::describe_venue_reply(const std::string& reply) {
    const json parsed = json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return "unreadable reply";
    if (parsed.empty()) return "transport failure";
    const auto member = [&parsed](const char* key) {
        const auto found = parsed.find(key);
        if (found == parsed.end()) return std::string();
        return found->is_string() ? found->get<std::string>() : found->dump();
    };
    return "code " + member("code") + ": " + member("msg");
}

}  // namespace tavro::adapters
