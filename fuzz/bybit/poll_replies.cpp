// Replies of the REST requests, each read as its poll reads it: the instruments of the three
// categories, the account name, the wallet, the positions, and the order queries' lists of
// orders and of fills. Only tavro::exception escapes, and every number taken is finite: tick and
// lot sizes positive, wallet amounts signed as the venue writes them, a position's size signed by
// its side and its prices not negative or unset (NaN); an order record is taken only with a
// positive "qty", its filled quantity not negative and read to the bit, and a page reaches back
// no earlier than the epoch; a fill's price and quantity positive and its time one the clock
// holds.
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/bybit/account_records.hpp"
#include "adapters/bybit/instrument_records.hpp"
#include "adapters/bybit/order_query_replies.hpp"
#include "adapters/bybit/position_records.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tavro::adapters::bybit;
using tavro::fuzz::finite_or_unset;
using tavro::fuzz::require;

template <typename Read>
void only_reply_errors(Read&& read) {
    tavro::fuzz::only_throws<tavro::exception>(read);
}

void check_instruments(std::string_view text) {
    for (const Category category : {Category::linear, Category::inverse, Category::spot}) {
        only_reply_errors([&] {
            for (const auto& instrument : read_instruments(text, category).instruments) {
                require(std::isfinite(instrument->tick_size) && instrument->tick_size > 0 &&
                            std::isfinite(instrument->lot_size) && instrument->lot_size > 0,
                        "an instrument has a size that is not a positive number");
                require(instrument->id == instrument->ticker + ":" + category_text(category),
                        "an instrument id is not its ticker and category");
            }
        });
    }
}

void check_wallet(std::string_view text) {
    only_reply_errors([&] {
        const WalletReading wallet = read_wallet(text, std::string("USDT"));
        require(!wallet.available || std::isfinite(*wallet.available), "avl is infinite");
        for (const auto* map : {&wallet.wallets, &wallet.equity_marks}) {
            for (const auto& [coin, amount] : *map) {
                require(std::isfinite(amount), "a coin amount is infinite");
            }
        }
        require(wallet.unified || (wallet.wallets.empty() && !wallet.available),
                "a reply without a unified account changes the wallet");
    });
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The "side" of the one element of "result"."list", read by another parser; nothing when the
// text could be read otherwise by the two (escapes, repeated keys) or holds no such element.
std::optional<std::string> side_of_only_element(std::string_view text) {
    if (text.find('\\') != std::string_view::npos || occurrences(text, "\"side\"") > 1 ||
        occurrences(text, "\"list\"") != 1) {
        return std::nullopt;
    }
    const auto reply = nlohmann::json::parse(text, nullptr, false);
    if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_object()) {
        return std::nullopt;
    }
    const auto& list = reply["result"]["list"];
    if (!list.is_array() || list.size() != 1 || !list[0].is_object()) return std::nullopt;
    const auto side = list[0].find("side");
    if (side == list[0].end() || !side->is_string()) return std::string();
    return side->get<std::string>();
}

bool not_negative_or_unset(const std::optional<double>& number) {
    return !number || std::isnan(*number) || (std::isfinite(*number) && *number >= 0);
}

// The string "result"."nextPageCursor", read by another parser; nothing when the text could be
// read otherwise by the two (escapes, repeated keys) or holds no such string.
std::optional<std::string> next_page_cursor(std::string_view text) {
    if (text.find('\\') != std::string_view::npos || occurrences(text, "\"nextPageCursor\"") != 1 ||
        occurrences(text, "\"result\"") != 1) {
        return std::nullopt;
    }
    const auto reply = nlohmann::json::parse(text, nullptr, false);
    if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_object()) {
        return std::nullopt;
    }
    const auto cursor = reply["result"].find("nextPageCursor");
    if (cursor == reply["result"].end() || !cursor->is_string()) return std::nullopt;
    return cursor->get<std::string>();
}

// A list read whole names no next page. Sizes are finite and a short's never positive, a long's
// never negative; entry and liquidation prices are not negative, the unrealised profit finite, each
// where given.
void check_positions(std::string_view text) {
    only_reply_errors([&] {
        const PositionList list = read_positions(text);
        const std::vector<PositionRecord>& records = list.records;
        if (list.whole) {
            const auto cursor = next_page_cursor(text);
            require(!cursor || cursor->empty(), "a list that names a next page is read whole");
        }
        for (const PositionRecord& record : records) {
            require(std::isfinite(record.size), "a position size is infinite");
            require(not_negative_or_unset(record.liquidation_price) &&
                        not_negative_or_unset(record.entry_price),
                    "a position's entry or liquidation price is infinite or negative");
            require(!record.unrealised_profit || finite_or_unset(*record.unrealised_profit),
                    "a position's unrealised profit is infinite");
        }
        if (records.size() != 1) return;
        if (const auto side = side_of_only_element(text)) {
            require(*side == "Sell" ? records[0].size <= 0 : records[0].size >= 0,
                    "a position's size has the sign of the other side");
        }
    });
}

// The string `key` of the one element of "result"."list", read by another parser; nothing when
// the text could be read otherwise by the two (escapes, repeated keys) or holds no such string.
std::optional<std::string> member_of_only_listed(std::string_view text, const std::string& key) {
    if (text.find('\\') != std::string_view::npos || occurrences(text, "\"" + key + "\"") != 1 ||
        occurrences(text, "\"list\"") != 1) {
        return std::nullopt;
    }
    const auto reply = nlohmann::json::parse(text, nullptr, false);
    if (!reply.is_object() || !reply.contains("result") || !reply["result"].is_object()) {
        return std::nullopt;
    }
    const auto& list = reply["result"]["list"];
    if (!list.is_array() || list.size() != 1 || !list[0].is_object()) return std::nullopt;
    const auto member = list[0].find(key);
    if (member == list[0].end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

// The number std::from_chars reads from the whole of `text`; nothing when it reads less.
std::optional<double> whole_number_of(const std::string& text) {
    double number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

void check_order_list(std::string_view text) {
    only_reply_errors([&] {
        const OrderListPage page = read_order_list(text);
        for (const auto& [id, record] : page.records) {
            require(!id.empty() && !record.external_order_id.value.empty(),
                    "an order record is taken without its ids");
            require(!page.malformed.contains(id), "an order is both read and malformed");
            require(tavro::fuzz::positive_or_unset(record.price) &&
                        tavro::fuzz::not_negative_or_unset(record.average_price),
                    "an order's price is infinite or negative");
            require(std::isfinite(record.filled_quantity) && record.filled_quantity >= 0,
                    "an order's filled quantity is not a number of at least 0");
            require(std::isfinite(record.fee) && finite_or_unset(record.pnl),
                    "an order's fee or profit is infinite");
        }
        require(!page.earliest_created ||
                    page.earliest_created->time_since_epoch() >= std::chrono::milliseconds(0),
                "a page reaches back before the epoch");
        if (page.records.size() != 1) return;
        const tavro::adapters::VenueOrderRecord& record = page.records.begin()->second;
        if (const auto quantity = member_of_only_listed(text, "qty")) {
            const auto number = whole_number_of(*quantity);
            require(number && std::isfinite(*number) && *number > 0,
                    "an order record of no positive quantity is taken");
        }
        if (const auto filled = member_of_only_listed(text, "cumExecQty")) {
            const auto number = whole_number_of(*filled);
            require(number && std::bit_cast<std::uint64_t>(*number) ==
                                  std::bit_cast<std::uint64_t>(record.filled_quantity),
                    "an order's filled quantity differs from its text");
        }
    });
}

void check_executions(std::string_view text) {
    only_reply_errors([&] {
        for (const Execution& fill : read_executions(text).fills) {
            require(!fill.trade_id.empty(), "a fill is taken without its id");
            require(std::isfinite(fill.price) && fill.price > 0 && std::isfinite(fill.quantity) &&
                        fill.quantity > 0,
                    "a fill's price or quantity is not a positive number");
            require(std::isfinite(fill.fee), "a fill's fee is infinite");
            require(fill.time >= 0 &&
                        fill.time <= std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::duration::max())
                                         .count(),
                    "a fill's time is negative or beyond the clock's");
            require(fill.market_role == tavro::MarketRole::maker ||
                        fill.market_role == tavro::MarketRole::taker,
                    "a fill has no market role");
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavro::fuzz::text_of(data, size);
    check_instruments(text);
    only_reply_errors([&] { read_account_name(text); });
    check_wallet(text);
    check_positions(text);
    check_order_list(text);
    check_executions(text);
    return 0;
}
