#pragma once

#include <cmath>
#include <optional>

#include "adapters/okx/order_parse.hpp"
#include "adapters/okx/position_record.hpp"
#include "fuzz_check.hpp"

// What a venue record read whole may hold: the signs and ranges the venue documents.
namespace tavro::fuzz::okx {

inline bool is_absent_or_amount(const std::optional<double>& figure) {
    return !figure || is_book_amount(*figure);
}

inline bool is_absent_or_finite(const std::optional<double>& figure) {
    return !figure || std::isfinite(*figure);
}

// The quantity finite and above zero; the other sizes and the prices finite and not negative;
// the fee and the profit finite, of either sign.
inline void check_order_fields(const adapters::okx::OrderFields& fields) {
    require(!fields.quantity || (std::isfinite(*fields.quantity) && *fields.quantity > 0),
            "an order object gives a quantity that is not above zero, or not finite");
    require(is_absent_or_amount(fields.price) && is_absent_or_amount(fields.average_price) &&
                is_absent_or_amount(fields.filled_quantity),
            "an order object gives a negative or non-finite size or price");
    require(is_absent_or_finite(fields.fee) && is_absent_or_finite(fields.pnl),
            "an order object gives a non-finite fee or profit");
}

// The quantity and the profit finite, of either sign; the two prices not negative, or unset.
inline void check_position_record(const adapters::okx::PositionRecord& record) {
    require(std::isfinite(record.quantity) && std::isfinite(record.unrealised_profit),
            "a position record gives a non-finite quantity or profit");
    require((std::isnan(record.entry_price) || is_book_amount(record.entry_price)) &&
                (std::isnan(record.liquidation_price) || is_book_amount(record.liquidation_price)),
            "a position record gives a negative or infinite price");
}

}  // namespace tavro::fuzz::okx
