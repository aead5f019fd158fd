#pragma once

#include <cstdint>
#include <vector>

namespace tavro::test {

// A level of a book side as a test compares it: price, size and the third value.
struct BookLine {
    double price;
    double size;
    std::uint64_t count;
    bool operator==(const BookLine&) const = default;
};

// The levels of a book side, best first.
template <typename Side>
std::vector<BookLine> lines_of(const Side& side) {
    std::vector<BookLine> lines;
    for (const auto& [price, line] : side) lines.push_back({line.price, line.size, line.count});
    return lines;
}

}  // namespace tavro::test
