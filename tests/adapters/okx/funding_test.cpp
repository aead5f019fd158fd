/*
 * Runs the adapter's two funding paths against a scripted venue and compares the frames it
 * broadcasts. FundingPoll calls fetch_funding_list, which asks for the newest rate and then for
 * bills, and remembers between calls what it has reported. FundingHistoryRequest asks for a time
 * range and expects either one history or one journal entry about the failure. In both, replies
 * are set per path before the call, and the requests the venue received are checked afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "account_harness.hpp"
#include "foundation/exception.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters::okx::testing {
namespace {

namespace events = ipn::adapters;
using namespace std::chrono_literals;

// These paths serve twice: as the key under which a reply is set, and as the start of the request
// target expected later.
const std::string RATES_PATH = "/api/v5/public/funding-rate-history";
const std::string BILLS_PATH = "/api/v5/account/bills";

// Drops any part of the clock's time below a millisecond.
std::int64_t milliseconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// Returns JSON text rather than a JSON value, since the venue's replies are put together as
// strings. The rate is inserted unchecked, so that tests can pass 1e307 or inf.
std::string rate_record(std::int64_t time_ms, const std::string& rate) {
    return R"({"fundingRate":")" + rate + R"(","fundingTime":")" + std::to_string(time_ms) +
           R"(","instId":"ETH-USD-SWAP","instType":"SWAP","method":"next_period"})";
}

std::string fee_bill(std::int64_t time_ms, const std::string& pnl) {
    return R"({"balChg":")" + pnl + R"(","ccy":"ETH","instId":"ETH-USD-SWAP","pnl":")" + pnl +
           R"(","subType":"174","ts":")" + std::to_string(time_ms) + R"(","type":"8"})";
}

// The expected payload of one funding broadcast: time, rate in percent and fee, joined by the unit
// separator character 0x1F. Callers pass rate and amount with eight decimals, because the text is
// compared exactly.
std::string funding(std::int64_t time_ms, const std::string& rate, const std::string& amount) {
    return std::to_string(time_ms) + '\x1F' + rate + '\x1F' + amount;
}

class FundingPoll : public ::testing::Test {
protected:
    // Must stay declared before settlement, whose initialiser reads this harness's clock; members
    // are initialised in the order of declaration.
    AccountHarness harness;
    // One hour after the harness time, so that it is later than the adapter's start and counts as
    // new.
    const std::int64_t settlement = milliseconds(harness.okx.now()) + 3'600'000;

    // Runs one poll and keeps only the funding payloads. The adapter lives on in the fixture, so a
    // second call in a test sees what the first one remembered.
    std::vector<std::string> poll() {
        return payloads(harness.during([&] { harness.adapter.fetch_funding_list(); }),
                        events::Broadcast_Funding::topic);
    }
};

// The first poll has no bill and reports the amount 0. Once the bill is there, the same settlement
// is sent again with -0.5. The third poll gets the same two replies and must stay silent.
TEST_F(FundingPoll, ReportsANewSettlementWithItsRateAndThenWithItsFeeOnce) {
    harness.okx.venue.reply(RATES_PATH, "[" + rate_record(settlement, "0.0001") + "]");
    harness.okx.venue.reply(BILLS_PATH, "[]");
    EXPECT_EQ(poll(), std::vector<std::string>{funding(settlement, "0.01000000", "0.00000000")});
    harness.okx.venue.reply(BILLS_PATH, "[" + fee_bill(settlement + 10'000, "-0.5") + "]");
    EXPECT_EQ(poll(), std::vector<std::string>{funding(settlement, "0.01000000", "-0.50000000")});
    EXPECT_EQ(poll(), std::vector<std::string>{});

    const auto requests = harness.okx.venue.requests();
    // Keeps the index size() - 2 below from wrapping round when fewer requests were made.
    ASSERT_GE(requests.size(), 2u);
    // The rate request comes first and wants a single record, the bill request follows; the order
    // matters because a bill can only match a settlement already taken.
    EXPECT_EQ(requests[requests.size() - 2].target(), RATES_PATH + "?instId=ETH-USD-SWAP&limit=1");
    EXPECT_EQ(requests.back().target(), BILLS_PATH + "?instId=ETH-USD-SWAP&limit=10&type=8");
}

// Rate and bill are both there at the first poll, which still sends two frames: one for the
// settlement and one for its fee. With a fee of 0 their texts are equal, and the second poll must
// not repeat either.
TEST_F(FundingPoll, AFeeOfZeroIsReportedOnce) {
    harness.okx.venue.reply(RATES_PATH, "[" + rate_record(settlement, "0.0001") + "]");
    harness.okx.venue.reply(BILLS_PATH, "[" + fee_bill(settlement + 10'000, "0") + "]");
    EXPECT_EQ(poll(), (std::vector<std::string>{funding(settlement, "0.01000000", "0.00000000"),
                                                funding(settlement, "0.01000000", "0.00000000")}));
    EXPECT_EQ(poll(), std::vector<std::string>{});
}

// One millisecond before the harness time is enough to make the settlement old.
TEST_F(FundingPoll, ASettlementBeforeTheStartIsNotReported) {
    harness.okx.venue.reply(RATES_PATH,
                            "[" + rate_record(milliseconds(harness.okx.now()) - 1, "0.0001") + "]");
    harness.okx.venue.reply(BILLS_PATH, "[]");
    EXPECT_EQ(poll(), std::vector<std::string>{});
}

// The first record's time does not fit a clock of 64-bit nanoseconds, 1e307 overflows when
// multiplied by 100, and inf is not finite.
TEST_F(FundingPoll, ASettlementTheClockCannotHoldOrARateWithoutAPercentageIsNotReported) {
    harness.okx.venue.reply(BILLS_PATH, "[]");
    for (const std::string& record :
         {rate_record(9'223'372'036'855, "0.0001"), rate_record(settlement, "1e307"),
          rate_record(settlement, "inf")}) {
        harness.okx.venue.reply(RATES_PATH, "[" + record + "]");
        // The exception is caught inside the lambda, so that during can return normally and the
        // frames sent up to the failure can be checked.
        bool refused = false;
        const auto frames = harness.during([&] {
            try {
                harness.adapter.fetch_funding_list();
            } catch (const tavro::exception&) {
                refused = true;
            }
        });
        EXPECT_TRUE(refused) << record;
        EXPECT_TRUE(payloads(frames, events::Broadcast_Funding::topic).empty()) << record;
    }
    // The refused records left the newest settlement as it was: a sound one is reported.
    harness.okx.venue.reply(RATES_PATH, "[" + rate_record(settlement, "0.0001") + "]");
    // This settlement has the same time as two of the refused records. Had one of them moved the
    // newest time forward, it would no longer be later and nothing would be sent.
    EXPECT_EQ(poll(), std::vector<std::string>{funding(settlement, "0.01000000", "0.00000000")});
}

// The message names the field and quotes its text. The front of the stacktrace ends in the name of
// the block that was reading, which tells a bad rate record from a bad bill.
TEST_F(FundingPoll, AnUnreadableRecordFailsWithTheBlocksContext) {
    harness.okx.venue.reply(RATES_PATH, R"([{"fundingTime":"soon","fundingRate":"0.1"}])");
    try {
        harness.adapter.fetch_funding_list();
        // Reached only if nothing was thrown; without it the test would pass with no check made.
        FAIL() << "no error";
    } catch (const tavro::exception& e) {
        EXPECT_STREQ(e.what(), "Field <fundingTime> holds no valid number: \"soon\"");
        EXPECT_EQ(e.stacktrace.front(),
                  "tavro::adapters::OkxServer::fetch_funding_list()::funding-rate-history");
    }
}

class FundingHistoryRequest : public ::testing::Test {
protected:
    AccountHarness harness;
    // The range spans settlement and also the time eight hours after it, 1,703,088,000,000, which
    // the first test uses as a second settlement.
    const std::int64_t from = 1'703'000'000'000;
    const std::int64_t settlement = 1'703'059'200'000;
    const std::int64_t to = 1'703'100'000'000;

    // Returns the frames unfiltered, unlike poll, so that a test can look for the journal entry as
    // well as for the history.
    std::vector<std::string> request() {
        const auto frames = harness.during([&] {
            harness.adapter.request_funding_history_proc(
                uid(), Server::time_point(std::chrono::milliseconds(from)),
                Server::time_point(std::chrono::milliseconds(to)));
        });
        return frames;
    }
};

// The settlement eight hours later has no bill and is missing from the answer.
TEST_F(FundingHistoryRequest, PairsTheRangesSettlementsWithTheirFees) {
    harness.okx.venue.reply(RATES_PATH, "[" + rate_record(settlement + 28'800'000, "0.0002") + "," +
                                            rate_record(settlement, "0.0001") + "]");
    harness.okx.venue.reply(BILLS_PATH, "[" + fee_bill(settlement + 30'000, "-0.0123") + "]");
    const auto frames = request();
    EXPECT_EQ(payloads(frames, events::Broadcast_FundingHistory::topic),
              std::vector<std::string>{"[[" + std::to_string(settlement) + ",0.01,-0.0123]]"});

    const auto requests = harness.okx.venue.requests();
    ASSERT_GE(requests.size(), 2u);
    // The rate request gives the end of the range as after and its start as before, while the bill
    // request uses begin and end. Swapping the first pair would ask for the wrong side of the
    // range.
    EXPECT_EQ(requests[requests.size() - 2].target(), RATES_PATH + "?after=" + std::to_string(to) +
                                                          "&before=" + std::to_string(from) +
                                                          "&instId=ETH-USD-SWAP");
    EXPECT_EQ(requests.back().target(), BILLS_PATH + "?begin=" + std::to_string(from) + "&end=" +
                                            std::to_string(to) + "&instId=ETH-USD-SWAP&type=8");
}

// Both requests were answered, so null is sent as a real result; a failed request sends no history
// at all.
TEST_F(FundingHistoryRequest, ACompleteAnswerWithoutFeesIsNull) {
    harness.okx.venue.reply(RATES_PATH, "[]");
    harness.okx.venue.reply(BILLS_PATH, "[]");
    EXPECT_EQ(payloads(request(), events::Broadcast_FundingHistory::topic),
              std::vector<std::string>{"null"});
}

// An empty history and a failed one must stay distinguishable, so either request failing is enough
// to hold back the broadcast.
TEST_F(FundingHistoryRequest, AFailedRequestIsJournalledAndNoHistoryIsSent) {
    struct Case {
        const char* name;
        test::OkxRestReply rates;
        test::OkxRestReply bills;
        std::string failure;
    };
    // Each case lets one request succeed and the other fail: the bills with an error reply, whose
    // message and code reach the journal, and the rates with a dropped reply, which has no text of
    // its own.
    const Case cases[] = {
        {"refused bills", test::OkxRestReply::data("[]"),
         test::OkxRestReply::error("50011", "Too Many Requests", 429),
         "Too Many Requests (Error #50011)"},
        {"no rates", test::OkxRestReply::dropped(), test::OkxRestReply::data("[]"),
         "No answer from the venue"},
    };
    for (const auto& c : cases) {
        harness.okx.venue.set_reply(RATES_PATH, c.rates);
        harness.okx.venue.set_reply(BILLS_PATH, c.bills);
        const auto frames = request();
        EXPECT_TRUE(payloads(frames, events::Broadcast_FundingHistory::topic).empty()) << c.name;
        // Compares the whole list of frames, so the journal entry must be the only thing sent.
        EXPECT_EQ(frames, std::vector<std::string>{journal(
                              "Funding history of ETH-USD-SWAP failed: " + c.failure, 2)})
            << c.name;
    }
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
