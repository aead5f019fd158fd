// The KuCoin adapter's market-data road, in process, for the book snapshots it subscribes ("obu"
// of 1 and of 5 levels): whole, from the public client's message hook to the Broadcast_Orderbook
// text handed to the IPN server; the frame read whole into plain values apart; and the road taken
// apart into its steps. Each reports the median and the 99th percentile of its frames.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/market_data_parse.hpp"
#include "adapters/venue_numbers.hpp"
#include "book_road_timing.hpp"
#include "support/ipn_test_client.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"

namespace {

using namespace tavro::adapters::kucoin;

std::string level(double price, double size) {
    return "[\"" + std::to_string(price).substr(0, 7) + "\",\"" +
           std::to_string(size).substr(0, 5) + "\"]";
}

// `levels` asks above 60000 and bids below it, sizes varying with `frame`.
std::string snapshot(int levels, int frame) {
    std::string asks;
    std::string bids;
    for (int i = 0; i < levels; ++i) {
        const std::string separator = i == 0 ? "" : ",";
        asks += separator + level(60000.1 + i * 0.1, 1 + 0.001 * ((frame + i) % 97));
        bids += separator + level(59999.9 - i * 0.1, 2 + 0.001 * ((frame + i) % 89));
    }
    return R"({"T":"obu.FUTURES","d":{"a":[)" + asks + R"(],"b":[)" + bids + "]}}";
}

std::vector<std::string> snapshots(int levels) {
    std::vector<std::string> texts;
    for (int frame = 0; frame < 64; ++frame) texts.push_back(snapshot(levels, frame));
    return texts;
}

void read_only(benchmark::State& state, const std::vector<std::string>& texts) {
    PublicFrame frame;
    tavro::bench::time_each_frame(state, texts, "parse", [&frame](const std::string& text) {
        read_public_frame(text, frame);
    });
    if (frame.kind != PublicFrameKind::book || frame.asks.empty()) state.SkipWithError("misread");
}

void kucoin_obu1_parse(benchmark::State& state) { read_only(state, snapshots(1)); }
BENCHMARK(kucoin_obu1_parse)->Unit(benchmark::kNanosecond);

void kucoin_obu5_parse(benchmark::State& state) { read_only(state, snapshots(5)); }
BENCHMARK(kucoin_obu5_parse)->Unit(benchmark::kNanosecond);

// An adapter that connects nowhere, with XBTUSDTM:linear selected, as the public connection's
// opening leaves it.
struct Adapter {
    explicit Adapter(const tavro::test::TestCertificate& certificate)
        : folder(tavro::test::make_temporary_folder("tavro-bench-kucoin-")) {
        const nlohmann::json settings = {{"ticker", "XBTUSDTM:linear"}, {"channel", "5"}};
        std::ofstream(folder / "configuration.json") << settings.dump();
        server = std::make_unique<tavro::adapters::KuCoinServer>(
            tavro::test::free_port(),
            std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<tavro::InstanceConfiguration>(), certificate.certificate_chain_file(),
            certificate.private_key_file());
        server->public_client.verbose = false;
        {
            std::lock_guard lock(server->instruments_mutex);
            server->instruments.insert(std::make_shared<tavro::Instrument>(
                "XBTUSDTM:linear", "XBTUSDTM", 0.1, 1, tavro::ContractType::linear, "USDT"));
        }
        server->on_public_client_connected(&server->public_client);
    }
    ~Adapter() {
        server.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    std::unique_ptr<tavro::adapters::KuCoinServer> server;
};

// The whole road of each frame: the message hook, the frame read whole, the book replaced under
// its lock and the Broadcast_Orderbook text made and handed over.
void hook_to_broadcast(benchmark::State& state, const std::vector<std::string>& texts) {
    tavro::test::TestCertificate certificate;
    Adapter adapter(certificate);
    auto& client = adapter.server->public_client;
    tavro::bench::time_each_frame(
        state, texts, "road", [&client](const std::string& text) { client.notify_message(text); });
    {
        std::lock_guard lock(adapter.server->orderbook_mutex);
        if (adapter.server->last_orderbook_payload.empty()) state.SkipWithError("nothing sent");
    }
}

void kucoin_obu1_snapshot_road(benchmark::State& state) { hook_to_broadcast(state, snapshots(1)); }
BENCHMARK(kucoin_obu1_snapshot_road)->Unit(benchmark::kNanosecond);

void kucoin_obu5_snapshot_road(benchmark::State& state) { hook_to_broadcast(state, snapshots(5)); }
BENCHMARK(kucoin_obu5_snapshot_road)->Unit(benchmark::kNanosecond);

// The road of each frame taken apart into its steps (see tavro::bench::time_road_split): the
// frame read whole, the book replaced, encoded and handed to the IPN server, which serves.
void split(benchmark::State& state, const std::vector<std::string>& texts) {
    tavro::test::TestCertificate certificate;
    Adapter adapter(certificate);
    auto& server = *adapter.server;
    server.ipn_server->run();
    PublicFrame frame;
    tavro::bench::time_road_split(
        state, server, texts, [&frame](const std::string& text) { read_public_frame(text, frame); },
        [&] {
            const auto received = server.now();
            const std::uint64_t stamp = tavro::adapters::timestamp_milliseconds(received);
            server.orderbook.timestamp = received;
            tavro::adapters::replace_levels(server.orderbook.asks, frame.asks, stamp);
            tavro::adapters::replace_levels(server.orderbook.bids, frame.bids, stamp);
        });
    server.ipn_server->stop();
}

void kucoin_obu1_snapshot_split(benchmark::State& state) { split(state, snapshots(1)); }
BENCHMARK(kucoin_obu1_snapshot_split)->Unit(benchmark::kNanosecond);

void kucoin_obu5_snapshot_split(benchmark::State& state) { split(state, snapshots(5)); }
BENCHMARK(kucoin_obu5_snapshot_split)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
