#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/mexc/position_records.hpp"

// The replies of the account and price polls, read whole into plain values. Failures are
// tavro::exception with the reader's qualified name as context.
namespace tavro::adapters::mexc {

// The API key's note of an account-key reply. An empty note fails with "API Key Note is empty";
// a reply without a string "note" with "Can't fetch the API Key Note. Server response: " and the
// reply's "msg" (or the reply itself).
std::string read_key_note(std::string_view text);

// The first position of an open-positions reply; nothing when "data" holds none (one-way mode:
// one position a symbol). A reply that is no object with "code" 0 fails with "Error while fetching
// position: " and its "message" (or the reply itself); a "data" that is no list, or a first
// position that cannot be read, fails.
std::optional<PositionRecord> read_open_positions(std::string_view text);

// A price and the venue's time of it.
struct PriceReading {
    std::chrono::system_clock::time_point time;
    double price = 0;
};

// The price under `price_member` of a price reply's "data", with "data"."timestamp"; nothing
// when the reply is no object with "code" 0. A "data" without both numbers, or with a negative
// price, fails.
std::optional<PriceReading> read_price_reply(std::string_view text, std::string_view price_member);

// An assets reply is only checked: a text that is not JSON, or a "code" that is no integer,
// fails.
void check_assets_reply(std::string_view text);

}  // namespace tavro::adapters::mexc
