#include "support/reading_comparison.hpp"

#include <bit>

namespace tavro::test {

LevelBits bits_of(const std::vector<adapters::BookLevel>& levels) {
    LevelBits bits;
    for (const adapters::BookLevel& level : levels) {
        bits.emplace_back(std::bit_cast<std::uint64_t>(level.price),
                          std::bit_cast<std::uint64_t>(level.size));
    }
    return bits;
}

}  // namespace tavro::test
