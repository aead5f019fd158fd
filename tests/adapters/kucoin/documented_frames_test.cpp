#include <gtest/gtest.h>

#include <string>

#include "adapters/kucoin/channel_answers.hpp"
#include "adapters/kucoin/order_records.hpp"
#include "adapters/venue_frame.hpp"
#include "adapters/venue_members.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::kucoin {
namespace {

using namespace std::chrono_literals;

std::string fixture(const std::string& name) { return test::read_fixture("kucoin", name); }

TEST(DocumentedFramesTest, WelcomesLoginRepliesPongAndTheConnectionError) {
    const PushFrame welcome = read_push_frame(fixture("welcome.json"), true);
    EXPECT_EQ(welcome.kind, PushKind::welcome);
    EXPECT_EQ(welcome.welcome.ping_interval, 30s);
    EXPECT_EQ(welcome.welcome.session_id, "7245afa1-a57c-4f90-b4bd-90126387214b");

    const TradingFrame trading = read_trading_frame(fixture("trading_welcome.json"));
    EXPECT_EQ(trading.kind, TradingKind::welcome);
    EXPECT_EQ(trading.ping_interval, 18s);

    const PushFrame accepted = read_push_frame(fixture("login_reply.json"), true);
    EXPECT_EQ(accepted.kind, PushKind::login_reply);
    EXPECT_TRUE(accepted.login_succeeded);
    const PushFrame refused = read_push_frame(fixture("login_refused.json"), true);
    EXPECT_FALSE(refused.login_succeeded);
    EXPECT_EQ(refused.reason, "KC-API-KEY not exists.");

    EXPECT_EQ(read_push_frame(fixture("pong.json"), false).kind, PushKind::pong);
    EXPECT_EQ(read_trading_frame(fixture("pong.json")).kind, TradingKind::pong);

    const TradingFrame error = read_trading_frame(fixture("connection_error.json"));
    EXPECT_EQ(error.kind, TradingKind::error);
    EXPECT_EQ(error.reason, "KC-API-KEY not exists. (Error #400003)");
}

TEST(DocumentedFramesTest, TheOrderDetailsRecordWithoutReduceOnlyOrCancelReason) {
    VenueFrame frame(fixture("order_details.json"));
    auto reply = frame_members(frame);
    ASSERT_TRUE(reply);
    simdjson::ondemand::object record;
    ASSERT_FALSE(reply->find_field_unordered("data").get_object().get(record));
    const auto spot = std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 0.0001,
                                                   ContractType::linear, "USDT");
    const auto order = parse_order(record, nullptr, [&](const std::string&) { return spot; });
    EXPECT_EQ(order->external_order_id.value, "695536a68b76bc0007458a4d");
    EXPECT_EQ(order->internal_order_id.value, "test20938451234982234374054");
    EXPECT_EQ(order->creation_time.time_since_epoch(),
              std::chrono::nanoseconds(1767192230186000000));
    EXPECT_EQ(order->type, OrderType::post_only);
    EXPECT_EQ(order->price.value, 9000);
    EXPECT_EQ(order->quantity.value, 0.0001);
    EXPECT_TRUE(std::isnan(order->average_price.value));
    EXPECT_FALSE(order->reduce_only);
    EXPECT_EQ(order->cancellation_reason, OrderCancellationReason::none);
    EXPECT_EQ(order->processing_state, OrderProcessingState::active);
}

}  // namespace
}  // namespace tavro::adapters::kucoin
