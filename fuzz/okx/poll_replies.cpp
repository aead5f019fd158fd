// Replies of the REST polls, each read as its poll reads it: instruments, fills, funding rates
// and fee bills, the set-leverage answer, positions and pending orders; and the replies of the
// order queries, read into the venue's records of orders, and of its fill list, read into the
// core's trade records. Only the documented errors escape and every number taken is finite, of
// the sign the venue documents: sizes, prices and contract values not negative (tick, lot and
// contract value above zero, and an order's quantity), a leverage above zero, fees, profits and
// funding rates of either sign.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "adapters/okx/account_command_texts.hpp"
#include "adapters/okx/fill_record.hpp"
#include "adapters/okx/funding_records.hpp"
#include "adapters/okx/order_parse.hpp"
#include "adapters/okx/order_query_replies.hpp"
#include "adapters/okx/position_record.hpp"
#include "adapters/okx/reference_records.hpp"
#include "adapters/okx/venue_replies.hpp"
#include "fuzz_check.hpp"
#include "okx/data_elements.hpp"
#include "okx/record_checks.hpp"

namespace {

using nlohmann::json;
using namespace tavro::adapters::okx;
using tavro::adapters::Sign;
using tavro::fuzz::require;

// The errors a malformed reply is documented to raise out of the readers.
template <typename Read>
void only_reply_errors(Read&& read) {
    tavro::fuzz::only_throws<json::exception, std::invalid_argument, std::runtime_error,
                             simdjson::simdjson_error>(read);
}

void check_instrument(const json& element) {
    for (const char* kind : {"FUTURES", "SWAP", "SPOT"}) {
        only_reply_errors([&] {
            const auto instrument = read_instrument(element, kind);
            if (!instrument) return;
            require(std::isfinite(instrument->tick_size) && instrument->tick_size > 0 &&
                        std::isfinite(instrument->lot_size) && instrument->lot_size > 0 &&
                        std::isfinite(instrument->contract_value) && instrument->contract_value > 0,
                    "an instrument has a size that is not a positive number");
            require(instrument->instrument_code <= INT32_MAX,
                    "an instrument code does not fit a signed 32-bit integer");
            require(std::string(kind) == "SPOT" || instrument->max_leverage >= 1,
                    "a derivative's highest leverage is below 1");
        });
    }
}

void check_fill(json element) {
    only_reply_errors([&] {
        const auto trade = fill_record(element, tavro::Letter::none);
        require(std::isfinite(trade.fee.value) && tavro::fuzz::is_book_amount(trade.amount.value) &&
                    tavro::fuzz::is_book_amount(trade.price.value),
                "a fill has a non-finite or negative figure");
    });
}

void check_funding(const json& element) {
    only_reply_errors([&] {
        LastFunding last;
        last.time = std::chrono::system_clock::time_point{};
        if (last.take_rate_record(element)) {
            require(std::isfinite(last.rate.value), "a funding rate in percent is infinite");
        }
        // The same record as a fee bill of that settlement.
        if (last.take_fee_bill(element)) {
            require(std::isfinite(last.amount.value), "a funding fee is infinite");
        }
    });
}

// The reply as a funding-rate history and as the fee bills of that history.
void check_history(const json& reply) {
    only_reply_errors([&] {
        auto entries = read_rate_history(reply);
        apply_fee_bills(entries, reply);
        require(!json::parse(history_text(entries), nullptr, false).is_discarded(),
                "the funding history is no JSON text");
    });
}

void check_element(const json& element) {
    check_instrument(element);
    check_fill(element);
    check_funding(element);
    only_reply_errors([&] {
        require(std::isfinite(percent_member(element, "maker")) &&
                    std::isfinite(number_member(element, "maxBuy", Sign::not_negative)),
                "a fee rate or size limit is infinite");
    });
    only_reply_errors([&] {
        const auto venue_time = time_member(element, "ts");
        milliseconds_ahead(std::chrono::system_clock::now(), venue_time);
    });
}

void check_simdjson_replies(const std::string& text) {
    only_reply_errors([&] {
        const LeverageReply reply = read_set_leverage_reply(text);
        require(!reply.accepted || (std::isfinite(reply.leverage) && reply.leverage > 0),
                "a leverage set is not above zero");
    });
    tavro::fuzz::okx::for_each_data_element(text, [](simdjson::ondemand::value element) {
        only_reply_errors([&] {
            simdjson::ondemand::object object;
            if (element.get_object().get(object)) return;
            tavro::fuzz::okx::check_order_fields(read_order_object(object));
        });
    });
    Frame frame(text);
    if (frame.error != simdjson::SUCCESS) return;
    only_reply_errors([&] {
        read_position_records(frame.document.find_field_unordered("data").get_array(),
                              tavro::fuzz::okx::check_position_record);
    });
}

bool is_unset_or(double figure, bool (*holds)(double)) {
    return std::isnan(figure) || holds(figure);
}

bool is_finite(double figure) { return std::isfinite(figure); }

// The replies of the order queries: never an error; a record only in a complete answer, each
// with its venue id, a documented state and figures of the venue's signs, or unset.
void check_order_query_reply(const std::string& text) {
    // The reader answers every text; anything it throws ends the run.
    const OrderQueryReply reply = read_order_query_reply(text);
    require(reply.answered() || reply.orders.empty(), "an order record read from a refusal");
    require(reply.orders.size() <= reply.elements, "more order records than elements");
    for (const QueriedOrder& order : reply.orders) {
        const auto& record = order.record;
        require(!record.external_order_id.value.empty(), "an order record without its venue id");
        require(record.status == tavro::OrderStatus::live ||
                    record.status == tavro::OrderStatus::filled ||
                    record.status == tavro::OrderStatus::cancelled,
                "an order record of a state the venue does not give");
        require(is_unset_or(record.price, tavro::fuzz::is_book_amount) &&
                    is_unset_or(record.filled_quantity, tavro::fuzz::is_book_amount) &&
                    is_unset_or(record.average_price, tavro::fuzz::is_book_amount),
                "an order record gives a negative or infinite size or price");
        require(is_unset_or(record.fee, is_finite) && is_unset_or(record.pnl, is_finite),
                "an order record gives an infinite fee or profit");
        require(record.status == tavro::OrderStatus::cancelled || record.note.empty(),
                "an order record not cancelled carries a cancellation note");
    }
}

// A page of the fill list as the order check reads it: never an error; a fill only in a complete
// answer, each with a finite fee, and a size and a price finite and not negative.
void check_fill_page(const std::string& text) {
    const FillPage page = read_fill_page(text, tavro::Letter::none);
    require(page.answered() || page.trades.empty(), "a fill read from a refusal");
    require(page.trades.size() <= page.elements, "more fills than elements");
    for (const auto& trade : page.trades) {
        require(std::isfinite(trade.fee.value) && tavro::fuzz::is_book_amount(trade.amount.value) &&
                    tavro::fuzz::is_book_amount(trade.price.value),
                "a fill of a page has a non-finite or negative figure");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(tavro::fuzz::text_of(data, size));
    check_simdjson_replies(text);
    check_order_query_reply(text);
    check_fill_page(text);
    const json reply = json::parse(text, nullptr, false);
    if (reply.is_discarded()) return 0;
    for (const json& element : reply_data(reply)) check_element(element);
    check_history(reply);
    return 0;
}
