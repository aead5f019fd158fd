#include "support/broadcast_markers.hpp"

#include <algorithm>
#include <stdexcept>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::test {

std::vector<std::string> BroadcastMarkers::frames_during(adapters::Server& adapter,
                                                         IpnTestClient& client,
                                                         const std::function<void()>& action) {
    const std::string start = mark(adapter, client);
    action();
    const std::string end = mark(adapter, client);
    const auto frames = client.frames();
    const auto first = std::find(frames.begin(), frames.end(), start) + 1;
    return std::vector<std::string>(first, std::find(first, frames.end(), end));
}

std::string BroadcastMarkers::mark(adapters::Server& adapter, IpnTestClient& client) {
    const std::string text = "marker " + std::to_string(++markers);
    adapter.notify_journal_message(text);
    const std::string frame =
        ipn_frame(ipn::adapters::Broadcast_JournalRecord::topic, ipn::join_items({text, "0"}));
    if (!client.wait_for([&frame](const std::string& each) { return each == frame; })) {
        throw std::runtime_error("the marker never arrived");
    }
    return frame;
}

}  // namespace tavro::test
