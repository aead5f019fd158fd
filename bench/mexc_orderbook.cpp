// The MEXC adapter's depth road, in process: one "push.depth" frame (of one level, and of three)
// applied to a book of 20 levels a side, whole, from the connection's message hook to the
// Broadcast_Orderbook text handed to the IPN server; and a push that leaves the encoded book as
// it was, so that nothing is sent (but at the turn of a millisecond, which the text carries); and
// two of these roads taken apart into their steps. Each reports the median and the 99th
// percentile of its frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "adapters/mexc/depth_book.hpp"
#include "adapters/mexc/mexc_server.hpp"
#include "book_road_timing.hpp"
#include "support/ipn_test_client.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t SEEDED_VERSION = 96801927;
constexpr std::uint64_t SEEDED_TIME = 1587442022003;
constexpr int LEVELS = 20;

// An adapter that connects nowhere, with BTC_USDT:linear selected and its book seeded with 20
// levels a side (asks from 6860, bids from 6859.5, 0.5 apart), as a connection's snapshot leaves
// it.
struct Adapter {
    explicit Adapter(const tavro::test::TestCertificate& certificate)
        : folder(tavro::test::make_temporary_folder("tavro-bench-mexc-")) {
        const nlohmann::json settings = {{"ticker", "BTC_USDT:linear"}};
        std::ofstream(folder / "configuration.json") << settings.dump();
        server = std::make_unique<tavro::adapters::MexcServer>(
            tavro::test::free_port(),
            std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<tavro::InstanceConfiguration>(), certificate.certificate_chain_file(),
            certificate.private_key_file());
        server->wss_client.verbose = false;
        server->instrument.store(std::make_shared<tavro::Instrument>(
            "BTC_USDT:linear", "BTC_USDT", 0.5, 1, tavro::ContractType::linear, "USDT"));
        tavro::adapters::mexc::DepthUpdate snapshot{SEEDED_VERSION, SEEDED_TIME, {}, {}};
        for (int i = 0; i < LEVELS; ++i) {
            snapshot.asks.push_back({6860.0 + i * 0.5, 100.0 + i});
            snapshot.bids.push_back({6859.5 - i * 0.5, 200.0 + i});
        }
        std::lock_guard lock(server->orderbook_mutex);
        tavro::adapters::mexc::seed(server->depth_book, snapshot);
        server->broadcast_orderbook();
    }
    ~Adapter() {
        server.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    std::unique_ptr<tavro::adapters::MexcServer> server;
};

// The push of `version` with `asks`, as the venue documents it: levels and "version" in "data",
// the time in the frame's "ts".
std::string depth_push(std::uint64_t version, std::uint64_t ts, const std::string& asks) {
    return R"({"channel":"push.depth","data":{"asks":[)" + asks + R"(],"bids":[],"version":)" +
           std::to_string(version) + R"(},"symbol":"BTC_USDT","ts":)" + std::to_string(ts) + "}";
}

std::string level(double price, double size) {
    return "[" + std::to_string(price).substr(0, 6) + "," + std::to_string(size).substr(0, 5) +
           ",1]";
}

using tavro::bench::report;

// The levels of a book side, to tell whether pushes changed them.
template <typename Side>
std::vector<std::pair<double, double>> levels_of(const Side& side) {
    std::vector<std::pair<double, double>> levels;
    for (const auto& [price, line] : side) levels.emplace_back(price, line.size);
    return levels;
}

// Hands the push `make(version, frame)` of each next version to the message hook, timing the hook
// alone; the text is made before the clock starts. `changes_book`: whether the pushes change the
// levels, or leave the encoded book as it was (its text then differs only by the time of its
// encoding, in milliseconds, so that within a millisecond nothing is sent).
void hook_to_broadcast(benchmark::State& state,
                       const std::function<std::string(std::uint64_t, std::uint64_t)>& make,
                       bool changes_book) {
    tavro::test::TestCertificate certificate;
    Adapter adapter(certificate);
    auto& client = adapter.server->wss_client;
    std::vector<std::pair<double, double>> asks_before;
    {
        std::lock_guard lock(adapter.server->orderbook_mutex);
        asks_before = levels_of(adapter.server->orderbook.asks);
    }
    std::vector<double> times;
    times.reserve(1 << 20);
    std::uint64_t version = SEEDED_VERSION;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        const std::string text = make(++version, frame++);
        const auto start = Clock::now();
        client.notify_message(text);
        times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    std::lock_guard lock(adapter.server->orderbook_mutex);
    if (adapter.server->orderbook.version != version) state.SkipWithError("a push was not applied");
    if ((levels_of(adapter.server->orderbook.asks) != asks_before) != changes_book) {
        state.SkipWithError(changes_book ? "the book did not change" : "the book changed");
    }
    report(state, std::move(times), "road");
}

// The best ask's size changes with every push.
void mexc_depth_one_level_road(benchmark::State& state) {
    hook_to_broadcast(
        state,
        [](std::uint64_t version, std::uint64_t frame) {
            return depth_push(version, SEEDED_TIME + frame + 1,
                              level(6860.0, 1.0 + static_cast<double>(frame % 97)));
        },
        true);
}
BENCHMARK(mexc_depth_one_level_road)->Unit(benchmark::kNanosecond);

// Three asks: one replaced, one removed, one put back, as a busy book moves.
void mexc_depth_three_levels_road(benchmark::State& state) {
    hook_to_broadcast(
        state,
        [](std::uint64_t version, std::uint64_t frame) {
            const double size = 1.0 + static_cast<double>(frame % 97);
            return depth_push(version, SEEDED_TIME + frame + 1,
                              level(6860.5, size) + "," + level(6861.0, frame % 2 ? 0 : size) +
                                  "," + level(6861.5, size + 1));
        },
        true);
}
BENCHMARK(mexc_depth_three_levels_road)->Unit(benchmark::kNanosecond);

// The seeded best ask again, at the snapshot's time: the encoded book is the one already sent.
void mexc_depth_unchanged_road(benchmark::State& state) {
    hook_to_broadcast(
        state,
        [](std::uint64_t version, std::uint64_t) {
            return depth_push(version, SEEDED_TIME, level(6860.0, 100.0));
        },
        false);
}
BENCHMARK(mexc_depth_unchanged_road)->Unit(benchmark::kNanosecond);

// The road of a push taken apart into its steps (see tavro::bench::time_road_split): the frame
// read whole, applied to the book, encoded and handed to the IPN server, which serves. The texts
// are made before; each push is given the version that follows the book's as it is applied.
void split(benchmark::State& state, const std::function<std::string(std::uint64_t)>& make) {
    tavro::test::TestCertificate certificate;
    Adapter adapter(certificate);
    auto& server = *adapter.server;
    server.ipn_server->run();
    std::vector<std::string> texts;
    for (std::uint64_t frame = 0; frame < 64; ++frame) texts.push_back(make(frame));
    tavro::adapters::mexc::StreamFrame frame;
    tavro::bench::time_road_split(
        state, server, texts,
        [&frame](const std::string& text) {
            tavro::adapters::mexc::read_stream_frame(text, frame);
        },
        [&] {
            frame.depth.version = server.orderbook.version + 1;
            if (tavro::adapters::mexc::apply_push(server.depth_book, frame.depth) !=
                tavro::adapters::mexc::DepthStep::applied) {
                state.SkipWithError("a push was not applied");
            }
        },
        [&server] {
            // As the connection tells the encoder.
            const bool changed = server.depth_book.levels_changed;
            server.depth_book.levels_changed = false;
            return changed ? tavro::adapters::Server::BookLevels::may_have_changed
                           : tavro::adapters::Server::BookLevels::as_last_encoded;
        });
    server.ipn_server->stop();
}

void mexc_depth_one_level_split(benchmark::State& state) {
    split(state, [](std::uint64_t frame) {
        return depth_push(SEEDED_VERSION + 1, SEEDED_TIME + frame + 1,
                          level(6860.0, 1.0 + static_cast<double>(frame % 97)));
    });
}
BENCHMARK(mexc_depth_one_level_split)->Unit(benchmark::kNanosecond);

void mexc_depth_unchanged_split(benchmark::State& state) {
    split(state, [](std::uint64_t) {
        return depth_push(SEEDED_VERSION + 1, SEEDED_TIME, level(6860.0, 100.0));
    });
}
BENCHMARK(mexc_depth_unchanged_split)->Unit(benchmark::kNanosecond);

// The reading part of the one-level push alone: the frame read whole into plain values.
void mexc_depth_one_level_read(benchmark::State& state) {
    tavro::adapters::mexc::StreamFrame frame;
    std::vector<std::string> texts;
    for (std::uint64_t i = 0; i < 64; ++i) {
        texts.push_back(depth_push(SEEDED_VERSION + i + 1, SEEDED_TIME + i,
                                   level(6860.0, 1.0 + static_cast<double>(i))));
    }
    std::vector<double> times;
    times.reserve(1 << 20);
    std::size_t next = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        tavro::adapters::mexc::read_stream_frame(texts[next++ % texts.size()], frame);
        times.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    if (frame.kind != tavro::adapters::mexc::FrameKind::depth) state.SkipWithError("misread");
    report(state, std::move(times), "read");
}
BENCHMARK(mexc_depth_one_level_read)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
