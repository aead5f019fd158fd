#include "ipn/event.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/currency.hpp"
#include "foundation/exception.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/events_connection.hpp"

namespace {

using tavro::ipn::RawEvent;

std::shared_ptr<RawEvent> raw(const std::string& payload, std::uint16_t topic = 0) {
    return std::make_shared<RawEvent>(topic, payload);
}

// What a failing call must throw: a tavro::exception with its message and context, or a standard
// conversion error with its text.
enum class Failure { tavro_exception, invalid_argument, out_of_range };

template <typename Call>
void expect_failure(Call call, Failure failure, const std::string& message,
                    const std::string& context = {}) {
    try {
        call();
        ADD_FAILURE() << "nothing thrown, expected " << message;
    } catch (const tavro::exception& e) {
        EXPECT_EQ(failure, Failure::tavro_exception);
        EXPECT_EQ(e.what(), message);
        EXPECT_EQ(e.stacktrace, std::vector<std::string>{context});
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(failure, Failure::invalid_argument);
        EXPECT_EQ(e.what(), message);
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(failure, Failure::out_of_range);
        EXPECT_EQ(e.what(), message);
    }
}

struct FrameCase {
    std::string frame;
    std::uint16_t topic;
    std::string payload;
};

TEST(RawEventFrame, ParsesTopicAsLow16BitsAndKeepsPayloadWhole) {
    const FrameCase cases[] = {
        {"@47544\x1C"
         "5",
         47544, "5"},
        {"@-17992\x1C"
         "5",
         47544, "5"},
        {"@1\x1C", 1, ""},
        {"@70000\x1Cx", 4464, "x"},
        {"@65535\x1C", 65535, ""},
        {"@-1\x1C", 65535, ""},
        {"@65536\x1C", 0, ""},
        {"@+5\x1Cp", 5, "p"},
        {"@5x\x1Cp", 5, "p"},
        {"@ 7\x1Cp", 7, "p"},
        {"@5\x1C"
         "a\x1C"
         "b",
         5,
         "a\x1C"
         "b"},
        {"@2\x1C\x1F\x1E\x1D", 2, "\x1F\x1E\x1D"},
    };
    for (const auto& c : cases) {
        const RawEvent event(c.frame);
        EXPECT_EQ(event.topic, c.topic) << c.frame;
        EXPECT_EQ(event.payload, c.payload) << c.frame;
    }
}

TEST(RawEventFrame, RejectsMalformedFramesWithTheirTexts) {
    const std::string context = "tavro::ipn::RawEvent::constructor";
    const struct {
        std::string frame;
        Failure failure;
        std::string message;
    } cases[] = {
        {"", Failure::tavro_exception, "Invalid message prefix\r"},
        {"#1\x1Cx", Failure::tavro_exception, "Invalid message prefix\r#1\x1Cx"},
        {"5\x1Cx", Failure::tavro_exception, "Invalid message prefix\r5\x1Cx"},
        {"@12", Failure::tavro_exception, "Empty message topic\r@12"},
        {"@", Failure::tavro_exception, "Empty message topic\r@"},
        {"@\x1Cx", Failure::invalid_argument, "stoi"},
        {"@abc\x1Cx", Failure::invalid_argument, "stoi"},
        {"@x5\x1Cx", Failure::invalid_argument, "stoi"},
        {"@99999999999\x1Cx", Failure::out_of_range, "stoi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        expect_failure([&] { RawEvent event(c.frame); }, c.failure, c.message, context);
    }
}

TEST(RawEventFrame, DumpWritesUnsignedTopicAndPayloadUnchanged) {
    EXPECT_EQ(RawEvent(47544, "5").dump(),
              "@47544\x1C"
              "5");
    EXPECT_EQ(RawEvent().dump(), "@0\x1C");
    EXPECT_EQ(RawEvent(65535,
                       "a\x1C"
                       "b")
                  .dump(),
              "@65535\x1C"
              "a\x1C"
              "b");
    EXPECT_EQ(RawEvent("@-17992\x1C"
                       "5")
                  .dump(),
              "@47544\x1C"
              "5");
    EXPECT_EQ(tavro::ipn::ev::IPN_Ready().raw_event()->dump(), "@2\x1C");
}

TEST(RawEventFrame, DumpThenParseGivesTheSameEvent) {
    for (const std::uint16_t topic : {0, 1, 9, 10, 99, 100, 32767, 32768, 54417, 65535}) {
        const RawEvent sent(topic, "x\x1C\x1F y");
        const RawEvent received(sent.dump());
        EXPECT_EQ(received.topic, topic);
        EXPECT_EQ(received.payload, sent.payload);
    }
}

TEST(EventRawEvent, CarriesTheClassTopicAsWireValue) {
    using tavro::ipn::adapters::Set_Letter;
    const Set_Letter letter(3);
    EXPECT_EQ(letter.get_topic(), -17992);
    const auto event = letter.raw_event();
    EXPECT_EQ(event->topic, 47544);
    EXPECT_EQ(event->payload, "3");
    EXPECT_EQ(event->dump(),
              "@47544\x1C"
              "3");
    EXPECT_EQ(Set_Letter(std::make_shared<RawEvent>("@-17992\x1C"
                                                    "-4"))
                  .value,
              -4);
}

TEST(BooleanPayload, OnlyTheTextOneIsTrue) {
    const struct {
        std::string payload;
        bool value;
    } cases[] = {{"1", true}, {"0", false},  {"true", false}, {"11", false},
                 {"", false}, {" 1", false}, {"1 ", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::ipn::adapters::Set_MovingEnabled(raw(c.payload)).value, c.value)
            << '"' << c.payload << '"';
    }
    EXPECT_EQ(tavro::ipn::adapters::Set_MovingEnabled(true).payload(), "1");
    EXPECT_EQ(tavro::ipn::adapters::Set_MovingEnabled(false).payload(), "0");
}

TEST(IntegerPayload, WritesDecimalAndReadsLikeStoi) {
    using tavro::ipn::adapters::Set_MovingMethod;
    EXPECT_EQ(Set_MovingMethod(-5).payload(), "-5");
    EXPECT_EQ(Set_MovingMethod(0).payload(), "0");
    EXPECT_EQ(Set_MovingMethod(std::numeric_limits<std::int32_t>::min()).payload(), "-2147483648");
    EXPECT_EQ(Set_MovingMethod().value, 0);

    const struct {
        std::string payload;
        std::int32_t value;
    } reads[] = {{"12", 12}, {"12abc", 12}, {" -7", -7}, {"+3", 3}, {"2147483647", 2147483647}};
    for (const auto& c : reads) EXPECT_EQ(Set_MovingMethod(raw(c.payload)).value, c.value);

    expect_failure([] { Set_MovingMethod event(raw("")); }, Failure::invalid_argument, "stoi");
    expect_failure([] { Set_MovingMethod event(raw("abc")); }, Failure::invalid_argument, "stoi");
    expect_failure([] { Set_MovingMethod event(raw("2147483648")); }, Failure::out_of_range,
                   "stoi");
}

TEST(DoublePayload, WritesPrintfFixedAndReadsLikeStod) {
    using tavro::ipn::adapters::Set_Leverage;
    const struct {
        double value;
        std::string payload;
    } writes[] = {{1.5, "1.500000"},
                  {1e-7, "0.000000"},
                  {-2.25, "-2.250000"},
                  {1.23456789, "1.234568"},
                  {std::nan(""), "nan"},
                  {std::numeric_limits<double>::infinity(), "inf"},
                  {-std::numeric_limits<double>::infinity(), "-inf"}};
    for (const auto& c : writes) EXPECT_EQ(Set_Leverage(c.value).payload(), c.payload);

    EXPECT_EQ(Set_Leverage(raw("1.5")).value, 1.5);
    EXPECT_EQ(Set_Leverage(raw("0x1p-2")).value, 0.25);
    EXPECT_EQ(Set_Leverage(raw(" 3.5kg")).value, 3.5);
    EXPECT_TRUE(std::isnan(Set_Leverage(raw("nan")).value));
    EXPECT_TRUE(std::isinf(Set_Leverage(raw("inf")).value));
    expect_failure([] { Set_Leverage event(raw("")); }, Failure::invalid_argument, "stod");
    expect_failure([] { Set_Leverage event(raw("x1")); }, Failure::invalid_argument, "stod");
    expect_failure([] { Set_Leverage event(raw("1e999")); }, Failure::out_of_range, "stod");
}

TEST(StringPayload, IsTheTextUnchanged) {
    const std::string text =
        " a\x1C"
        "b\x1F"
        "c ";
    EXPECT_EQ(tavro::ipn::adapters::PlaceOrder(text).payload(), text);
    EXPECT_EQ(tavro::ipn::adapters::PlaceOrder(raw(text)).value, text);
    EXPECT_EQ(tavro::ipn::adapters::PlaceOrder(raw("")).value, "");
}

TEST(StringListPayload, JoinsItemsWithEmptyItemsAsOneBlank) {
    const struct {
        std::vector<std::string> items;
        std::string payload;
    } cases[] = {
        {{}, ""},
        {{""}, " "},
        {{"a", ""}, "a\x1F "},
        {{"", ""}, " \x1F "},
        {{"a", "b", "c"},
         "a\x1F"
         "b\x1F"
         "c"},
        {{" "}, " "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::ipn::adapters::CancelOrder(c.items).payload(), c.payload);
        EXPECT_EQ(tavro::ipn::join_items(c.items), c.payload);
    }
}

TEST(StringListPayload, SplitsOnSeparatorAndReadsLoneBlankAsEmpty) {
    const struct {
        std::string payload;
        std::vector<std::string> items;
    } cases[] = {
        {"", {}},
        {" ", {""}},
        {"a\x1F ", {"a", ""}},
        {"a\x1F\x1F"
         "b",
         {"a", "", "b"}},
        {"a\x1F", {"a"}},
        {"\x1F"
         "a",
         {"", "a"}},
        {"  \x1F"
         "b ",
         {"  ", "b "}},
        {"id\x1F"
         "ext\x1F"
         "uid",
         {"id", "ext", "uid"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::ipn::adapters::CancelOrder(raw(c.payload)).items, c.items)
            << '"' << c.payload << '"';
    }
}

TEST(StringListPayload, ParseAppendsToItemsAlreadyHeld) {
    tavro::ipn::adapters::CancelOrder event(std::vector<std::string>{"x"});
    event.parse(
        raw("a\x1F"
            "b"));
    EXPECT_EQ(event.items, (std::vector<std::string>{"x", "a", "b"}));
}

TEST(VoidPayload, IsEmptyAndAcceptsAnything) {
    tavro::ipn::ev::IPN_Ready ready(raw("anything\x1F"));
    EXPECT_EQ(ready.payload(), "");
}

TEST(CurrencyPayload, WritesTheAmountsDecimalsWithoutUnit) {
    namespace currency = tavro::currency;
    using namespace tavro::ipn::adapters;
    EXPECT_EQ(Broadcast_CS(currency::Currency<currency::ASSET>(1.5)).payload(), "1.50000000");
    EXPECT_EQ(Broadcast_BXBT(currency::Currency<currency::USD>(1234.5)).payload(), "1234.50");
    EXPECT_EQ(Broadcast_MarginRatio(currency::Currency<currency::PERCENT>(0.0001)).payload(),
              "0.00010000");
    EXPECT_EQ(Set_MovingChaseSlipThreshold(currency::Currency<currency::RPS>(25)).payload(),
              "25.00000000");
    EXPECT_EQ(Broadcast_CS().payload(), "nan");
}

TEST(CurrencyPayload, ReadsValueAndKeepsDecimalsAndUnit) {
    using tavro::ipn::adapters::Broadcast_FrozenMargin;
    const Broadcast_FrozenMargin margin(raw("2.456"));
    EXPECT_EQ(margin.value.value, 2.456);
    EXPECT_EQ(margin.value.decimals, 2);
    EXPECT_EQ(margin.value.unit, "USD");
    EXPECT_EQ(margin.payload(), "2.46");
    expect_failure([] { Broadcast_FrozenMargin event(raw("usd")); }, Failure::invalid_argument,
                   "stod");
}

TEST(FundingEvent, ItemsAreMillisecondsRateAndAmount) {
    namespace currency = tavro::currency;
    using std::chrono::nanoseconds;
    using time_point = std::chrono::system_clock::time_point;
    const tavro::ipn::adapters::Broadcast_Funding funding(
        time_point(nanoseconds(1'700'000'000'123'456'789)),
        currency::Currency<currency::PERCENT>(0.0125), currency::Currency<currency::ASSET>(-3.5));
    EXPECT_EQ(funding.items,
              (std::vector<std::string>{"1700000000123", "0.01250000", "-3.50000000"}));
    EXPECT_EQ(funding.raw_event()->dump(),
              "@59575\x1C"
              "1700000000123\x1F"
              "0.01250000\x1F"
              "-3.50000000");

    const tavro::ipn::adapters::Broadcast_Funding before_epoch(
        time_point(nanoseconds(-1'500'000)), currency::Currency<currency::PERCENT>(),
        currency::Currency<currency::ASSET>(0));
    EXPECT_EQ(before_epoch.items, (std::vector<std::string>{"-1", "nan", "0.00000000"}));
}

TEST(HandshakeEvent, FillsTypedMembersFromItems) {
    using tavro::ipn::ev::IPN_Handshake;
    const IPN_Handshake full(
        raw("3\x1Finst\x1F"
            "250101.1200\x1Fuser\x1Fpass"));
    EXPECT_EQ(full.application, 3);
    EXPECT_EQ(full.instance_id, "inst");
    EXPECT_EQ(full.version, "250101.1200");
    EXPECT_EQ(full.username, "user");
    EXPECT_EQ(full.password, "pass");

    const IPN_Handshake short_one(
        raw("4\x1F"
            "dash"));
    EXPECT_EQ(short_one.application, 4);
    EXPECT_EQ(short_one.instance_id, "dash");
    EXPECT_EQ(short_one.version, "");
    EXPECT_EQ(short_one.password, "");

    expect_failure([] { IPN_Handshake event(raw("core\x1Fid")); }, Failure::invalid_argument,
                   "stoi");
    expect_failure([] { IPN_Handshake event(raw("")); }, Failure::invalid_argument, "stoi");
}

TEST(HandshakeEvent, GreetingWritesEmptyItemsAsBlanks) {
    const tavro::ipn::ev::IPN_Handshake greeting({"3", "inst", "25.12.01.1200", "", ""});
    EXPECT_EQ(greeting.raw_event()->dump(),
              "@1\x1C"
              "3\x1Finst\x1F"
              "25.12.01.1200\x1F \x1F ");
}

}  // namespace
