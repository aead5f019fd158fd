// A new private login of a KuCoin adapter run as the product runs it, with 60 orders resting at
// the local KuCoin venue and in the registry, and every REST answer of the venue 150 ms late: the
// venue drops the private connection and the adapter logs in again as it does. Measured from the
// venue's receipt of that login to the last order's check settled (the time shown and settled_ms),
// with the REST requests the venue received from the drop on: order_requests on its order lists
// and order detail, rest_requests in all.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kucoin_local_run_parts.hpp"
#include "running_order_road.hpp"

namespace {

using tavro::bench::KuCoinLocalRun;
using tavro::bench::SteadyTime;
using tavro::test::KuCoinVenue;

constexpr int RESTING_ORDERS = 60;
constexpr std::chrono::milliseconds REST_DELAY{150};

// When the venue received a private login, noted on the venue's thread.
class LoginArrival {
public:
    void note(const tavro::test::VenueFrame& frame) {
        if (frame.path != KuCoinVenue::PRIVATE_PATH) return;
        if (frame.text.find(R"("op":"auth")") == std::string::npos) return;
        const SteadyTime arrived = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        if (!login) login = arrived;
    }

    std::optional<SteadyTime> take() {
        std::lock_guard lock(mutex);
        return login;
    }

private:
    std::mutex mutex;
    std::optional<SteadyTime> login;
};

std::size_t pending_checks(tavro::adapters::Server& adapter) {
    std::lock_guard lock(adapter.orders_mutex);
    return adapter.order_checks.size();
}

// Waits until `condition` holds, looking every millisecond; false after `limit`.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool order_path(const std::string& path) {
    for (const char* order_query_path : KuCoinLocalRun::order_query_paths) {
        if (path == order_query_path) return true;
    }
    return false;
}

void login_with_resting_orders(benchmark::State& state) {
    // Before the road, whose venue notes the logins in it to the end.
    LoginArrival arrival;
    tavro::bench::RunningOrderRoad<KuCoinLocalRun> road;
    for (int number = 1; number <= RESTING_ORDERS; ++number) {
        if (!road.place("R" + std::to_string(number))) {
            state.SkipWithError("a resting order was not accepted");
            return;
        }
    }
    road.venue.set_rest_delay("", REST_DELAY);
    road.venue.set_frame_script([&](const tavro::test::VenueFrame& frame) {
        road.arrivals.note(frame.text);
        arrival.note(frame);
        return std::optional<std::string>();
    });
    for (auto _ : state) {
        const std::size_t requests_before = road.venue.requests().size();
        road.venue.drop_connections(KuCoinVenue::PRIVATE_PATH);
        const bool checked = wait_until([&] { return pending_checks(*road.adapter) > 0; },
                                        std::chrono::seconds(60)) &&
                             wait_until([&] { return pending_checks(*road.adapter) == 0; },
                                        std::chrono::seconds(120));
        const SteadyTime settled = std::chrono::steady_clock::now();
        const auto login = arrival.take();
        if (!checked || !login) {
            state.SkipWithError("the login's checks never settled");
            return;
        }
        const std::chrono::duration<double> spent = settled - *login;
        state.SetIterationTime(spent.count());
        state.counters["settled_ms"] = spent.count() * 1e3;
        const auto requests = road.venue.requests();
        std::size_t order_requests = 0;
        for (std::size_t index = requests_before; index < requests.size(); ++index) {
            order_requests += order_path(requests[index].path) ? 1 : 0;
        }
        state.counters["order_requests"] = static_cast<double>(order_requests);
        state.counters["rest_requests"] = static_cast<double>(requests.size() - requests_before);
    }
    state.counters["resting_orders"] = RESTING_ORDERS;
}
BENCHMARK(login_with_resting_orders)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
