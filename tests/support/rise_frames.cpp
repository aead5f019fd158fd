#include "support/rise_frames.hpp"

#include <algorithm>

#include "ipn/events_adapters.hpp"

namespace tavro::test {

std::optional<std::vector<std::string>> unset_at_rise(IpnTestClient& client,
                                                      const std::vector<std::uint16_t>& topics) {
    const std::uint16_t flag = ipn::adapters::Broadcast_ExchangeOperative::topic;
    const std::string fall = ipn_frame(flag, "0");
    const std::string rise = ipn_frame(flag, "1");
    std::vector<std::string> frames;
    std::ptrdiff_t first = 0;
    std::ptrdiff_t risen = 0;
    const bool heard = eventually([&] {
        frames = client.frames();
        const auto last_fall = std::find(frames.rbegin(), frames.rend(), fall);
        if (last_fall == frames.rend()) return false;
        first = last_fall.base() - frames.begin();
        risen = std::find(frames.begin() + first, frames.end(), rise) - frames.begin();
        return risen < static_cast<std::ptrdiff_t>(frames.size());
    });
    if (!heard) return std::nullopt;
    std::vector<std::string> unset;
    for (const std::uint16_t topic : topics) {
        const auto last =
            std::find_if(frames.rbegin() + (static_cast<std::ptrdiff_t>(frames.size()) - risen),
                         frames.rend() - first,
                         [topic](const std::string& frame) { return has_topic(frame, topic); });
        if (last != frames.rend() - first && payload_of(*last) == "nan") unset.push_back(*last);
    }
    return unset;
}

}  // namespace tavro::test
