#include "account_harness.hpp"

#include <algorithm>
#include <stdexcept>

#include "ipn/events_adapters.hpp"

namespace tavro::adapters::okx::testing {

namespace events = ipn::adapters;

AccountHarness::AccountHarness(const std::string& instrument_id) : adapter(*okx.adapter) {
    okx.serve_ipn();
    okx.script_reference_data();
    adapter.fetch_instruments_list();
    if (!instrument_id.empty()) okx.select(instrument_id);
    client = okx.ready_client();
    if (!client->wait_for_topic(events::Broadcast_ExchangeOperative::topic)) {
        throw std::runtime_error("no snapshot");
    }
}

std::vector<std::string> AccountHarness::during(const std::function<void()>& action) {
    // Frames broadcast before the action may still be on their way: start after a marker too.
    auto mark = [&] {
        const std::string text = "marker " + std::to_string(++markers);
        adapter.notify_journal_message(text);
        const std::string frame = journal(text, 0);
        if (!client->wait_for([&frame](const std::string& each) { return each == frame; })) {
            throw std::runtime_error("the marker never arrived");
        }
        return frame;
    };
    const std::string start = mark();
    action();
    const std::string end = mark();
    const auto frames = client->frames();
    const auto first = std::find(frames.begin(), frames.end(), start);
    const auto last = std::find(first, frames.end(), end);
    return std::vector<std::string>(first + 1, last);
}

std::string ipn(std::uint16_t topic, const std::string& payload) {
    return test::ipn_frame(topic, payload);
}

std::string journal(const std::string& text, int type) {
    return ipn(events::Broadcast_JournalRecord::topic, text + '\x1F' + std::to_string(type));
}

std::vector<std::string> payloads(const std::vector<std::string>& frames, std::uint16_t topic) {
    std::vector<std::string> found;
    const std::string prefix = ipn(topic, "");
    for (const auto& frame : frames) {
        if (frame.rfind(prefix, 0) == 0) found.push_back(frame.substr(prefix.size()));
    }
    return found;
}

}  // namespace tavro::adapters::okx::testing
