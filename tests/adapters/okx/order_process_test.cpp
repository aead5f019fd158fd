// Orders from an IPN client through the product process to the local venue and back: placed and
// accepted, moved by amends as the venue's book moves, cancelled, filled, and their fills reported,
// also after the instrument they were placed on is no longer selected.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "entry_fixture.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"
#include "okx_fixture.hpp"
#include "support/fixture_reader.hpp"
#include "support/order_life.hpp"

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

    // The client leaves and the product is stopped with SIGTERM: its exit code.
    static std::optional<int> stop(ChildProcess& child, std::unique_ptr<IpnTestClient>& client) {
        client.reset();
        child.send_signal(SIGTERM);
        return child.wait_for_exit(CHILD_TIME_LIMIT);
    }

    // An order to buy 1 BTC-USDT-SWAP, by default a limit order at 65000.5.
    static Order limit_buy(const std::string& internal_id, OrderType type = OrderType::limit,
                           double price = 65000.5) {
        Order order;
        order.internal_order_id.value = internal_id;
        order.instrument_id = "BTC-USDT-SWAP:linear";
        order.type = type;
        order.side = OrderSide::buy;
        order.quantity.value = 1;
        order.price.value = price;
        return order;
    }

    // The trading venue's book of BTC-USDT-SWAP moves to these levels, and its "books5" channel
    // shows them; true once the IPN client has the book with the new best bid.
    bool move_market(IpnTestClient& client, const std::vector<OkxBookLevel>& asks,
                     const std::vector<OkxBookLevel>& bids) {
        venue.move_book("BTC-USDT-SWAP", asks, bids);
        const auto texts = [](const std::vector<OkxBookLevel>& levels) {
            nlohmann::json sides = nlohmann::json::array();
            for (const auto& level : levels) {
                sides.push_back({nlohmann::json(level.price).dump(),
                                 nlohmann::json(level.size).dump(), "0", "1"});
            }
            return sides;
        };
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        const nlohmann::json book = {{"arg", {{"channel", "books5"}, {"instId", "BTC-USDT-SWAP"}}},
                                     {"data",
                                      {{{"asks", texts(asks)},
                                        {"bids", texts(bids)},
                                        {"instId", "BTC-USDT-SWAP"},
                                        {"ts", std::to_string(now.count())},
                                        {"seqId", ++book_sequence}}}}};
        if (!venue.wait_for_connections("/ws/v5/public", 1, 30s)) return false;
        venue.push("/ws/v5/public", book.dump());
        // The book payload: asks, 0x1D, bids; a level's price, size and time joined by 0x1F.
        char best_bid[64];
        std::snprintf(best_bid, sizeof best_bid, "\x1D%.6f\x1F", bids.front().price);
        return client
            .wait_for(
                [&](const std::string& frame) {
                    return has_topic(frame, events::Broadcast_Orderbook::topic) &&
                           payload_of(frame).find(best_bid) != std::string::npos;
                },
                30s)
            .has_value();
    }

    // Waits for the frame of `topic` whose payload is exactly these items.
    static bool heard(IpnTestClient& client, std::uint16_t topic,
                      const std::vector<std::string>& items) {
        const std::string expected = ipn_frame(topic, ipn::join_items(items));
        return client.wait_for([&](const std::string& frame) { return frame == expected; }, 30s)
            .has_value();
    }

    // Waits for the first frame of `topic` whose payload begins with `id`.
    static std::optional<std::string> reported(IpnTestClient& client, std::uint16_t topic,
                                               const std::string& id) {
        return client.wait_for(
            [&](const std::string& frame) {
                return has_topic(frame, topic) && payload_of(frame).rfind(id, 0) == 0;
            },
            30s);
    }

    // Waits for a Broadcast_OrderInfo of order `id` that satisfies `condition` (given the order's
    // slots); true once one came.
    static bool order_info(IpnTestClient& client, const std::string& id,
                           const std::function<bool(const nlohmann::json& slots)>& condition) {
        return client
            .wait_for(
                [&](const std::string& frame) {
                    if (!has_topic(frame, events::Broadcast_OrderInfo::topic)) return false;
                    const auto slots = nlohmann::json::parse(payload_of(frame), nullptr, false);
                    return slots.is_array() && slots.size() == 20 && slots[0] == id &&
                           condition(slots);
                },
                30s)
            .has_value();
    }

    // Waits for the Broadcast_OrderTrade of the fill with the venue's trade id `id`.
    static std::optional<nlohmann::json> trade(IpnTestClient& client, const std::string& id) {
        const auto frame = client.wait_for(
            [&](const std::string& frame) {
                if (!has_topic(frame, events::Broadcast_OrderTrade::topic)) return false;
                const auto fill = nlohmann::json::parse(payload_of(frame), nullptr, false);
                return fill.is_object() && fill.value("id", "") == id;
            },
            30s);
        if (!frame) return std::nullopt;
        return nlohmann::json::parse(payload_of(*frame));
    }

    void trade_on_the_venue() {
        venue.set_frame_script(nullptr);
        venue.enable_trading(
            nlohmann::json::parse(read_fixture("okx", "instruments_swap.json")).at("data").dump());
    }

    TestCertificate venue_certificate;
    TrustedAuthority trust{venue_certificate.ca_file()};
    OkxVenue venue{venue_certificate};
    int book_sequence = 0;
};

TEST_F(OkxOrderProcessTest, PlaceOrderIsAcceptedThroughTheVenue) {
    std::unique_ptr<IpnTestClient> client;
    const auto child = start_operative("okx-orders", client);
    ASSERT_TRUE(client) << child->output();

    client->send(ipn_frame(events::PlaceOrder::topic, limit_buy("R1").dump()));

    EXPECT_TRUE(heard(*client, events::Broadcast_OrderAccepted::topic, {"R1", "VR1"}))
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

    EXPECT_EQ(stop(*child, client), 0) << child->errors();
}

TEST_F(OkxOrderProcessTest, TradingVenueAcceptsCancelsAndFillsOrders) {
    trade_on_the_venue();
    std::unique_ptr<IpnTestClient> client;
    const auto child = start_operative("okx-trading", client);
    ASSERT_TRUE(client) << child->output();
    // The fill poll of the instrument, which runs beside the orders, has asked before any order
    // is placed: the fills are first listed by the poll after the switch back below.
    ASSERT_TRUE(venue.wait_for_request([](const OkxRestRequest& request) {
        return request.path == "/api/v5/trade/fills" && request.query == "instId=BTC-USDT-SWAP";
    })) << child->output();

    client->send(ipn_frame(events::PlaceOrder::topic, limit_buy("T1").dump()));
    // The venue's order id follows the client's.
    const auto accepted = reported(*client, events::Broadcast_OrderAccepted::topic, "T1");
    ASSERT_TRUE(accepted) << child->output();
    std::vector<std::string> items;
    ipn::split_items(payload_of(*accepted), items);
    ASSERT_GE(items.size(), 2u) << *accepted;
    EXPECT_EQ(items[1], "600000000000000001");

    client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"T1", "", "C1"})));
    EXPECT_TRUE(reported(*client, events::Broadcast_OrderCancelled::topic, "T1"))
        << child->output();

    // The asks fall through the next order's price: 0.4 trades, then the remaining 0.6.
    client->send(ipn_frame(events::PlaceOrder::topic, limit_buy("T2").dump()));
    ASSERT_TRUE(reported(*client, events::Broadcast_OrderAccepted::topic, "T2")) << child->output();
    ASSERT_TRUE(move_market(*client, {{65000.4, 0.4}}, {{65000.0, 1}})) << child->output();
    ASSERT_TRUE(move_market(*client, {{65000.3, 5}}, {{65000.0, 1}})) << child->output();
    EXPECT_TRUE(order_info(*client, "T2", [](const nlohmann::json& slots) {
        return slots[5] == "1.00000000" && slots[6] == "65000.50000000" && slots[8] == 1 &&
               slots[9] == 1;
    })) << child->output();

    // The fill poll runs every 30 s, and at once when the selected instrument has changed: away
    // and back, it lists the two fills now.
    client->send(ipn_frame(events::Set_Instrument::topic, "ETH-USD-SWAP:inverse"));
    ASSERT_TRUE(venue.wait_for_request(
        [](const OkxRestRequest& request) {
            return request.path == "/api/v5/trade/fills" && request.query == "instId=ETH-USD-SWAP";
        },
        30s))
        << child->output();
    client->send(ipn_frame(events::Set_Instrument::topic, "BTC-USDT-SWAP:linear"));
    const std::pair<const char*, double> fills[] = {{"900000001", 0.4}, {"900000002", 0.6}};
    for (const auto& [id, amount] : fills) {
        const auto fill = trade(*client, id);
        ASSERT_TRUE(fill) << id << '\n' << child->output();
        EXPECT_EQ((*fill)["internal_order_id"], "T2");
        EXPECT_EQ((*fill)["external_order_id"], "600000000000000002");
        EXPECT_EQ((*fill)["exchange"], "OKX");
        EXPECT_EQ((*fill)["symbol"], "BTC-USDT-SWAP");
        EXPECT_EQ((*fill)["side"], 1);
        EXPECT_EQ((*fill)["market_role"], 1);
        EXPECT_DOUBLE_EQ((*fill)["price"].get<double>(), 65000.5);
        EXPECT_DOUBLE_EQ((*fill)["amount"].get<double>(), amount);
        // The maker's fee on amount x 0.01 BTC x price, reported as a cost.
        EXPECT_NEAR((*fill)["fee"].get<double>(), amount * 0.01 * 65000.5 * 0.0002, 1e-9);
    }
    // Every poll lists both fills again, and each is reported once. The switch back turns the
    // adapter operative again, and the snapshot that comes with it (its fields end with the core
    // id) repeats the trades known by then: a snapshot after the fills' report holds both.
    const auto is_trade = [](const std::string& frame) {
        return has_topic(frame, events::Broadcast_OrderTrade::topic);
    };
    const std::vector<std::string> frames = client->frames();
    const auto first_trade = std::find_if(frames.begin(), frames.end(), is_trade);
    const auto snapshots_after = std::count_if(first_trade, frames.end(), [](const auto& frame) {
        return has_topic(frame, events::Broadcast_CoreID::topic);
    });
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), is_trade), 2 * (1 + snapshots_after));

    EXPECT_EQ(stop(*child, client), 0) << child->errors();
}

TEST_F(OkxOrderProcessTest, MovingKeepsAnOrderAtTheBestBidByAmends) {
    trade_on_the_venue();
    std::unique_ptr<IpnTestClient> client;
    const auto child = start_operative("okx-moving", client);
    ASSERT_TRUE(client) << child->output();
    ASSERT_TRUE(move_market(*client, {{65010.0, 5}}, {{65000.0, 5}})) << child->output();
    client->send(ipn_frame(events::Set_MovingMethod::topic, "1"));
    client->send(ipn_frame(events::Set_MovingEnabled::topic, "1"));
    ASSERT_TRUE(heard(*client, events::Broadcast_MovingEnabled::topic, {"1"})) << child->output();

    // Placed below the book, the order is moved up to the best bid.
    client->send(
        ipn_frame(events::PlaceOrder::topic, limit_buy("M1", OrderType::post_only, 64900).dump()));
    EXPECT_TRUE(
        heard(*client, events::Broadcast_OrderAccepted::topic, {"M1", "600000000000000001"}))
        << child->output();
    EXPECT_TRUE(heard(*client, events::Broadcast_OrderMovingInitiated::topic,
                      {"M1", "64900.00000000", "65000.00000000", "1"}))
        << child->output();
    EXPECT_TRUE(heard(*client, events::Broadcast_OrderMovingSucceed::topic,
                      {"M1", "64900.00000000", "65000.00000000"}))
        << child->output();
    ASSERT_TRUE(order_info(*client, "M1", [](const nlohmann::json& slots) {
        return slots[4] == "65000.00000000";
    })) << child->output();

    // The bid rises: the venue receives an amend to the new bid, and the client hears the move.
    ASSERT_TRUE(move_market(*client, {{65001.0, 5}}, {{65000.5, 5}})) << child->output();
    const auto amend = venue.wait_for_frame(
        "/ws/v5/private",
        [](const std::string& text) {
            return text.find(R"("op":"amend-order")") != std::string::npos &&
                   text.find(R"("newPx":"65000.5")") != std::string::npos;
        },
        30s);
    ASSERT_TRUE(amend) << child->output();
    const auto arguments = nlohmann::json::parse(*amend).at("args").at(0);
    EXPECT_EQ(arguments.value("clOrdId", ""), "M1");
    EXPECT_EQ(arguments.value("instId", ""), "BTC-USDT-SWAP");
    EXPECT_TRUE(heard(*client, events::Broadcast_OrderMovingInitiated::topic,
                      {"M1", "65000.00000000", "65000.50000000", "1"}))
        << child->output();
    EXPECT_TRUE(heard(*client, events::Broadcast_AmendOrderSucceed::topic,
                      {"M1", "600000000000000001", arguments.value("reqId", "")}))
        << child->output();
    EXPECT_TRUE(heard(*client, events::Broadcast_OrderMovingSucceed::topic,
                      {"M1", "65000.00000000", "65000.50000000"}))
        << child->output();
    EXPECT_TRUE(order_info(*client, "M1", [](const nlohmann::json& slots) {
        return slots[4] == "65000.50000000" && slots[8] == 0;
    })) << child->output();

    client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"M1", "", "C1"})));
    EXPECT_TRUE(heard(*client, events::Broadcast_OrderCancelled::topic,
                      {"M1", "0.00000000", "nan", "0", "0.00000000", "0.00000000", "2",
                       "Order canceled by user."}))
        << child->output();

    EXPECT_EQ(stop(*child, client), 0) << child->errors();
}

// Orders placed, as a robot may, without naming their instrument keep the one they were placed on.
// After Set_Instrument one of them is cancelled there, not on the new instrument, and the other,
// left live there, is filled by its book and the client hears it.
TEST_F(OkxOrderProcessTest, OrdersLeftOnTheFormerInstrumentAreCancelledThereAndHeardToTheirEnd) {
    trade_on_the_venue();
    std::unique_ptr<IpnTestClient> client;
    const auto child = start_operative("okx-switch", client);
    ASSERT_TRUE(client) << child->output();
    for (const auto& [id, price] : {std::pair{"K1", 64000.0}, std::pair{"K2", 65000.5}}) {
        Order order = limit_buy(id, OrderType::limit, price);
        order.instrument_id.clear();
        client->send(ipn_frame(events::PlaceOrder::topic, order.dump()));
        ASSERT_TRUE(reported(*client, events::Broadcast_OrderAccepted::topic, id))
            << child->output();
    }
    EXPECT_TRUE(order_info(*client, "K1", [](const nlohmann::json& slots) {
        return slots[2] == "BTC-USDT-SWAP:linear";
    })) << child->output();

    // The switch reopens both connections: the client hears the instance fall inoperative and
    // become operative again.
    const std::size_t before_switch = client->frames().size();
    client->send(ipn_frame(events::Set_Instrument::topic, "ETH-USD-SWAP:inverse"));
    const auto operative_flag = [](const char* flag) {
        return [frame = ipn_frame(events::Broadcast_ExchangeOperative::topic, flag)](
                   const std::string& each) { return each == frame; };
    };
    ASSERT_TRUE(heard_after(*client, before_switch, operative_flag("0"), 30s)) << child->output();
    const auto frames = client->frames();
    const auto fallen = std::find_if(frames.begin() + static_cast<std::ptrdiff_t>(before_switch),
                                     frames.end(), operative_flag("0"));
    ASSERT_TRUE(heard_after(*client, static_cast<std::size_t>(fallen - frames.begin()) + 1,
                            operative_flag("1"), 30s))
        << child->output();

    client->send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"K1", "", "CK"})));
    const auto cancel = venue.wait_for_frame(
        "/ws/v5/private",
        [](const std::string& text) {
            return text.find(R"("op":"cancel-order")") != std::string::npos &&
                   text.find(R"("clOrdId":"K1")") != std::string::npos;
        },
        30s);
    ASSERT_TRUE(cancel) << child->output();
    EXPECT_EQ(nlohmann::json::parse(*cancel).at("args").at(0).value("instId", ""), "BTC-USDT-SWAP");
    EXPECT_TRUE(reported(*client, events::Broadcast_OrderCancelled::topic, "K1"))
        << child->output();
    EXPECT_TRUE(order_info(*client, "K1", [](const nlohmann::json& slots) {
        return slots[2] == "BTC-USDT-SWAP:linear" && slots[8] == 2;
    })) << child->output();

    // The former instrument's asks fall through K2's price.
    venue.move_book("BTC-USDT-SWAP", {{65000.4, 5}}, {{65000.0, 1}});
    EXPECT_TRUE(order_info(*client, "K2", [](const nlohmann::json& slots) {
        return slots[2] == "BTC-USDT-SWAP:linear" && slots[5] == "1.00000000" && slots[8] == 1;
    })) << child->output();

    EXPECT_EQ(stop(*child, client), 0) << child->errors();
}

}  // namespace
}  // namespace tavro::test
