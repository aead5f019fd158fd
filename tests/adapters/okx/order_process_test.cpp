// A PlaceOrder from an IPN client to the product process, an "order" request to the local venue
// and the venue's acceptance back to the client as OrderAccepted.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "entry_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "okx_fixture.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

class OkxOrderProcessTest : public EntryFixture {
protected:
    OkxOrderProcessTest() {
        write_machine_configuration(R"({"address":"10.0.0.7","device":"node-1","os":"Debian 12"})");
        install_certificate();
        script_reference_data(venue, [] { return std::chrono::system_clock::now(); });
        // The venue accepts every order at once under the id "V" + its client order id.
        venue.set_frame_script([](const OkxFrame& frame) -> std::optional<std::string> {
            const auto request = nlohmann::json::parse(frame.text, nullptr, false);
            if (!request.is_object() || request.value("op", "") != "order") return std::nullopt;
            const std::string id = request["args"][0].value("clOrdId", "");
            return nlohmann::json{{"id", request["id"]},
                                  {"op", "order"},
                                  {"code", "0"},
                                  {"msg", ""},
                                  {"data", nlohmann::json::array({{{"clOrdId", id},
                                                                   {"ordId", "V" + id},
                                                                   {"tag", ""},
                                                                   {"sCode", "0"},
                                                                   {"sMsg", ""}}})}}
                .dump();
        });
    }

    std::string registry(std::uint16_t port) const {
        const OkxCredentials& credentials = venue.credentials();
        return nlohmann::json{{"port", port},
                              {"exchange", 1},
                              {"api_key", credentials.api_key},
                              {"api_secret", credentials.api_secret},
                              {"api_passphrase", credentials.api_passphrase},
                              {"EG_rest_api", venue.rest_address()},
                              {"EG_websocket_public_api", venue.public_address()},
                              {"EG_websocket_private_api", venue.private_address()},
                              {"ticker", "BTC-USDT-SWAP:linear"}}
            .dump();
    }

    // Starts the product on instance `name` and connects `client` once the adapter is operative;
    // `client` stays empty when it does not become so.
    std::unique_ptr<ChildProcess> start_operative(const std::string& name,
                                                  std::unique_ptr<IpnTestClient>& client) {
        const auto port = free_port();
        write_instance_registry(name, registry(port));
        auto child = start(PRODUCT_PROGRAM, {"--run", name});
        if (!child->wait_for_output("Server time shift: ", CHILD_TIME_LIMIT)) return child;
        auto connected = std::make_unique<IpnTestClient>(port);
        connected->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; },
                            30s);
        connected->send(ipn_frame(2));
        const std::string operative = ipn_frame(events::Broadcast_ExchangeOperative::topic, "1");
        if (connected->wait_for([&](const std::string& frame) { return frame == operative; },
                                30s)) {
            client = std::move(connected);
        }
        return child;
    }

    // A limit order to buy 1 BTC-USDT-SWAP at 65000.5.
    static Order limit_buy(const std::string& internal_id) {
        Order order;
        order.internal_order_id.value = internal_id;
        order.instrument_id = "BTC-USDT-SWAP:linear";
        order.type = OrderType::limit;
        order.side = OrderSide::buy;
        order.quantity.value = 1;
        order.price.value = 65000.5;
        return order;
    }

    TestCertificate venue_certificate;
    TrustedAuthority trust{venue_certificate.ca_file()};
    OkxVenue venue{venue_certificate};
};

TEST_F(OkxOrderProcessTest, PlaceOrderIsAcceptedThroughTheVenue) {
    std::unique_ptr<IpnTestClient> client;
    const auto child = start_operative("okx-orders", client);
    ASSERT_TRUE(client) << child->output();

    client->send(ipn_frame(events::PlaceOrder::topic, limit_buy("R1").dump()));

    const std::string accepted =
        ipn_frame(events::Broadcast_OrderAccepted::topic, ipn::join_items({"R1", "VR1"}));
    EXPECT_TRUE(client->wait_for([&](const std::string& frame) { return frame == accepted; }, 30s))
        << child->output();
    const auto request = venue.wait_for_frame("/ws/v5/private", [](const std::string& text) {
        return text.find(R"("op":"order")") != std::string::npos;
    });
    ASSERT_TRUE(request.has_value());
    EXPECT_NE(
        request->find(R"("args":[{"clOrdId":"R1","instId":"BTC-USDT-SWAP","instIdCode":10458,)"
                      R"("ordType":"limit","px":"65000.5","reduceOnly":false,"side":"buy",)"
                      R"("sz":"1.00000000","tdMode":"cross"}])"),
        std::string::npos)
        << *request;

    client.reset();
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait_for_exit(CHILD_TIME_LIMIT), 0) << child->errors();
}

TEST_F(OkxOrderProcessTest, TradingVenueAcceptsCancelsAndFillsOrders) {
    venue.set_frame_script(nullptr);
    venue.enable_trading(
        nlohmann::json::parse(read_fixture("okx", "instruments_swap.json")).at("data").dump());
    std::unique_ptr<IpnTestClient> client;
    const auto child = start_operative("okx-trading", client);
    ASSERT_TRUE(client) << child->output();

    client->send(ipn_frame(events::PlaceOrder::topic, limit_buy("T1").dump()));
    // The venue's order id follows the client's.
    const auto reported = [&](std::uint16_t topic, const std::string& id) {
        return client->wait_for(
            [&](const std::string& frame) {
                return has_topic(frame, topic) && payload_of(frame).rfind(id, 0) == 0;
            },
            30s);
    };
    const auto accepted = reported(events::Broadcast_OrderAccepted::topic, "T1");
    ASSERT_TRUE(accepted) << child->output();
    std::vector<std::string> items;
    ipn::split_items(payload_of(*accepted), items);
    ASSERT_GE(items.size(), 2u) << *accepted;
    EXPECT_EQ(items[1], "600000000000000001");

    client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"T1", "", "C1"})));
    EXPECT_TRUE(reported(events::Broadcast_OrderCancelled::topic, "T1")) << child->output();

    // The asks fall through the next order's price: 0.4 trades, then the remaining 0.6.
    client->send(ipn_frame(events::PlaceOrder::topic, limit_buy("T2").dump()));
    ASSERT_TRUE(reported(events::Broadcast_OrderAccepted::topic, "T2")) << child->output();
    venue.move_book("BTC-USDT-SWAP", {{65000.4, 0.4}}, {{65000.0, 1}});
    venue.move_book("BTC-USDT-SWAP", {{65000.3, 5}}, {{65000.0, 1}});
    EXPECT_TRUE(child->wait_for_output("Order \"T2\" is filled", CHILD_TIME_LIMIT))
        << child->output();

    client.reset();
    child->send_signal(SIGTERM);
    EXPECT_EQ(child->wait_for_exit(CHILD_TIME_LIMIT), 0) << child->errors();
}

}  // namespace
}  // namespace tavro::test
