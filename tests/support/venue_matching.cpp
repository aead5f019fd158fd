#include "support/venue_matching.hpp"

#include <algorithm>
#include <cmath>

namespace tavro::test {

namespace {

// Less than this is nothing left to trade.
constexpr double nothing_left = 1e-12;

}  // namespace

bool multiple_of(double value, double step) {
    const double steps = value / step;
    return std::fabs(steps - std::round(steps)) < 1e-6;
}

bool crosses(bool buy, double price, const BookLevel& level) {
    return buy ? level.price <= price : level.price >= price;
}

std::vector<BookLevel> taker_trades(const std::vector<BookLevel>& levels, bool buy,
                                    std::optional<double> limit, double quantity) {
    std::vector<BookLevel> trades;
    double left = quantity;
    for (const auto& level : levels) {
        if (left <= nothing_left || (limit && !crosses(buy, *limit, level))) break;
        const double size = std::min(level.size, left);
        // A level without a positive price or size is nothing to trade with.
        if (size <= 0 || level.price <= 0) continue;
        trades.push_back({level.price, size});
        left -= size;
    }
    return trades;
}

double resting_trade(const std::vector<BookLevel>& levels, bool buy, double price, double left) {
    if (levels.empty() || !crosses(buy, price, levels.front())) return 0;
    return std::max(0.0, std::min(levels.front().size, left));
}

double trade_position(NetPosition& position, double change, double price, bool inverse,
                      double lot) {
    const double held = position.size;
    const double size = std::fabs(change);
    double closed_profit = 0;
    if (held == 0 || (held > 0) == (change > 0)) {
        position.average_price =
            (position.average_price * std::fabs(held) + price * size) / (std::fabs(held) + size);
    } else {
        const double closed = std::min(std::fabs(held), size);
        const double direction = held > 0 ? 1 : -1;
        closed_profit = inverse ? direction * closed * (1 / position.average_price - 1 / price)
                                : direction * closed * (price - position.average_price);
        if (size > std::fabs(held)) position.average_price = price;
    }
    position.size = held + change;
    if (std::fabs(position.size) < lot / 2) {
        position.size = 0;
        position.average_price = 0;
    }
    return closed_profit;
}

}  // namespace tavro::test
