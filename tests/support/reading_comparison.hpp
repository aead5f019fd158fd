#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "adapters/book_levels.hpp"

namespace tavro::test {

// Book levels as two readers of one text left them, as the bits of their prices and sizes in
// order, so that a comparison tells a zero of the other sign and a difference in the last bit.
using LevelBits = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

LevelBits bits_of(const std::vector<adapters::BookLevel>& levels);

}  // namespace tavro::test
