#include "adapters/mexc/exact_depth_push.hpp"

#include "adapters/exact_layout.hpp"

namespace tavro::adapters::mexc {

bool read_exact_depth_push(std::string_view text, DepthUpdate& depth) {
    ExactLayout layout(text);
    if (!layout.take(R"({"channel":"push.depth","data":{"asks":[)") ||
        !layout.levels_rest(depth.asks, &ExactLayout::number) || !layout.take(R"(,"bids":[)") ||
        !layout.levels_rest(depth.bids, &ExactLayout::number) || !layout.take(R"(,"version":)")) {
        return false;
    }
    const auto version = layout.whole_number();
    if (!version || !layout.take(R"(},"symbol":")") || !layout.plain_string_rest() ||
        !layout.take(R"(,"ts":)")) {
        return false;
    }
    const auto time = layout.whole_number();
    if (!time || !layout.take('}') || !layout.at_end()) return false;
    depth.version = *version;
    depth.time = *time;
    return true;
}

}  // namespace tavro::adapters::mexc
