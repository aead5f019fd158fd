#include "adapters/okx/exact_books5.hpp"

#include <cstdint>

#include "adapters/exact_layout.hpp"
#include "adapters/venue_numbers.hpp"

namespace tavro::adapters::okx {

bool read_exact_books5(std::string_view text, BookSnapshot& snapshot) {
    ExactLayout layout(text);
    if (!layout.take(R"({"arg":{"channel":"books5","instId":")") || !layout.plain_string_rest() ||
        !layout.take(R"(},"data":[{"asks":[)") ||
        !layout.levels_rest(snapshot.asks, &ExactLayout::decimal_in_string) ||
        !layout.take(R"(,"bids":[)") ||
        !layout.levels_rest(snapshot.bids, &ExactLayout::decimal_in_string) ||
        !layout.take(R"(,"instId":")") || !layout.plain_string_rest() ||
        !layout.take(R"(,"ts":")")) {
        return false;
    }
    const auto ts = layout.whole_number();
    // A time whose nanoseconds the book's clock cannot hold is the parser's to refuse.
    if (!ts || !time_of_milliseconds(static_cast<std::int64_t>(*ts)) ||
        !layout.take(R"(","seqId":)") || !layout.whole_number() || !layout.take("}]}") ||
        !layout.at_end()) {
        return false;
    }
    snapshot.ts = static_cast<std::int64_t>(*ts);
    return true;
}

}  // namespace tavro::adapters::okx
