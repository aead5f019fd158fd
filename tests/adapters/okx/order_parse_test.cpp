#include "adapters/okx/order_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx {
namespace {

// Parses `json`, an object, and hands its top-level object to `read`.
template <typename Read>
auto with_object(const std::string& json, Read read) {
    simdjson::ondemand::parser parser;
    simdjson::padded_string copy(json);
    simdjson::ondemand::document document = parser.iterate(copy);
    simdjson::ondemand::object object = document.get_object();
    return read(object);
}

OrderFields fields_of(const std::string& json) {
    return with_object(json, [](auto& object) { return read_order_object(object); });
}

simdjson::error_code error_of(const std::string& json) {
    try {
        fields_of(json);
    } catch (const simdjson::simdjson_error& e) {
        return e.error();
    }
    return simdjson::SUCCESS;
}

TEST(NumberInString, ReadsOneJsonNumberAndNothingElse) {
    EXPECT_EQ(number_in_string("1.5"), 1.5);
    EXPECT_EQ(number_in_string("-0.012"), -0.012);
    EXPECT_EQ(number_in_string("1e3"), 1000);
    EXPECT_EQ(number_in_string("2.5E-1"), 0.25);
    EXPECT_FALSE(std::signbit(number_in_string("-0")));
    EXPECT_FALSE(std::signbit(number_in_string("-0.0")));
    for (const char* text :
         {"", "1.5x", " 1", "1 ", "+1", "01", ".5", "1.", "-", "1e", "inf", "nan", "0x10", "1,5"}) {
        EXPECT_THROW(number_in_string(text), simdjson::simdjson_error) << '"' << text << '"';
    }
}

TEST(IntegerInString, TakesUpToNineteenDigitsWithinSigned64Bits) {
    EXPECT_EQ(integer_in_string("0"), 0);
    EXPECT_EQ(integer_in_string("-1"), -1);
    EXPECT_EQ(integer_in_string("60013"), 60013);
    EXPECT_EQ(integer_in_string("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(integer_in_string("-9223372036854775808"), INT64_MIN);
    for (const char* text : {"", "-", "00", "01", "1.0", "+1", " 1", "5XXXX", "9223372036854775808",
                             "10000000000000000000", "-0x1"}) {
        EXPECT_THROW(integer_in_string(text), simdjson::simdjson_error) << '"' << text << '"';
    }
}

TEST(OrderObject, ReadsTheVenuesPushExample) {
    const std::string push = test::read_fixture("okx", "orders_push_filled.json");
    const std::string object = push.substr(push.find("{", push.find("\"data\"")));
    const OrderFields fields = fields_of(object.substr(0, object.rfind(']')));
    EXPECT_EQ(fields.quantity, 0.001);
    EXPECT_EQ(fields.price, 31527.1);
    EXPECT_EQ(fields.average_price, 31527.1);
    EXPECT_EQ(fields.filled_quantity, 0.001);
    EXPECT_EQ(fields.fee, 0.02522168);
    EXPECT_EQ(fields.pnl, 0.0);
    EXPECT_EQ(fields.status, OrderStatus::filled);
    EXPECT_EQ(fields.venue_order_id, "452197707845865472");
    EXPECT_EQ(fields.client_order_id, "");
    EXPECT_EQ(fields.market_role, MarketRole::maker);
    EXPECT_EQ(fields.reduce_only, false);
    EXPECT_EQ(fields.side, OrderSide::sell);
    EXPECT_EQ(fields.type, OrderType::limit);
    EXPECT_EQ(fields.creation_time, Order::time_point(std::chrono::milliseconds(1654084334977)));
    EXPECT_EQ(fields.instrument_ticker, "BTC-USDT");
}

TEST(OrderObject, AbsentAndEmptyMembersAreLeftOut) {
    const OrderFields fields =
        fields_of(R"({"sz":"","px":"","avgPx":"","cTime":"","state":"expired",)"
                  R"("ordType":"optimal_limit_ioc"})");
    EXPECT_FALSE(fields.quantity);
    EXPECT_FALSE(fields.price);
    EXPECT_FALSE(fields.average_price);
    EXPECT_FALSE(fields.creation_time);
    EXPECT_FALSE(fields.status);
    EXPECT_FALSE(fields.type);
    EXPECT_FALSE(fields.fee);
    EXPECT_FALSE(fields.venue_order_id);
    EXPECT_FALSE(fields.market_role);
    EXPECT_FALSE(fields.side);
}

TEST(OrderObject, TextsMapExactlyAndCaseSensitively) {
    OrderFields fields =
        fields_of(R"({"state":"partially_filled","execType":"","side":"Buy","reduceOnly":"true",)"
                  R"("fee":"0.003","px":"-0"})");
    EXPECT_EQ(fields.status, OrderStatus::live);
    EXPECT_EQ(fields.market_role, MarketRole{0});
    EXPECT_EQ(fields.side, OrderSide{0});
    EXPECT_EQ(fields.reduce_only, true);
    EXPECT_EQ(fields.fee, -0.003);
    ASSERT_TRUE(fields.price);
    EXPECT_FALSE(std::signbit(*fields.price));

    fields = fields_of(R"({"state":"canceled","execType":"T","side":"buy","reduceOnly":"",)"
                       R"("fee":"-0.012","ordType":"post_only"})");
    EXPECT_EQ(fields.status, OrderStatus::cancelled);
    EXPECT_EQ(fields.market_role, MarketRole::taker);
    EXPECT_EQ(fields.side, OrderSide::buy);
    EXPECT_EQ(fields.reduce_only, false);
    EXPECT_EQ(fields.fee, 0.012);
    EXPECT_EQ(fields.type, OrderType::post_only);
}

TEST(OrderObject, ValuesOfTheWrongKindRaiseTheParsersError) {
    EXPECT_EQ(error_of(R"({"reduceOnly":true})"), simdjson::INCORRECT_TYPE);
    EXPECT_EQ(error_of(R"({"px":2500})"), simdjson::INCORRECT_TYPE);
    EXPECT_EQ(error_of(R"({"sz":null})"), simdjson::INCORRECT_TYPE);
    EXPECT_EQ(error_of(R"({"px":"abc"})"), simdjson::NUMBER_ERROR);
    EXPECT_EQ(error_of(R"({"cTime":"1.5"})"), simdjson::NUMBER_ERROR);
    // Milliseconds whose nanoseconds the order's clock cannot hold.
    EXPECT_EQ(error_of(R"({"cTime":"9223372036855"})"), simdjson::NUMBER_ERROR);
    EXPECT_EQ(error_of(R"({"cTime":"-9223372036855"})"), simdjson::NUMBER_ERROR);
    EXPECT_EQ(error_of(R"({"px":"nan"})"), simdjson::NUMBER_ERROR);
}

// An order is of some quantity: a record of none, or of less, is malformed. Its other sizes and
// its prices may be zero.
TEST(OrderObject, AQuantityOfZeroOrBelowIsRefused) {
    for (const char* quantity : {"0", "-0", "0.0", "0e5", "-0.00000001", "-1"}) {
        EXPECT_EQ(error_of(std::string(R"({"state":"live","sz":")") + quantity + R"("})"),
                  simdjson::NUMBER_ERROR)
            << quantity;
    }
    EXPECT_EQ(fields_of(R"({"sz":"0.00000001"})").quantity, 1e-8);
    const OrderFields fields = fields_of(R"({"sz":"1","px":"0","avgPx":"0","accFillSz":"0"})");
    EXPECT_EQ(fields.quantity, 1.0);
    EXPECT_EQ(fields.price, 0.0);
    EXPECT_EQ(fields.average_price, 0.0);
    EXPECT_EQ(fields.filled_quantity, 0.0);
}

TEST(CancellationCause, ChoosesTheReasonAndTheSentenceOfTheSource) {
    auto cause = [](const std::string& json) {
        return with_object(json, [](auto& object) { return read_cancellation_cause(object); });
    };
    const CancellationCause by_user = cause(R"({"cancelSource":"1"})");
    EXPECT_EQ(by_user.reason, OrderCancellationReason::user_request);
    EXPECT_EQ(by_user.note, "Order canceled by user.");
    EXPECT_EQ(cause(R"({"cancelSource":"31"})").reason,
              OrderCancellationReason::participate_do_not_initiate);
    EXPECT_EQ(cause(R"({"cancelSource":"77"})").note, "Unknown cancellation reason");
    for (const char* none : {R"({"state":"canceled"})", R"({"cancelSource":""})"}) {
        EXPECT_EQ(cause(none).reason, OrderCancellationReason::unspecified) << none;
        EXPECT_EQ(cause(none).note, "") << none;
    }
    EXPECT_THROW(cause(R"({"cancelSource":"x"})"), simdjson::simdjson_error);
    EXPECT_THROW(cause(R"({"cancelSource":1})"), simdjson::simdjson_error);

    EXPECT_EQ(cancellation_reason_of(1), OrderCancellationReason::user_request);
    EXPECT_EQ(cancellation_reason_of(31), OrderCancellationReason::participate_do_not_initiate);
    for (std::int64_t code : {0, -1, 5, 39, 40}) {
        EXPECT_EQ(cancellation_reason_of(code), OrderCancellationReason::unspecified) << code;
    }
}

}  // namespace
}  // namespace tavro::adapters::okx
