#include "running_road_fixture.hpp"

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "ipn/event.hpp"
#include "support/adapter_orders.hpp"
#include "support/fixture_reader.hpp"
#include "support/waits.hpp"

namespace tavro::adapters::okx::order_testing {

RunningRoad::RunningRoad() {
    harness.script_reference_data();
    harness.venue.enable_trading(
        nlohmann::json::parse(test::read_fixture("okx", "instruments_swap.json")).at("data").dump(),
        {{"ETH", 100}});
    for (const std::string path :
         {"/api/v5/public/funding-rate-history", "/api/v5/account/bills"}) {
        harness.venue.reply(path, "[]");
    }
    adapter.cycle_pause = std::chrono::hours(24);
    adapter.run();
    if (!wake_until([&] { return adapter.operative.get(); })) {
        throw std::runtime_error("the adapter never became operative");
    }
    client = harness.ready_client();
}

RunningRoad::~RunningRoad() {
    client.reset();
    auto stopped = std::async(std::launch::async, [&] { adapter.stop(); });
    while (stopped.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        adapter.wake_worker();
    }
    stopped.get();
}

bool RunningRoad::wake_until(const std::function<bool()>& condition) {
    return test::eventually([&] {
        adapter.wake_worker();
        return condition();
    });
}

void RunningRoad::place(const std::string& id, double price) {
    client->send(test::limit_order_frame(id, INSTRUMENT, OrderSide::buy, 2, price));
}

std::optional<std::string> RunningRoad::wait_for_broadcast(std::uint16_t topic,
                                                           const std::string& id) {
    const std::string start = id + ipn::ITEM_SEPARATOR;
    const auto frame = client->wait_for([&](const std::string& frame) {
        return test::has_topic(frame, topic) && test::payload_of(frame).rfind(start, 0) == 0;
    });
    if (!frame) return std::nullopt;
    return test::payload_of(*frame);
}

std::size_t RunningRoad::requests(const std::string& op, const std::string& id) const {
    std::size_t count = 0;
    for (const auto& frame : harness.venue.frames("/ws/v5/private")) {
        count += frame.text.find("\"op\":\"" + op + "\"") != std::string::npos &&
                 frame.text.find("\"clOrdId\":\"" + id + "\"") != std::string::npos;
    }
    return count;
}

}  // namespace tavro::adapters::okx::order_testing
