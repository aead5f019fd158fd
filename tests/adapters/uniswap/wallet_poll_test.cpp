#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "uniswap_harness.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;

// How many further looks at the clock show that the fetcher is waiting, not polling.
constexpr std::uint64_t LOOKS = 10;

// The gate "never" is released by no test here, so a call that gets this step stays unanswered and
// the adapter's state holds still while a test looks at it.
const nlohmann::json WAIT_FOREVER = {{"wait_for", "never"}};

nlohmann::json wallet_scenario(const std::vector<nlohmann::json>& calls,
                               const nlohmann::json& otherwise = WAIT_FOREVER) {
    // The first calls take the listed steps in order and later ones take otherwise. With two steps
    // listed, the third call gets WAIT_FOREVER by default.
    return {{"fetch_wallet", {{"calls", calls}, {"otherwise", otherwise}}}};
}

// Signal 0 delivers nothing and only tests whether the pid exists. A process that has ended but
// was not reaped still exists for kill, so true means that it was reaped too.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The position of the first frame equal to `frame`, or the number of frames.
std::size_t position(const std::vector<std::string>& frames, const std::string& frame) {
    return static_cast<std::size_t>(std::find(frames.begin(), frames.end(), frame) -
                                    frames.begin());
}

class WalletPoll : public ::testing::Test {
protected:
    bool operative() const { return harness.adapter->operative.get(); }
    bool wait_operative(bool value) {
        return UniswapHarness::wait_until([&] { return operative() == value; });
    }
    // The fetcher looks at the clock again and again without starting a poll.
    void expect_no_poll_while_waiting(std::size_t calls) {
        // The count of reads is taken first, so the ten looks come after this call. A failed
        // ASSERT leaves just this helper, not the test that called it.
        ASSERT_TRUE(harness.clock.wait_for_reads(harness.clock.reads(), LOOKS));
        EXPECT_EQ(harness.standin.calls("fetch_wallet").size(), calls);
    }

    // Declared before the harness, so it is constructed first and destroyed last, and the capture
    // covers the harness's whole life.
    ConsoleCapture console;
    UniswapHarness harness;
};

// The two JSON texts are compared as whole payloads, so spacing, key order and decimals count. The
// position list holds the id and then four amounts; the first two of them reappear in
// equity_marks, as 0.3 and 450.0 in the row Full.
struct WalletAnswerCase {
    std::string name;
    std::string fixture;
    std::string wallets;
    std::string equity_marks;
    std::vector<std::string> position_tokens;
};

void PrintTo(const WalletAnswerCase& value, std::ostream* os) { *os << value.name; }

class GoodAnswer : public WalletPoll, public ::testing::WithParamInterface<WalletAnswerCase> {};

TEST_P(GoodAnswer, FillsTheAccountAndMakesTheAdapterOperative) {
    harness.standin.scenario(wallet_scenario({raw(fixture(GetParam().fixture))}));
    harness.serve_ipn();
    const auto client = harness.ready_client();
    harness.start();
    ASSERT_TRUE(wait_operative(true));

    const auto wallets = ipn_frame(events::Broadcast_Wallets::topic, GetParam().wallets);
    const auto marks = ipn_frame(events::Broadcast_EquityMarks::topic, GetParam().equity_marks);
    const auto tokens =
        ipn_frame(events::Broadcast_PositionTokens::topic, items(GetParam().position_tokens));
    const auto operative_frame = ipn_frame(events::Broadcast_ExchangeOperative::topic, "1");
    ASSERT_TRUE(
        client->wait_for([&](const std::string& frame) { return frame == operative_frame; }));
    // The maps go out once more when the wallet's guard is released, after the operative flag.
    ASSERT_TRUE(UniswapHarness::wait_until([&] {
        const auto frames = client->frames();
        const auto flag = position(frames, operative_frame);
        return std::find(
                   frames.begin() + static_cast<std::ptrdiff_t>(std::min(flag, frames.size())),
                   frames.end(), wallets) != frames.end();
    })) << GetParam().wallets;
    const auto frames = client->frames();
    // position() gives the number of frames for a missing frame, so a lost tokens or marks frame
    // fails these comparisons too; the operative frame is known to be there.
    EXPECT_LT(position(frames, tokens), position(frames, marks));
    EXPECT_LT(position(frames, marks), position(frames, operative_frame));
    EXPECT_EQ(payloads(frames, events::Broadcast_Wallets::topic).back(), GetParam().wallets);

    std::lock_guard lock(harness.adapter->wallets.mutex);
    EXPECT_TRUE(harness.adapter->wallets.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GoodAnswer,
    ::testing::Values(
        // USDT is reported unasked; a record of another contract and one whose address differs
        // in letter case are skipped.
        WalletAnswerCase{"Full",
                         "wallet_full.json",
                         R"([["ETH","1.50000000"],["USDC","2500.00000000"],["USDT","1.00000000"],)"
                         R"(["WETH","0.25000000"]])",
                         R"({"ETH":0.3,"USDC":450.0})",
                         {"123456", "0.30000000", "450.00000000", "0.00100000", "2.50000000"}},
        // A position without tokens is sent with the id 0.
        WalletAnswerCase{"TokensNull",
                         "wallet_tokens_null.json",
                         R"([["ETH","2.00000000"]])",
                         R"({"ETH":0.0,"USDC":0.0})",
                         {"0", "0.00000000", "0.00000000", "0.00000000", "0.00000000"}},
        // Records as the values of an object; numbers read from the start of their text.
        WalletAnswerCase{"TokensObject",
                         "wallet_tokens_object.json",
                         R"([["ETH","0.00000000"],["USDT","3.00000000"],["WETH","1.00000000"]])",
                         R"({"ETH":1.5,"USDC":2.5})",
                         {"42", "1.50000000", "2.50000000", "0.00000000", "0.00000000"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(WalletPoll, GoodPollsFollowEachOtherAtOnce) {
    // With no listed steps each call gets the good answer, so reaching a third call while the
    // clock stands still shows that good polls have no pause between them.
    harness.standin.scenario(wallet_scenario({}, raw(fixture("wallet_full.json"))));
    harness.start();
    // The clock does not move: no poll waits for it.
    EXPECT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 3));
}

struct FailingCase {
    std::string name;
    nlohmann::json step;
    std::string console;
};

void PrintTo(const FailingCase& value, std::ostream* os) { *os << value.name; }

class FailingAnswer : public WalletPoll, public ::testing::WithParamInterface<FailingCase> {};

// Every failing answer carries the amount 9, which no client may ever see.
bool shows_failing_answer(const std::string& frame) {
    for (const auto topic : {events::Broadcast_Wallets::topic, events::Broadcast_EquityMarks::topic,
                             events::Broadcast_PositionTokens::topic}) {
        // Wallets and position tokens carry amounts as text with eight decimals, equity marks
        // carry JSON numbers such as "ETH":9.0, so both spellings are searched.
        if (has_topic(frame, topic) && (frame.find("9.00000000") != std::string::npos ||
                                        frame.find(":9.0") != std::string::npos)) {
            return true;
        }
    }
    return false;
}

TEST_P(FailingAnswer, ChangesNothingTurnsInoperativeAndIsSpaced) {
    const auto full = raw(fixture("wallet_full.json"));
    harness.standin.scenario(wallet_scenario({full, GetParam().step, full}));
    harness.serve_ipn();
    const auto client = harness.ready_client();
    harness.start();
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 2));
    // The console text shows that the failing answer was handled, so the false flag awaited next
    // is the fall and not the state before the first good answer.
    ASSERT_TRUE(console.wait_for(GetParam().console)) << console.text();
    ASSERT_TRUE(wait_operative(false));

    expect_no_poll_while_waiting(2);
    harness.clock.advance(1s);
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 3));
    EXPECT_TRUE(wait_operative(true));
    EXPECT_EQ(client->count(shows_failing_answer), 0u);
}

// An empty error means no error, so OnlyAnEmptyError goes on to the other fields and fails at eth.
// In the balance row a good record comes before the bad one and must not be applied on its own.
// The non-zero exit shows up through its unreadable output, as a parse error.
INSTANTIATE_TEST_SUITE_P(
    Table, FailingAnswer,
    ::testing::Values(
        FailingCase{"EmptyOutput", raw(""), "parse error"},
        FailingCase{"TextBeforeTheJson", raw(fixture("wallet_text_before_json.txt")),
                    "parse error"},
        FailingCase{"PositionIdNumber", raw(fixture("wallet_position_id_number.json")),
                    "type must be string, but is number"},
        FailingCase{"OnlyAnEmptyError", raw(fixture("wallet_error_empty_only.json")),
                    "key 'eth' not found"},
        FailingCase{"BalanceNoNumberAfterAGoodRecord",
                    raw(fixture("wallet_balance_not_number.json")), "stod"},
        FailingCase{"NonZeroExitWithGarbage",
                    {{"raw", "Segmentation fault"}, {"exit", 139}, {"stderr", "boom\n"}},
                    "parse error"}),
    [](const auto& info) { return info.param.name; });

TEST_F(WalletPoll, AScriptErrorIsShownJournalledAndRetriedWithGrowingPauses) {
    const auto full = raw(fixture("wallet_full.json"));
    const auto error = raw(fixture("wallet_error_text.json"));
    harness.standin.scenario(wallet_scenario({full, error, error, full}));
    harness.serve_ipn();
    const auto client = harness.ready_client();
    const std::string text = "could not detect network (event=\"noNetwork\", code=NETWORK_ERROR)";
    const auto journal = ipn_frame(events::Broadcast_JournalRecord::topic, items({text, "2"}));
    auto journalled = [&] {
        return client->count([&](const std::string& frame) { return frame == journal; });
    };

    harness.start();
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 2));
    ASSERT_TRUE(wait_operative(false));
    EXPECT_EQ(console.occurrences("ERROR IN MAIN LOOP"), 1u);
    EXPECT_TRUE(console.contains(text));
    EXPECT_TRUE(UniswapHarness::wait_until([&] { return journalled() == 1; }));

    expect_no_poll_while_waiting(2);
    harness.clock.advance(1s);
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 3));
    ASSERT_TRUE(UniswapHarness::wait_until([&] { return journalled() == 2; }));
    EXPECT_EQ(console.occurrences("ERROR IN MAIN LOOP"), 2u);

    // The second failure in a row waits twice as long.
    expect_no_poll_while_waiting(3);
    // One second in, the count must still be 3. The pause of 2 s is over with the next step, which
    // brings the fourth call.
    harness.clock.advance(1s);
    expect_no_poll_while_waiting(3);
    harness.clock.advance(1s);
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 4));
    EXPECT_TRUE(wait_operative(true));
}

TEST_F(WalletPoll, WithoutNodeThePollFailsIsSpacedAndRecovers) {
    const auto full = raw(fixture("wallet_full.json"));
    // The second answer is held until "go", so node can be hidden while that poll is under way.
    // That answer is still good; it is the start of the next poll that fails.
    harness.standin.scenario(
        wallet_scenario({full, raw_after("go", fixture("wallet_full.json")), full}));
    harness.start();
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 2));
    ASSERT_TRUE(wait_operative(true));
    {
        NodeHidden hidden;
        harness.standin.release("go");
        ASSERT_TRUE(wait_operative(false));
        EXPECT_TRUE(console.wait_for("Cannot start \"node\": No such file or directory"));
        EXPECT_EQ(console.occurrences("Cannot start \"node\""), 1u);
        expect_no_poll_while_waiting(2);
        EXPECT_EQ(console.occurrences("Cannot start \"node\""), 1u);
        harness.clock.advance(1s);
        ASSERT_TRUE(console.wait_for("Cannot start \"node\""));
        EXPECT_TRUE(UniswapHarness::wait_until(
            [&] { return console.occurrences("Cannot start \"node\"") == 2; }));
        expect_no_poll_while_waiting(2);
    }
    // Node can be found again, as hidden has gone out of scope, and two failures in a row have
    // made the pause 2 s.
    harness.clock.advance(2s);
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 3));
    EXPECT_TRUE(wait_operative(true));
}

TEST_F(WalletPoll, AHangingScriptIsEndedAtTheLimitAndThePollFails) {
    harness.adapter->wallet_script_time_limit = 5s;
    harness.standin.scenario(wallet_scenario({raw(fixture("wallet_full.json")), {{"hang", true}}}));
    harness.start();
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 2));
    ASSERT_TRUE(wait_operative(true));
    const int pid = harness.standin.calls("fetch_wallet").back().pid;

    // The clock has stood still since the script started, so 4 s is inside the limit of 5 s and
    // the process must still live. The further 2 s below make 6 s and pass the limit.
    harness.clock.advance(4s);
    ASSERT_TRUE(harness.clock.wait_for_reads(harness.clock.reads(), LOOKS));
    EXPECT_FALSE(process_gone(pid));
    EXPECT_TRUE(operative());

    harness.clock.advance(2s);
    EXPECT_TRUE(wait_operative(false));
    EXPECT_TRUE(UniswapHarness::wait_until([&] { return process_gone(pid); }));
    EXPECT_TRUE(console.wait_for("The wallet script gave no answer within 5 s and was ended"));
}

// The adapter falls (its end, say) while the wallet script runs: the answer that comes after sets
// back nothing the fall reset and does not raise the operative flag again.
TEST_F(WalletPoll, AnAnswerAskedBeforeAFallSetsBackNothing) {
    const auto full = raw(fixture("wallet_full.json"));
    harness.standin.scenario(wallet_scenario({full, raw_after("go", fixture("wallet_full.json"))}));
    harness.start();
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 2));
    ASSERT_TRUE(wait_operative(true));
    ASSERT_EQ(harness.adapter->position_id.get(), 123456);
    // The fall takes effect inside this call, which is why operative() is checked without waiting.
    // The held answer would bring position 123456 back if it were applied afterwards.
    harness.adapter->connected.set(false);
    ASSERT_FALSE(operative());
    harness.standin.release("go");
    // The next poll starts once the answer has been taken.
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 3));
    EXPECT_FALSE(operative());
    EXPECT_EQ(harness.adapter->position_id.get(), 0);
    EXPECT_TRUE(std::isnan(harness.adapter->position_token0.get().value));
    EXPECT_EQ(harness.adapter->wallets.dump(), "");
}

TEST_F(WalletPoll, DestroyingTheAdapterEndsTheScriptUnderWay) {
    harness.standin.scenario(wallet_scenario({nlohmann::json{{"hang", true}}}));
    harness.start();
    ASSERT_TRUE(harness.standin.wait_for_calls("fetch_wallet", 1));
    const int pid = harness.standin.calls("fetch_wallet").front().pid;
    // The script must have ended by the time this returns: the next line looks at the pid once,
    // without the waiting that the time limit test allows.
    harness.destroy();
    EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace tavro::test
