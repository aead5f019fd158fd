#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/fixture_reader.hpp"
#include "support/order_event_table.hpp"
#include "support/order_life.hpp"
#include "venue_process_fixture.hpp"

namespace tavro::test {
namespace {

// An OKX instance of the product run as its own process against a local venue.
class OkxProcessTest : public VenueProcessFixture<OkxVenue> {
protected:
    OkxProcessTest() : VenueProcessFixture(1, okx_settings) {}
};

TEST_F(OkxProcessTest, StartsAgainstTheLocalVenueAndAnnouncesItself) {
    script_reference_data(venue, [] { return std::chrono::system_clock::now(); });
    ASSERT_TRUE(start_until("Server time shift: ", "okx-local"));

    std::vector<std::string> targets;
    for (const auto& request : venue.requests()) {
        EXPECT_TRUE(request.accepted()) << request.target();
        targets.push_back(request.target());
    }
    ASSERT_GE(targets.size(), 5u);
    targets.resize(5);
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/v5/public/instruments?instType=FUTURES",
                                                 "/api/v5/public/instruments?instType=SWAP",
                                                 "/api/v5/public/instruments?instType=SPOT",
                                                 "/api/v5/account/config", "/api/v5/public/time"}));
    EXPECT_THAT(unwrapped(child->output()),
                ::testing::ContainsRegex("Server time shift: -?[0-9]+ ms"));

    // The IPN endpoint listens before the worker starts.
    connect_client();
    const auto list = client->wait_for_topic(ipn::adapters::Broadcast_InstrumentsList::topic, 30s);
    ASSERT_TRUE(list.has_value());
    for (const std::string id : {"ETH-USD-SWAP:inverse", "BTC-USDT-SWAP:linear",
                                 "BTC-USD-241227:inverse", "ETH-USDT:spot"}) {
        EXPECT_NE(list->find(id), std::string::npos) << id;
    }
    const std::vector<std::string> announcement{
        ipn_frame(ipn::adapters::Broadcast_SymbolApiKey::topic, "test&#215;-key"),
        ipn_frame(ipn::adapters::Broadcast_SymbolApiSecret::topic, "test&#215;cret"),
        ipn_frame(ipn::adapters::Broadcast_SymbolApiPassphrase::topic, "test&#215;rase"),
        ipn_frame(ipn::adapters::Broadcast_EG_RestApiAddress::topic, venue.rest_address()),
        ipn_frame(ipn::adapters::Broadcast_EG_WSApiPublicAddress::topic, venue.public_address()),
        ipn_frame(ipn::adapters::Broadcast_EG_WSApiPrivateAddress::topic, venue.private_address())};
    for (const auto& frame : announcement) {
        EXPECT_TRUE(client->wait_for([&](const std::string& each) { return each == frame; }, 30s))
            << frame;
    }
    EXPECT_TRUE(venue.wait_for_logins(1, 30s));

    stop();
}

// The product against a venue that trades ETH-USD-SWAP (the instrument an instance selects when
// its registry names none): the account's leverage, the commands that change it and the position,
// as a robot sees them.
class OkxTradingProcessTest : public OkxProcessTest {
protected:
    // The venue trades the instruments of the SWAP fixture for an account holding `balances`, at
    // a book of one level a side.
    void trade(const OkxBalances& balances) {
        script_reference_data(venue, [] { return std::chrono::system_clock::now(); });
        venue.enable_trading(
            nlohmann::json::parse(read_fixture("okx", "instruments_swap.json")).at("data").dump(),
            balances);
        venue.move_book(TRADED, {{3000.05, 10}}, {{2999.95, 10}});
    }

    // The product starts and a client waits until it is operative.
    ::testing::AssertionResult start_operative(const std::string& id) {
        if (auto started = start_until("Server time shift: ", id); !started) return started;
        connect_client();
        if (hears(ipn::adapters::Broadcast_ExchangeOperative::topic, "1")) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "not operative\n" << child->output();
    }

    // True once the client has heard `topic` with exactly `payload`.
    bool hears(std::uint16_t topic, const std::string& payload) {
        const std::string frame = ipn_frame(topic, payload);
        return client->wait_for([&](const std::string& each) { return each == frame; }, 30s)
            .has_value();
    }

    // A limit buy of `quantity` ETH-USD-SWAP contracts at `price`.
    void buy(const std::string& id, double quantity, double price) {
        client->send(
            limit_order_frame(id, "ETH-USD-SWAP:inverse", OrderSide::buy, quantity, price));
    }

    static constexpr const char* TRADED = "ETH-USD-SWAP";
};

TEST_F(OkxTradingProcessTest, ShowsTheVenuesLeverageAndChangesItOnSetLeverage) {
    trade({{"ETH", 1}});
    venue.set_leverage(TRADED, "cross", 7);
    ASSERT_TRUE(start_operative("okx-leverage"));
    EXPECT_TRUE(hears(ipn::adapters::Broadcast_Leverage::topic, "7.000000")) << child->output();

    client->send(ipn_frame(ipn::adapters::Set_Leverage::topic, "5"));
    EXPECT_TRUE(hears(ipn::adapters::Broadcast_Leverage::topic, "5.000000")) << child->output();
    const auto request = venue.wait_for_request("/api/v5/account/set-leverage");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->body, R"({"instId":"ETH-USD-SWAP","lever":"5.000000","mgnMode":"cross"})");
    EXPECT_EQ(venue.leverage(TRADED), 5.0);
    EXPECT_EQ(venue.leverage(TRADED, "isolated"), 10.0);

    stop();
}

TEST_F(OkxTradingProcessTest, CloseAllPositionsClosesTheVenuesPosition) {
    trade({{"ETH", 1}});
    ASSERT_TRUE(start_operative("okx-close"));
    // A buy at the ask takes 2 contracts at once.
    buy("L1", 2, 3000.05);
    ASSERT_TRUE(hears(ipn::adapters::Broadcast_Position::topic, "2.000000")) << child->output();
    EXPECT_EQ(venue.position(TRADED), 2.0);

    client->send(ipn_frame(ipn::adapters::CloseAllPositions::topic, "1"));
    EXPECT_TRUE(hears(ipn::adapters::Broadcast_Position::topic, "0.000000")) << child->output();
    EXPECT_EQ(venue.position(TRADED), 0.0);
    const auto answer = client->wait_for(
        [](const std::string& frame) {
            return has_topic(frame, ipn::adapters::Broadcast_JournalRecord::topic) &&
                   payload_of(frame).starts_with("Closing the position of ETH-USD-SWAP");
        },
        30s);
    ASSERT_TRUE(answer.has_value()) << child->output();
    EXPECT_THAT(*answer, ::testing::HasSubstr("was accepted"));

    stop();
}

TEST_F(OkxTradingProcessTest, AnOrderTheEmptyAccountCannotPayIsRejectedWithTheVenuesMessage) {
    trade({});
    ASSERT_TRUE(start_operative("okx-empty"));
    buy("E1", 1, 2999);
    EXPECT_TRUE(
        hears(ipn::adapters::Broadcast_OrderRejected::topic,
              ipn::join_items({"E1", "1", "Order failed. Insufficient ETH balance in account"})))
        << child->output();
    EXPECT_EQ(venue.position(TRADED), 0.0);

    stop();
}

using OkxOverrideTest = VenueOverrideTest<OkxProcessTest>;

TEST_P(OkxOverrideTest, AnAddressThatIsNoTextIsAStartupError) { expect_startup_error("okx-local"); }

INSTANTIATE_TEST_SUITE_P(
    Members, OkxOverrideTest,
    ::testing::Values(OverrideCase{"RestNumber", R"("EG_rest_api": 5)"},
                      OverrideCase{"PublicBoolean", R"("EG_websocket_public_api": true)"},
                      OverrideCase{"PrivateObject", R"("EG_websocket_private_api": {})"}),
    override_case_name);

// An OKX instance on BTC-USDT-SWAP against the local venue, which trades it.
class OkxOrderLifeTest : public OkxProcessTest {
protected:
    OkxOrderLifeTest() {
        script_reference_data(venue, [] { return std::chrono::system_clock::now(); });
        venue.enable_trading(
            nlohmann::json::parse(read_fixture("okx", "instruments_swap.json")).at("data").dump());
    }

    // The venue's book stands at one level a side and its "books5" channel shows it; true once
    // the client has the book.
    bool show_book(double ask, double bid) {
        venue.move_book("BTC-USDT-SWAP", {{ask, 5}}, {{bid, 5}});
        const auto level = [](double price) {
            return nlohmann::json::array({{nlohmann::json(price).dump(), "5", "0", "1"}});
        };
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        const nlohmann::json book = {{"arg", {{"channel", "books5"}, {"instId", "BTC-USDT-SWAP"}}},
                                     {"data",
                                      {{{"asks", level(ask)},
                                        {"bids", level(bid)},
                                        {"instId", "BTC-USDT-SWAP"},
                                        {"ts", std::to_string(now.count())},
                                        {"seqId", 1}}}}};
        if (!venue.wait_for_connections("/ws/v5/public", 1, 30s)) return false;
        venue.push("/ws/v5/public", book.dump());
        return heard_best_bid(*client, bid, 30s);
    }
};

// An order is placed and accepted, moved to the best bid, cancelled; another crosses the book and
// is filled, its fill reported by the fill poll (due at once when the instrument changes). The
// order events heard are those the documents' table lists for OKX.
TEST_F(OkxOrderLifeTest, OrderEventsAreThoseTheDocumentsListForOkx) {
    const OrderEventTable table = OrderEventTable::of_documents();
    ASSERT_TRUE(
        start_until("Server time shift: ", "okx-life", R"("ticker": "BTC-USDT-SWAP:linear")"));
    connect_client();
    const std::string operative = ipn_frame(ipn::adapters::Broadcast_ExchangeOperative::topic, "1");
    ASSERT_TRUE(client->wait_for([&](const std::string& frame) { return frame == operative; }, 30s))
        << child->output();
    ASSERT_TRUE(show_book(65010, 65000)) << child->output();

    ASSERT_TRUE(run_order_life(*client, "BTC-USDT-SWAP:linear", 64900, 65020)) << child->output();
    client->send(ipn_frame(ipn::adapters::Set_Instrument::topic, "ETH-USD-SWAP:inverse"));
    ASSERT_TRUE(venue.wait_for_request(
        [](const OkxRestRequest& request) {
            return request.path == "/api/v5/trade/fills" && request.query == "instId=ETH-USD-SWAP";
        },
        30s));
    client->send(ipn_frame(ipn::adapters::Set_Instrument::topic, "BTC-USDT-SWAP:linear"));
    ASSERT_TRUE(heard_order_trade(*client, "L2", 30s)) << child->output();

    EXPECT_TRUE(agree_with_column(table, "OKX", client->frames()));
    stop();
}

}  // namespace
}  // namespace tavro::test
