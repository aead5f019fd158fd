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
    const std::shared_ptr<Instrument> current = instrument.load();
    if (!current) return;
    std::string reply;
    const time_point asked = field_time();
    try {
        reply = http_get("/api/v5/account/leverage-info",
                         {{"instId", current->ticker}, {"mgnMode", "cross"}});
    } catch (const std::exception& e) {
        console::print(std::string(e.what()) + "\n");
        return;
    }
    apply_leverage_reply(reply, asked);
}

void OkxServer::apply_leverage_reply(const std::string& reply, time_point asked) {
    okx::Frame frame(reply);
    frame.require_opened();
    auto data = frame.document["data"];
    if (data.error()) return;
    simdjson::ondemand::array elements = data.get_array();
    // Only the last element's leverage is written: a second write would find the field stamped
    // by the first, after the question. An element that breaks the reading leaves those before
    // it standing.
    std::optional<double> answered;
    const auto write = [&] {
        if (answered) leverage.set_if_set_before(*answered, asked);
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
        const std::shared_ptr<Instrument> current = instrument.load();
        if (!current) return;
        apply_quantity_limits_reply(http_get("/api/v5/account/max-size",
                                             {{"instId", current->ticker}, {"tdMode", "cross"}}));
    } catch (...) {
        rethrow_with_context<std::runtime_error>(
            "tavro::adapters::OkxServer::fetch_order_quantity_limits()");
    }
}

void OkxServer::apply_quantity_limits_reply(const std::string& text) {
    const json reply = json::parse(text);
    for (const json& element : data_of(reply)) {
        max_buy_order_quantity.set(
            AssetAmount(okx::number_member(element, "maxBuy", Sign::not_negative)));
        max_sell_order_quantity.set(
            AssetAmount(okx::number_member(element, "maxSell", Sign::not_negative)));
    }
}

void OkxServer::fetch_fee_rates() {
    try {
        const std::shared_ptr<Instrument> current = instrument.load();
        if (!current) {
            fee_maker.set(PercentAmount(std::numeric_limits<double>::quiet_NaN()));
            fee_taker.set(PercentAmount(std::numeric_limits<double>::quiet_NaN()));
            return;
        }
        apply_fee_rates_reply(
            http_get("/api/v5/account/trade-fee", {{"instType", current->instrument_type}}));
    } catch (...) {
        rethrow_with_context<std::runtime_error>("tavro::adapters::OkxServer::fetch_fee_rates()");
    }
}

// The venue writes a charged fee as a negative rate; the fields show what the account pays.
void OkxServer::apply_fee_rates_reply(const std::string& text) {
    const json reply = json::parse(text);
    for (const json& element : data_of(reply)) {
        fee_maker.set(PercentAmount(-okx::percent_member(element, "maker") + 0.0));
        fee_taker.set(PercentAmount(-okx::percent_member(element, "taker") + 0.0));
    }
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
