#include "adapters/okx/position_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/venue_numbers.hpp"
#include "json_elements.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx {
namespace {

using testing::JsonText;

// The record as an element of a "data" array, where the venue sends it.
PositionRecord read(const std::string& text) {
    JsonText json(R"({"data":[)" + text + "]}");
    return read_position_record(json.first());
}

std::string failure_of(const std::string& text) {
    try {
        read(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    } catch (const simdjson::simdjson_error& e) {
        return std::string("simdjson: ") + simdjson::error_message(e.error());
    }
    return "none";
}

TEST(PositionRecord, ReadsTheDocumentedRecordIgnoringOtherMembers) {
    JsonText push(test::read_fixture("okx", "positions_push.json"));
    auto first = read_position_record(push.first());
    EXPECT_EQ(first.instrument_id, "ETH-USD-SWAP");
    EXPECT_EQ(first.quantity, 1.5);
    EXPECT_EQ(first.entry_price, 2500.5);
    EXPECT_EQ(first.liquidation_price, 2352.85);
    EXPECT_DOUBLE_EQ(first.unrealised_profit, -0.0000009932766034);
}

TEST(PositionRecord, EmptyTextsGiveTheirOwnDefaults) {
    const auto record =
        read(R"({"mgnRatio":"","liqPx":"","upl":"","avgPx":"","pos":"0","instId":"X"})");
    EXPECT_EQ(record.quantity, 0);
    EXPECT_TRUE(std::isnan(record.entry_price));
    EXPECT_TRUE(std::isnan(record.liquidation_price));
    EXPECT_EQ(record.unrealised_profit, 0);
}

TEST(PositionRecord, NegativeZeroIsStoredAsPositiveZero) {
    const auto record =
        read(R"({"instId":"X","pos":"-0","avgPx":"1","upl":"-0","liqPx":"2","mgnRatio":"1"})");
    EXPECT_FALSE(std::signbit(record.quantity));
    EXPECT_FALSE(std::signbit(record.unrealised_profit));
}

TEST(PositionRecord, RefusesIncompleteOrMalformedRecordsNamingWhatIsWrong) {
    struct Case {
        const char* record;
        const char* failure;
    };
    const Case cases[] = {
        {"{}", "Field \"instId\" is required but not found in account packet"},
        {"5", "Field \"instId\" is required but not found in account packet"},
        {R"({"instId":"X","upl":"1","liqPx":"","mgnRatio":""})",
         "Field \"pos\" is required but not found in account packet"},
        {R"({"instId":"X","pos":"1","liqPx":"","mgnRatio":""})",
         "Field <avgPx> is required but not found in account packet"},
        {R"({"instId":"X","pos":"1","avgPx":"","liqPx":"","mgnRatio":""})",
         "Field <upl> is required but not found in account packet"},
        {R"({"instId":"X","pos":"1","avgPx":"","upl":"","mgnRatio":""})",
         "Field <liqPx> is required but not found in account packet"},
        {R"({"instId":"X","pos":"1","avgPx":"","upl":"","liqPx":""})",
         "Field <mgnRatio> is required but not found in account packet"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_of(c.record), c.failure) << c.record;
}

TEST(PositionRecord, ValuesMustBeNumbersInsideStrings) {
    const char* cases[] = {
        R"({"instId":"X","pos":"","avgPx":"","upl":"","liqPx":"","mgnRatio":""})",
        R"({"instId":"X","pos":2,"avgPx":"","upl":"","liqPx":"","mgnRatio":""})",
        R"({"instId":"X","pos":"1","avgPx":"1x","upl":"","liqPx":"","mgnRatio":""})",
        R"({"instId":"X","pos":"1","avgPx":"","upl":"","liqPx":"","mgnRatio":"abc"})",
        R"({"instId":7,"pos":"1","avgPx":"","upl":"","liqPx":"","mgnRatio":""})",
    };
    for (const auto* record : cases) {
        EXPECT_TRUE(failure_of(record).starts_with("simdjson: ")) << record;
    }
}

// The records a list hands over, by instrument, and the count it returns or the error it raises.
struct ListReading {
    std::vector<std::string> applied;
    std::string outcome;
};

ListReading read_list(const std::string& data) {
    JsonText json(R"({"data":)" + data + "}");
    ListReading reading;
    try {
        const auto count = read_position_records(
            json.data().get_array(),
            [&](const PositionRecord& record) { reading.applied.push_back(record.instrument_id); });
        reading.outcome = std::to_string(count);
    } catch (const std::runtime_error& e) {
        reading.outcome = e.what();
    }
    return reading;
}

TEST(PositionRecords, CountsNonZeroRecordsOfEveryInstrument) {
    const auto reading =
        read_list(R"([{"instId":"A","pos":"2","avgPx":"","upl":"","liqPx":"","mgnRatio":""},)"
                  R"({"instId":"B","pos":"-0","avgPx":"","upl":"","liqPx":"","mgnRatio":""},)"
                  R"({"instId":"A","pos":"-1","avgPx":"","upl":"","liqPx":"","mgnRatio":""}])");
    EXPECT_EQ(reading.applied, (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(reading.outcome, "2");
    EXPECT_EQ(read_list("[]").outcome, "0");
}

TEST(PositionRecords, AFailingRecordEndsTheListAfterTheRecordsBeforeIt) {
    const auto reading =
        read_list(R"([{"instId":"A","pos":"2","avgPx":"","upl":"","liqPx":"","mgnRatio":""},)"
                  R"({"instId":"B","pos":"1","avgPx":"","upl":"","mgnRatio":""},)"
                  R"({"instId":"C","pos":"1","avgPx":"","upl":"","liqPx":"","mgnRatio":""}])");
    EXPECT_EQ(reading.applied, (std::vector<std::string>{"A"}));
    EXPECT_EQ(reading.outcome, "Field <liqPx> is required but not found in account packet");
}

TEST(PositionRecords, AListThatIsNotAnArrayNamesTheInstrument) {
    for (const char* data : {R"({"instId":"A"})", R"("x")", "[1]", "[{}]"}) {
        EXPECT_EQ(read_list(data).outcome,
                  "Field \"instId\" is required but not found in account packet")
            << data;
    }
}

TEST(VenueNumbers, ReadsNumbersInsideStringsWithTheEmptyTextsDefault) {
    struct Case {
        const char* json;
        double expected;
    };
    const Case cases[] = {{R"("41006.8")", 41006.8},
                          {R"("-2")", -2},
                          {R"("1e-5")", 1e-5},
                          {R"("")", 7},
                          {R"("-0")", 0}};
    for (const auto& c : cases) {
        JsonText json(std::string(R"({"data":[)") + c.json + "]}");
        const double read = number_in_string(json.first(), 7);
        EXPECT_EQ(read, c.expected) << c.json;
        EXPECT_EQ(std::signbit(read), std::signbit(c.expected)) << c.json;
    }
}

}  // namespace
}  // namespace tavro::adapters::okx
