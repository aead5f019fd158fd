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

    TestCertificate venue_certificate;
    TrustedAuthority trust{venue_certificate.ca_file()};
    OkxVenue venue{venue_certificate};
};

TEST_F(OkxOrderProcessTest, PlaceOrderIsAcceptedThroughTheVenue) {
    const auto port = free_port();
    write_instance_registry("okx-orders", registry(port));
    const auto child = start(PRODUCT_PROGRAM, {"--run", "okx-orders"});
    ASSERT_TRUE(child->wait_for_output("Server time shift: ", CHILD_TIME_LIMIT)) << child->output();

    auto client = std::make_unique<IpnTestClient>(port);
    client->wait_for([](const std::string& frame) { return frame.rfind("#1", 0) == 0; }, 30s);
    client->send(ipn_frame(2));
    const std::string operative = ipn_frame(events::Broadcast_ExchangeOperative::topic, "1");
    ASSERT_TRUE(client->wait_for([&](const std::string& frame) { return frame == operative; }, 30s))
        << child->output();

    Order order;
    order.internal_order_id.value = "R1";
    order.instrument_id = "BTC-USDT-SWAP:linear";
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity.value = 1;
    order.price.value = 65000.5;
    client->send(ipn_frame(events::PlaceOrder::topic, order.dump()));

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

}  // namespace
}  // namespace tavro::test
