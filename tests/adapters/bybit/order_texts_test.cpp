/*
 * Checks the exact JSON text built for Bybit order placements, amendments and cancellations. Small
 * helpers build an instrument and an order, the text builders turn them into one request string,
 * and the tests compare that string or a part of it with a literal. Because whole strings are
 * compared, key order, number formatting and omitted members all count as behaviour. The request
 * time is passed in as a fixed value, so the expected texts never depend on the clock.
 */
#include "adapters/bybit/order_texts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/fixture_reader.hpp"

namespace tavro::adapters::bybit {
namespace {

// Must stay the same number as in TIMESTAMP_HEADER, since the expected texts embed that literal
// rather than deriving it from this constant.
const RequestTime REQUEST_TIME{std::chrono::milliseconds(1711001595207)};
// The milliseconds are expected as a quoted string, not as a JSON number.
constexpr char TIMESTAMP_HEADER[] = R"("header":{"X-BAPI-TIMESTAMP":"1711001595207"})";

// Inverse contracts get BTCUSD and the other types BTCUSDT, so the expected "symbol" depends on
// the contract type. The tick is 0.1, which needs fewer decimals than the minimum of 8 and so
// leaves prices at 8.
Instrument instrument_with_contract(ContractType type) {
    const std::string ticker = type == ContractType::inverse ? "BTCUSD" : "BTCUSDT";
    return Instrument(ticker + ":" + ContractTypeHelper::code_to_str(type), ticker, 0.1, 0.001,
                      type, "USDT");
}

// The fixed id Ab12Cd34 is expected twice in a placement, as "orderLinkId" and as "reqId".
Order placed_order(OrderType type, OrderSide side, double quantity, double price,
                   bool reduce_only) {
    Order order;
    order.internal_order_id = InternalOrderID("Ab12Cd34");
    order.type = type;
    order.side = side;
    order.quantity.value = quantity;
    order.price.value = price;
    order.reduce_only = reduce_only;
    return order;
}

// Market orders carry neither price nor timeInForce, even though a price is set on the order. Spot
// orders leave out reduceOnly even when the flag is true, while linear and inverse ones write it
// whether true or false. Keys are expected in alphabetical order.
TEST(BybitOrderTexts, PlacementsCarryTheirTypeRulesInKeyOrder) {
    struct Case {
        const char* name;
        OrderType type;
        OrderSide side;
        double quantity;
        double price;
        bool reduce_only;
        ContractType contract;
        std::string arguments;
    };
    // The last case covers zero values of both enums: type 0 is written as a plain Limit without
    // timeInForce, and side 0 as Sell.
    const Case cases[] = {
        {"market buy on linear", OrderType::market, OrderSide::buy, 0.5, 30000, true,
         ContractType::linear,
         R"({"category":"linear","orderLinkId":"Ab12Cd34","orderType":"Market","qty":"0.50000000",)"
         R"("reduceOnly":true,"side":"Buy","symbol":"BTCUSDT"})"},
        {"post-only sell on spot", OrderType::post_only, OrderSide::sell, 1, 2345.5, true,
         ContractType::spot,
         R"({"category":"spot","orderLinkId":"Ab12Cd34","orderType":"Limit",)"
         R"("price":"2345.50000000","qty":"1.00000000","side":"Sell","symbol":"BTCUSDT",)"
         R"("timeInForce":"PostOnly"})"},
        {"IOC on inverse", OrderType::ioc, OrderSide::buy, 100, 64000.1, false,
         ContractType::inverse,
         R"({"category":"inverse","orderLinkId":"Ab12Cd34","orderType":"Limit",)"
         R"("price":"64000.10000000","qty":"100.00000000","reduceOnly":false,"side":"Buy",)"
         R"("symbol":"BTCUSD","timeInForce":"IOC"})"},
        {"FOK on linear", OrderType::fok, OrderSide::sell, 0.001, 0.00000001, false,
         ContractType::linear,
         R"({"category":"linear","orderLinkId":"Ab12Cd34","orderType":"Limit",)"
         R"("price":"0.00000001","qty":"0.00100000","reduceOnly":false,"side":"Sell",)"
         R"("symbol":"BTCUSDT","timeInForce":"FOK"})"},
        {"limit on linear", OrderType::limit, OrderSide::buy, 2, 100, true, ContractType::linear,
         R"({"category":"linear","orderLinkId":"Ab12Cd34","orderType":"Limit",)"
         R"("price":"100.00000000","qty":"2.00000000","reduceOnly":true,"side":"Buy",)"
         R"("symbol":"BTCUSDT"})"},
        {"type 0 on spot", OrderType{0}, OrderSide{0}, 3, 7.25, true, ContractType::spot,
         R"({"category":"spot","orderLinkId":"Ab12Cd34","orderType":"Limit",)"
         R"("price":"7.25000000","qty":"3.00000000","side":"Sell","symbol":"BTCUSDT"})"},
    };
    for (const Case& c : cases) {
        const Order order = placed_order(c.type, c.side, c.quantity, c.price, c.reduce_only);
        // The arguments are wrapped as the single element of "args"; the case name is printed on a
        // mismatch, because all cases share this one expectation.
        EXPECT_EQ(create_order_text(order, instrument_with_contract(c.contract), REQUEST_TIME),
                  R"({"args":[)" + c.arguments + "]," + TIMESTAMP_HEADER +
                      R"(,"op":"order.create","reqId":"Ab12Cd34"})")
            << c.name;
    }
}

// Every member a placement sends sits where the venue's documented request has it.
TEST(BybitOrderTexts, APlacementSendsOnlyMembersOfTheDocumentedRequest) {
    const auto documented =
        nlohmann::json::parse(test::read_fixture("bybit", "order_create_request.json"));
    // Post-only on a linear contract is the widest choice: it brings price, timeInForce and
    // reduceOnly into a single request.
    const auto sent = nlohmann::json::parse(
        create_order_text(placed_order(OrderType::post_only, OrderSide::buy, 1, 2, true),
                          instrument_with_contract(ContractType::linear), REQUEST_TIME));
    // The check runs one way: each sent key must be documented, but documented keys that are not
    // sent are accepted.
    for (const auto& [key, value] : sent.items()) EXPECT_TRUE(documented.contains(key)) << key;
    for (const auto& [key, value] : sent["header"].items()) {
        EXPECT_TRUE(documented["header"].contains(key)) << key;
    }
    for (const auto& [key, value] : sent["args"][0].items()) {
        EXPECT_TRUE(documented["args"][0].contains(key)) << key;
        // Compares JSON types, not values, so a quantity sent as a number where the document has a
        // string would fail.
        EXPECT_EQ(value.type(), documented["args"][0][key].type()) << key;
    }
}

TEST(BybitOrderTexts, AnAmendmentSendsTheNewPriceUnderTheMovingRequest) {
    // Two ids are in play: "orderLinkId" names the order being changed, while "reqId" is the
    // separate id of this request. No quantity is sent.
    EXPECT_EQ(
        amend_order_text(InternalOrderID("Ab12Cd34"), currency::Currency<currency::ASSET>(2800.25),
                         "Zx9Yw8", instrument_with_contract(ContractType::inverse), REQUEST_TIME),
        R"({"args":[{"category":"inverse","orderLinkId":"Ab12Cd34",)"
        R"("price":"2800.25000000","symbol":"BTCUSD"}],)" +
            std::string(TIMESTAMP_HEADER) + R"(,"op":"order.amend","reqId":"Zx9Yw8"})");
}

// A price keeps the decimals of its instrument's tick, 8 at least, and its trailing zeros.
TEST(BybitOrderTexts, APriceCarriesTheDecimalsOfTheTick) {
    // A tick of 1e-10 needs ten decimals, so 0.0000123456 is written in full; at 8 decimals it
    // would become 0.00001235. The quantity keeps 8 decimals.
    const Instrument fine("1000PEPEUSDT:linear", "1000PEPEUSDT", 1e-10, 1, ContractType::linear,
                          "USDT");
    const Order order = placed_order(OrderType::limit, OrderSide::buy, 1, 0.0000123456, false);
    EXPECT_EQ(create_order_text(order, fine, REQUEST_TIME),
              R"({"args":[{"category":"linear","orderLinkId":"Ab12Cd34","orderType":"Limit",)"
              R"("price":"0.0000123456","qty":"1.00000000","reduceOnly":false,"side":"Buy",)"
              R"("symbol":"1000PEPEUSDT"}],)" +
                  std::string(TIMESTAMP_HEADER) + R"(,"op":"order.create","reqId":"Ab12Cd34"})");
    // The same price rounded to 8 decimals is padded to ten here, giving 0.0000123500, so
    // amendments follow the tick as placements do.
    EXPECT_EQ(amend_order_text(InternalOrderID("Ab12Cd34"),
                               currency::Currency<currency::ASSET>(0.00001235), "Zx9Yw8", fine,
                               REQUEST_TIME),
              R"({"args":[{"category":"linear","orderLinkId":"Ab12Cd34",)"
              R"("price":"0.0000123500","symbol":"1000PEPEUSDT"}],)" +
                  std::string(TIMESTAMP_HEADER) + R"(,"op":"order.amend","reqId":"Zx9Yw8"})");
    // With a tick of 0.1 the price is rounded to 8 decimals, 100.123456789 becoming 100.12345679;
    // it is not snapped to the tick.
    const Order off_the_tick =
        placed_order(OrderType::limit, OrderSide::buy, 1, 100.123456789, false);
    EXPECT_NE(create_order_text(off_the_tick, instrument_with_contract(ContractType::linear),
                                REQUEST_TIME)
                  .find(R"("price":"100.12345679")"),
              std::string::npos);
}

TEST(BybitOrderTexts, ACancellationNamesTheOrderByOneIdAtMost) {
    struct Case {
        const char* internal_id;
        const char* external_id;
        const char* identifier;
    };
    // The internal id wins when both are given, the external id is used only when the internal one
    // is empty, and with neither the text holds just category and symbol.
    const Case cases[] = {
        {"Ab12Cd34", "1800000000000000001", R"(,"orderLinkId":"Ab12Cd34")"},
        {"", "1800000000000000001", R"(,"orderId":"1800000000000000001")"},
        {"", "", ""},
    };
    // The request has its own id, so "reqId" stays the same whichever id names the order.
    uid request;
    request.set_string_value("Qw3rty12");
    for (const Case& c : cases) {
        EXPECT_EQ(
            cancel_order_text(InternalOrderID(c.internal_id), ExternalOrderID(c.external_id),
                              request, instrument_with_contract(ContractType::spot), REQUEST_TIME),
            R"({"args":[{"category":"spot")" + std::string(c.identifier) +
                R"(,"symbol":"BTCUSDT"}],)" + TIMESTAMP_HEADER +
                R"(,"op":"order.cancel","reqId":"Qw3rty12"})")
            << c.internal_id << "/" << c.external_id;
    }
}

TEST(BybitOrderTexts, TextsKeepUtf8AndRefuseInvalidSequences) {
    Instrument instrument = instrument_with_contract(ContractType::linear);
    instrument.ticker = "\xE6\x97\xA5USDT";
    Order order = placed_order(OrderType::market, OrderSide::buy, 1, 1, false);
    EXPECT_NE(
        create_order_text(order, instrument, REQUEST_TIME).find("\"symbol\":\"\xE6\x97\xA5USDT\""),
        std::string::npos);
    // The byte 0xFF can never occur in UTF-8, so building the text must throw instead of replacing
    // or dropping it.
    order.internal_order_id.value = "\xFF";
    EXPECT_THROW(create_order_text(order, instrument, REQUEST_TIME), nlohmann::json::exception);
}

}  // namespace
}  // namespace tavro::adapters::bybit
