// Replies of the REST requests, each read as its caller reads it: the contract list, the key
// note, the open positions, the three prices, the assets and the depth snapshot. Only
// tavro::exception escapes, and what is taken is sound: instruments of positive, finite tick,
// lot and contract sizes named by their symbol and kind, each contract left out named; a
// position of prices that are amounts and its volume on its side; prices that are amounts;
// snapshot levels at non-negative prices.
#include "adapters/mexc/poll_replies.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/mexc/depth_book.hpp"
#include "adapters/mexc/instrument_records.hpp"
#include "foundation/exception.hpp"
#include "stream_checks.hpp"

namespace {

using namespace tavro::adapters::mexc;
using tavro::fuzz::require;

template <typename Read>
void only_reply_errors(Read&& read) {
    tavro::fuzz::only_throws<tavro::exception>(read);
}

bool is_size(double number) { return std::isfinite(number) && number > 0; }

void check_contracts(std::string_view text) {
    only_reply_errors([&] {
        const ContractList list = read_contracts(text);
        for (const std::string& line : list.left_out) {
            require(line.starts_with("Instrument ") &&
                        line.find(" is left out: field <") != std::string::npos,
                    "a contract is left out without its name and field");
        }
        for (const auto& instrument : list.instruments) {
            require(is_size(instrument->tick_size) && is_size(instrument->lot_size) &&
                        is_size(instrument->contract_value),
                    "a contract has a size that is not a positive number");
            const bool linear = instrument->contract_type == tavro::ContractType::linear;
            require(instrument->id == instrument->ticker + (linear ? ":linear" : ":inverse"),
                    "a contract id is not its symbol and kind");
        }
    });
}

void check_positions(std::string_view text) {
    only_reply_errors([&] {
        const auto record = read_open_positions(text);
        if (!record) return;
        simdjson::dom::parser parser;
        tavro::fuzz::mexc::require_position_of(parser.parse(text)["data"].at(0).value_unsafe(),
                                               *record);
    });
}

void check_prices(std::string_view text) {
    for (const char* member : {"fairPrice", "indexPrice", "lastPrice"}) {
        only_reply_errors([&] {
            const auto reading = read_price_reply(text, member);
            if (reading) {
                require(tavro::fuzz::mexc::is_venue_amount(reading->price),
                        "a price is negative or not finite");
            }
        });
    }
}

void check_snapshot(std::string_view text) {
    only_reply_errors([&] {
        const DepthUpdate snapshot = read_depth_snapshot(text);
        for (const auto* side : {&snapshot.asks, &snapshot.bids}) {
            for (const auto& level : *side) {
                require(tavro::fuzz::is_book_amount(level.price) && std::isfinite(level.size),
                        "a snapshot level is no amount");
            }
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavro::fuzz::text_of(data, size);
    check_contracts(text);
    only_reply_errors([&] { require(!read_key_note(text).empty(), "an empty note is taken"); });
    check_positions(text);
    check_prices(text);
    only_reply_errors([&] { check_assets_reply(text); });
    check_snapshot(text);
    return 0;
}
