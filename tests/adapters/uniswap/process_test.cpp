#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "entry_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/adapter_orders.hpp"
#include "support/order_event_table.hpp"
#include "support/order_life.hpp"
#include "uniswap_harness.hpp"
#include "venue_process_fixture.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

const char* const MACHINE = R"({"address":"10.0.0.7","device":"node-1","os":"Debian 12"})";
const std::string STANDIN = std::string(TAVRO_TEST_DATA_DIR) + "/../../support/uniswap/standin.js";

// A Uniswap instance of the product run as its own process, its scripts the stand-in's under the
// private configuration root.
class UniswapProcessTest : public EntryFixture {
protected:
    UniswapProcessTest() {
        write_machine_configuration(MACHINE);
        install_certificate();
        for (const std::string script : {"fetch_wallet", "swap", "mint", "remove"}) {
            std::filesystem::create_directories(scripts());
            std::filesystem::copy_file(STANDIN, scripts() / (script + ".js"));
        }
        // The first wallet answer comes at once; later ones every 200 ms, so that the polls
        // leave the machine to the instance and the last run ends soon after it.
        const auto answer = raw(fixture("wallet_full.json"));
        const nlohmann::json later = {{"pause_ms", 200}, {"raw", fixture("wallet_full.json")}};
        std::ofstream(scripts() / "scenario.json")
            << nlohmann::json{{"fetch_wallet", {{"calls", {answer}}, {"otherwise", later}}},
                              {"swap", {{"otherwise", raw(fixture("task_success.json"))}}}}
                   .dump();
    }

    std::filesystem::path scripts() const { return root / "etc/tavro-ng/webapp/uniswap"; }

    // Starts the instance "uniswap-local" on a free port; succeeds once its output holds `line`.
    ::testing::AssertionResult start_until(const std::string& line) {
        port = free_port();
        return start_instance_until(*this, "uniswap-local",
                                    R"({"port": )" + std::to_string(port) +
                                        R"(, "exchange": 4, "wallet": "0xAbCdEfGhIjKlMnOp"})",
                                    line, child);
    }

    void connect_client() { client = ready_instance_client(port); }
    void stop() { stop_instance(client, *child); }

    std::string registry_file(const std::string& id) const {
        std::ifstream file(root / "etc/tavro-ng" / id / "configuration.json");
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::uint16_t port = 0;
    // The client is declared after the child so that it leaves first.
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<IpnTestClient> client;
};

TEST_F(UniswapProcessTest, StartsPollsTheWalletAndRunsASwap) {
    // The start-up step follows the IPN endpoint's start.
    ASSERT_TRUE(start_until("Adapter is CONNECTED"));
    connect_client();
    const auto wallets =
        ipn_frame(events::Broadcast_Wallets::topic,
                  R"([["ETH","1.50000000"],["USDC","2500.00000000"],["USDT","1.00000000"],)"
                  R"(["WETH","0.25000000"]])");
    ASSERT_TRUE(client->wait_for([&](const std::string& frame) { return frame == wallets; }, 30s))
        << child->output();
    EXPECT_TRUE(client->wait_for(
        [](const std::string& frame) {
            return frame == ipn_frame(events::Broadcast_ExchangeAccount::topic, "0xAbC...lMnOp");
        },
        30s));
    EXPECT_THAT(registry_file("uniswap-local"),
                ::testing::HasSubstr(R"("ticker":"WETH-USDC:pool")"));

    client->send(
        ipn_frame(events::BlockchainSwapTask::topic, items({"SWAP1", "WETH", "USDC", "0.25"})));
    const auto finished = client->wait_for(
        [](const std::string& frame) {
            if (!has_topic(frame, events::BlockchainSwapTaskUpdate::topic)) return false;
            return nlohmann::json::parse(payload_of(frame)).at("state") == 7;
        },
        30s);
    ASSERT_TRUE(finished.has_value()) << child->output();
    EXPECT_EQ(nlohmann::json::parse(payload_of(*finished)).at("result"), 1);

    stop();
}

TEST_F(UniswapProcessTest, RefusesAnOrderAsAVenueWithoutOrderEntry) {
    ASSERT_TRUE(start_until("Adapter is OPERATIVE"));
    connect_client();
    ASSERT_TRUE(client->wait_for(
        [](const std::string& frame) {
            return frame == ipn_frame(events::Broadcast_Instrument::topic, "WETH-USDC:pool");
        },
        30s));

    Order order;
    order.internal_order_id.value = "U1";
    order.instrument_id = "WETH-USDC:pool";
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity.value = 1;
    order.price.value = 2000;
    client->send(ipn_frame(events::PlaceOrder::topic, order.dump()));
    const auto rejected =
        ipn_frame(events::Broadcast_OrderRejected::topic,
                  items({"U1", "1", "Order entry is not supported on this venue"}));
    EXPECT_TRUE(client->wait_for([&](const std::string& frame) { return frame == rejected; }, 30s))
        << child->output();

    stop();
}

TEST_F(UniswapProcessTest, AFourCharacterWalletEndsTheStart) {
    write_instance_registry("uniswap-local", R"({"port": )" + std::to_string(free_port()) +
                                                 R"(, "exchange": 4, "wallet": "0x12"})");
    const auto outcome = run(PRODUCT_PROGRAM, {"--run", "uniswap-local"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(unwrapped(outcome.output),
                ::testing::HasSubstr("The \"wallet\" \"0x12\" is shorter than five characters"));
}

// Uniswap takes no orders: an order is refused (reason 1) before anything else happens, and the
// order events heard are those the documents' table lists for Uniswap.
TEST_F(UniswapProcessTest, OrderEventsAreThoseTheDocumentsListForUniswap) {
    const OrderEventTable table = OrderEventTable::of_documents();
    const auto port = free_port();
    write_instance_registry("uniswap-life",
                            R"({"port": )" + std::to_string(port) +
                                R"(, "exchange": 4, "wallet": "0xAbCdEfGhIjKlMnOp"})");
    const auto child = start(PRODUCT_PROGRAM, {"--run", "uniswap-life"});
    ASSERT_TRUE(child->wait_for_output("Adapter is CONNECTED", CHILD_TIME_LIMIT))
        << child->output();
    auto client = ready_ipn_client(port);
    const std::string operative = ipn_frame(events::Broadcast_ExchangeOperative::topic, "1");
    ASSERT_TRUE(client->wait_for([&](const std::string& frame) { return frame == operative; }, 30s))
        << child->output();

    client->send(limit_order_frame("L1", "WETH-USDC:pool", OrderSide::buy, 1, 2000));
    ASSERT_TRUE(heard_order_status(*client, "L1", OrderStatus::rejected, 30s)) << child->output();
    EXPECT_TRUE(client->wait_for(
        [](const std::string& frame) {
            return has_topic(frame, events::Broadcast_OrderRejected::topic) &&
                   payload_of(frame).rfind(
                       std::string("L1") + ipn::ITEM_SEPARATOR + "1" + ipn::ITEM_SEPARATOR, 0) == 0;
        },
        30s));

    EXPECT_TRUE(agree_with_column(table, "Uniswap", client->frames()));
    client.reset();
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait_for_exit(CHILD_TIME_LIMIT), 0) << child->output() << child->errors();
}

}  // namespace
}  // namespace tavro::test
