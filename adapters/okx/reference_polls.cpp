#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "adapters/okx/error_context.hpp"
#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "app/console.hpp"
#include "foundation/commons.hpp"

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

bool is_favorite(const std::string& ticker, bool spot) {
    if (spot) return ticker == "ETH-USD" || ticker == "ETH-USDT";
    return ticker == "ETH-USD-SWAP" || ticker == "ETH-USDT-SWAP";
}

ContractType contract_type_of(const json& element, bool spot) {
    if (spot)
        return element.value("instType", json()) == "SPOT" ? ContractType::spot
                                                           : ContractType::undefined;
    const json kind = element.value("ctType", json());
    if (kind == "inverse") return ContractType::inverse;
    if (kind == "linear") return ContractType::linear;
    return ContractType::undefined;
}

// One element of an instruments reply; none when its id, tick or lot is empty.
std::shared_ptr<Instrument> make_instrument(const json& element, const std::string& kind) {
    const bool spot = kind == "SPOT";
    const std::string ticker = text(element, "instId");
    if (ticker.empty()) return nullptr;
    const std::string tick = text(element, "tickSz");
    if (tick.empty()) return nullptr;
    const std::string lot = text(element, "lotSz");
    if (lot.empty()) return nullptr;
    const ContractType type = contract_type_of(element, spot);
    const std::string currency = commons::uppercase(text(element, "settleCcy"));
    const double lot_size = std::stod(lot);
    const double tick_size = std::stod(tick);

    auto instrument =
        std::make_shared<Instrument>(ticker + ":" + ContractTypeHelper::code_to_str(type), ticker,
                                     tick_size, lot_size, type, currency);
    instrument->favorite = is_favorite(ticker, spot);
    if (spot) {
        instrument->instrument_family = text(element, "instFamily");
        instrument->instrument_type = text(element, "instType");
        instrument->contract_value = 1.0;
        return instrument;
    }
    instrument->max_leverage = static_cast<std::uint32_t>(std::stoi(text(element, "lever")));
    instrument->instrument_family = text(element, "instFamily");
    instrument->instrument_type = text(element, "instType");
    instrument->contract_value = std::stod(text(element, "ctVal"));
    instrument->instrument_code =
        static_cast<std::uint32_t>(element.value("instIdCode", json()).get<std::int32_t>());
    instrument->is_futures = kind == "FUTURES";
    return instrument;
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
            if (auto instrument = make_instrument(element, kind)) loaded.insert(instrument);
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
    last_startup_reply = http_get("/api/v5/account/config", {});
    const json reply = json::parse(last_startup_reply);
    if (!is_success(reply)) return;
    const json& data = data_of(reply);
    if (data.empty()) return;
    const json& first = data.front();
    if (!first.is_object()) return;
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
            const std::int64_t venue_ms = std::stoll(text(element, "ts"));
            const std::int64_t local_ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch())
                    .count();
            server_time_shift = (local_ns - venue_ms * 1'000'000) / 1'000'000;
        }
    } catch (...) {
        okx::rethrow_with_context<std::runtime_error>(
            "tavro::adapters::OkxServer::fetch_server_time()");
    }
}

void OkxServer::fetch_leverage() {
    const std::shared_ptr<Instrument> current = instrument.load();
    if (!current) return;
    std::string reply;
    try {
        reply = http_get("/api/v5/account/leverage-info",
                         {{"instId", current->ticker}, {"mgnMode", "cross"}});
    } catch (const std::exception& e) {
        console::print(std::string(e.what()) + "\n");
        return;
    }
    okx::Frame frame(reply);
    frame.document = frame.parser.iterate(frame.copy);
    auto data = frame.document["data"];
    if (data.error()) return;
    for (auto element : data.get_array()) {
        // A fractional leverage, which set_leverage_proc may ask for, is kept as it is.
        const double lever = element.get_object()["lever"].get_double_in_string();
        leverage.set(lever + 0.0);
    }
}

void OkxServer::fetch_order_quantity_limits() {
    try {
        const std::shared_ptr<Instrument> current = instrument.load();
        if (!current) return;
        const json reply = json::parse(http_get(
            "/api/v5/account/max-size", {{"instId", current->ticker}, {"tdMode", "cross"}}));
        for (const json& element : data_of(reply)) {
            max_buy_order_quantity.set(AssetAmount(std::stod(text(element, "maxBuy")) + 0.0));
            max_sell_order_quantity.set(AssetAmount(std::stod(text(element, "maxSell")) + 0.0));
        }
    } catch (...) {
        okx::rethrow_with_context<std::runtime_error>(
            "tavro::adapters::OkxServer::fetch_order_quantity_limits()");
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
        const json reply = json::parse(
            http_get("/api/v5/account/trade-fee", {{"instType", current->instrument_type}}));
        // The venue writes a charged fee as a negative rate; the fields show what the account pays.
        for (const json& element : data_of(reply)) {
            fee_maker.set(PercentAmount(std::stod(text(element, "maker")) * -100 + 0.0));
            fee_taker.set(PercentAmount(std::stod(text(element, "taker")) * -100 + 0.0));
        }
    } catch (...) {
        okx::rethrow_with_context<std::runtime_error>(
            "tavro::adapters::OkxServer::fetch_fee_rates()");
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
