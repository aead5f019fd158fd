#include "adapters/okx/reference_records.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "adapters/okx/venue_replies.hpp"
#include "foundation/commons.hpp"

namespace tavro::adapters::okx {

namespace {

using nlohmann::json;

// A member read as text: a missing member reads as null and fails the JSON library's type check.
std::string text(const json& element, const char* key) {
    return element.value(key, json()).get<std::string>();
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

// The instrument's code, which order requests carry: a JSON integer that a signed 32-bit code
// holds, never negative.
std::uint32_t instrument_code_of(const json& element) {
    const json code = element.value("instIdCode", json());
    // The JSON library keeps every integer without a minus sign as an unsigned one.
    if (code.is_number_unsigned() && code.get<std::uint64_t>() <= INT32_MAX) {
        return static_cast<std::uint32_t>(code.get<std::uint64_t>());
    }
    throw RefusedNumber("Field <instIdCode> holds no instrument code: " + code.dump());
}

// The instrument's highest leverage: a whole number in a string, at least 1, that 32 bits hold.
std::uint32_t max_leverage_of(const json& element) {
    const std::int64_t lever = integer_member(element, "lever");
    if (lever < 1 || lever > UINT32_MAX) {
        throw RefusedNumber("Field <lever> holds no leverage: \"" + text(element, "lever") + "\"");
    }
    return static_cast<std::uint32_t>(lever);
}

}  // namespace

std::shared_ptr<Instrument> read_instrument(const json& element, const std::string& kind) {
    const bool spot = kind == "SPOT";
    const std::string ticker = text(element, "instId");
    if (ticker.empty()) return nullptr;
    const std::string tick = text(element, "tickSz");
    if (tick.empty()) return nullptr;
    const std::string lot = text(element, "lotSz");
    if (lot.empty()) return nullptr;
    const ContractType type = contract_type_of(element, spot);
    const std::string currency = commons::uppercase(text(element, "settleCcy"));
    const double lot_size = number_member(element, "lotSz", Sign::positive);
    const double tick_size = number_member(element, "tickSz", Sign::positive);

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
    instrument->max_leverage = max_leverage_of(element);
    instrument->instrument_family = text(element, "instFamily");
    instrument->instrument_type = text(element, "instType");
    instrument->contract_value = number_member(element, "ctVal", Sign::positive);
    instrument->instrument_code = instrument_code_of(element);
    instrument->is_futures = kind == "FUTURES";
    return instrument;
}

FeeMembers fee_members(const Instrument& instrument) {
    const bool contract =
        instrument.instrument_type == "SWAP" || instrument.instrument_type == "FUTURES";
    if (contract && instrument.currency == "USDT") return {"makerU", "takerU"};
    if (contract && instrument.currency == "USDC") return {"makerUSDC", "takerUSDC"};
    return {"maker", "taker"};
}

// The difference of two far times overflows in nanoseconds, so it is taken in milliseconds and
// corrected by the local time's part of a millisecond (the venue's time has none).
std::int64_t milliseconds_ahead(std::chrono::system_clock::time_point local,
                                std::chrono::system_clock::time_point venue) {
    constexpr std::int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;
    const std::int64_t local_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(local.time_since_epoch()).count();
    const std::int64_t venue_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(venue.time_since_epoch()).count();
    const std::int64_t whole = local_ns / NANOSECONDS_PER_MILLISECOND - venue_ms;
    const std::int64_t rest = local_ns % NANOSECONDS_PER_MILLISECOND;
    if (whole > 0 && rest < 0) return whole - 1;
    if (whole < 0 && rest > 0) return whole + 1;
    return whole;
}

}  // namespace tavro::adapters::okx
