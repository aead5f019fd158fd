#include "adapters/kucoin/order_updates.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tavro::adapters::kucoin {
namespace {

using Reason = OrderCancellationReason;

// A record as parse_order reads one: 2 at 100, with the status, fill and reason given.
Order parsed_record(OrderStatus status, double filled, double average, Reason reason) {
    Order order;
    order.external_order_id = ExternalOrderID("v1");
    order.status = status;
    order.quantity.value = 2;
    order.price.value = 100;
    order.filled_quantity.value = filled;
    order.average_price.value = average;
    order.fee.value = 0.02;
    order.cancellation_reason = reason;
    return order;
}

struct RecordCase {
    const char* name;
    Order parsed;
    OrderStatus status;
    Reason reason;
    std::string note;
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }

class VenueRecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(VenueRecordTest, CarriesTheFiguresAndTheCancellationAsThePushGivesThem) {
    const RecordCase& c = GetParam();
    const VenueOrderRecord record = venue_record_of(c.parsed);
    EXPECT_EQ(record.external_order_id.value, "v1");
    EXPECT_EQ(record.status, c.status);
    EXPECT_EQ(record.price, 100);
    EXPECT_EQ(record.fee, 0.02);
    EXPECT_EQ(record.filled_quantity, c.parsed.filled_quantity.value);
    if (std::isnan(c.parsed.average_price.value)) {
        EXPECT_TRUE(std::isnan(record.average_price));
    } else {
        EXPECT_EQ(record.average_price, c.parsed.average_price.value);
    }
    EXPECT_EQ(record.cancellation_reason, c.reason);
    EXPECT_EQ(record.note, c.note);
}

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Records, VenueRecordTest,
    ::testing::Values(
        RecordCase{"PartlyFilled", parsed_record(OrderStatus::live, 1, 100, Reason::none),
                   OrderStatus::live, Reason::unspecified, ""},
        RecordCase{"Filled", parsed_record(OrderStatus::filled, 2, 99.5, Reason::none),
                   OrderStatus::filled, Reason::unspecified, ""},
        RecordCase{"CancelledByUser",
                   parsed_record(OrderStatus::cancelled, 0, NONE, Reason::user_request),
                   OrderStatus::cancelled, Reason::user_request, "You have canceled the order"},
        RecordCase{
            "CancelledPostOnly",
            parsed_record(OrderStatus::cancelled, 0, NONE, Reason::participate_do_not_initiate),
            OrderStatus::cancelled, Reason::participate_do_not_initiate,
            "Post-only order would have been filled and was canceled instead"},
        RecordCase{"CancelledOtherwise",
                   parsed_record(OrderStatus::cancelled, 1, 100, Reason::unspecified),
                   OrderStatus::cancelled, Reason::unspecified, "Unspecified reason"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::adapters::kucoin
