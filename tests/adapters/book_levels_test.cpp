#include "adapters/book_levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "foundation/orderbook.hpp"

namespace tavro::adapters {
namespace {

// Every entry of a side with its key's bits, so that a key of the other zero tells.
template <typename Side>
std::vector<std::tuple<std::uint64_t, double, double, std::uint64_t>> entries_of(const Side& side) {
    std::vector<std::tuple<std::uint64_t, double, double, std::uint64_t>> entries;
    for (const auto& [key, line] : side) {
        entries.emplace_back(std::bit_cast<std::uint64_t>(key), line.price, line.size, line.count);
    }
    return entries;
}

// The side the levels make on their own: each level in turn, the line of a later one at a price
// replacing the earlier's.
template <typename Side>
Side side_of(const std::vector<BookLevel>& levels, std::uint64_t ts) {
    Side side;
    for (const BookLevel& level : levels) {
        side.insert_or_assign(level.price, Orderbook::line{level.price, level.size, ts});
    }
    return side;
}

// Levels near the side's, as a venue's next snapshot has them: mostly the same prices, some
// gone, some new, now and then a zero of the other sign; in the side's order or, now and then,
// shuffled or with a price twice.
template <typename Side>
std::vector<BookLevel> next_levels(std::mt19937_64& random) {
    std::uniform_int_distribution<int> tick(0, 30);
    std::uniform_int_distribution<int> count(0, 12);
    std::vector<BookLevel> levels;
    for (int level = count(random); level > 0; --level) {
        const int at = tick(random);
        const double price = at == 0 ? (tick(random) % 2 == 0 ? 0.0 : -0.0) : 100 + 0.5 * at;
        levels.push_back({price, 0.1 * tick(random)});
    }
    const auto before = Side().key_comp();
    std::sort(levels.begin(), levels.end(),
              [&](const BookLevel& a, const BookLevel& b) { return before(a.price, b.price); });
    switch (tick(random) % 4) {
        case 0:
            std::shuffle(levels.begin(), levels.end(), random);
            break;
        case 1:
            if (!levels.empty()) levels.push_back({levels.front().price, 9});
            break;
        default:
            // In order, each price once.
            levels.erase(std::unique(levels.begin(), levels.end(),
                                     [](const BookLevel& a, const BookLevel& b) {
                                         return a.price == b.price;
                                     }),
                         levels.end());
            break;
    }
    return levels;
}

template <typename Side>
void replaces_like_the_levels_alone() {
    std::mt19937_64 random(106);
    Side side;
    for (std::uint64_t ts = 1; ts <= 5000; ++ts) {
        const std::vector<BookLevel> levels = next_levels<Side>(random);
        replace_levels(side, levels, ts);
        ASSERT_EQ(entries_of(side), entries_of(side_of<Side>(levels, ts))) << "snapshot " << ts;
    }
}

TEST(ReplaceLevels, LeavesTheSideTheSnapshotAloneMakesWhateverItHeld) {
    replaces_like_the_levels_alone<std::map<double, Orderbook::line>>();
    replaces_like_the_levels_alone<std::map<double, Orderbook::line, std::greater<double>>>();
}

}  // namespace
}  // namespace tavro::adapters
