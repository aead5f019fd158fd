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

}  // namespace tavro::test
