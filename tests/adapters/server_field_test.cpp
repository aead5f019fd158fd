#include "adapters/server_field.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tavro::adapters {
namespace {

using namespace std::chrono_literals;
using AssetAmount = currency::Currency<currency::ASSET>;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Records the callbacks a field runs, in order.
template <typename T>
struct Recorder {
    std::vector<std::string> calls;
    std::vector<T> seen;

    ServerField<T> make(const T& initial) {
        return ServerField<T>(
            initial,
            [this](const ServerField<T>* field) {
                calls.push_back("broadcast");
                seen.push_back(field->get());
            },
            [this](const ServerField<T>*) { calls.push_back("change"); });
    }
};

TEST(ServerField, UnsetFieldHoldsAStampOneHourBeforeItsConstruction) {
    auto before = std::chrono::system_clock::now();
    ServerField<bool> field(false);
    auto after = std::chrono::system_clock::now();
    EXPECT_GE(field.get_last_set(), before - 1h);
    EXPECT_LE(field.get_last_set(), after - 1h);
}

TEST(ServerField, SettingTheHeldValueStampsTheTimeAndRunsNoCallback) {
    Recorder<bool> recorder;
    auto field = recorder.make(true);
    auto before = std::chrono::system_clock::now();
    field.set(true);
    EXPECT_GE(field.get_last_set(), before);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(ServerField, AChangeRunsTheChangeCallbackBeforeTheBroadcastWithTheNewValue) {
    Recorder<std::string> recorder;
    auto field = recorder.make("a");
    field.set("b");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"change", "broadcast"}));
    EXPECT_EQ(recorder.seen, std::vector<std::string>{"b"});
    EXPECT_EQ(field.default_value, "a");
}

struct DoubleCase {
    double held;
    double given;
    bool changes;
};

void PrintTo(const DoubleCase& value, std::ostream* os) {
    *os << value.held << " then " << value.given;
}

class DoubleFieldChange : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleFieldChange, ComparesByIeeeEquality) {
    Recorder<double> recorder;
    auto field = recorder.make(GetParam().held);
    field.set(GetParam().given);
    EXPECT_EQ(!recorder.calls.empty(), GetParam().changes);
}

INSTANTIATE_TEST_SUITE_P(Table, DoubleFieldChange,
                         ::testing::Values(DoubleCase{1.5, 1.5, false},
                                           DoubleCase{1.5, 1.5000000001, true},
                                           DoubleCase{NaN, NaN, true}, DoubleCase{0.0, -0.0, false},
                                           DoubleCase{1.0, NaN, true}));

struct AmountCase {
    const char* name;
    double held;
    double given;
    bool changes;
};

void PrintTo(const AmountCase& value, std::ostream* os) { *os << value.name; }

class AmountFieldChange : public ::testing::TestWithParam<AmountCase> {};

// The field always holds the value given, and runs its callbacks when the text a robot reads of
// it, rounded to the field's decimals, changes.
TEST_P(AmountFieldChange, StoresTheValueAndRunsTheCallbacksWhenItsTextChanges) {
    Recorder<AssetAmount> recorder;
    auto field = recorder.make(AssetAmount(GetParam().held));
    field.set(AssetAmount(GetParam().given));
    EXPECT_EQ(!recorder.calls.empty(), GetParam().changes);
    const double held = field.get().value;
    if (std::isnan(GetParam().given)) {
        EXPECT_TRUE(std::isnan(held));
    } else {
        EXPECT_EQ(held, GetParam().given);
    }
    EXPECT_EQ(std::signbit(held), std::signbit(GetParam().given));
}

constexpr double INF = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, AmountFieldChange,
    ::testing::Values(AmountCase{"NanThenNan", NaN, NaN, false},
                      AmountCase{"NanThenMinusNan", NaN, -NaN, true},
                      AmountCase{"BelowTheLastDecimal", 1.000000001, 1.000000004, false},
                      AmountCase{"RoundsUpToTheNextText", 1.000000001, 1.000000009, true},
                      AmountCase{"TruncatesApartButReadsAlike", 0.999999999, 1.000000001, false},
                      AmountCase{"NextLastDecimal", 1.000000001, 1.00000001, true},
                      AmountCase{"TinyNegativeReadsMinusZero", 0.0, -0.000000004, true},
                      AmountCase{"MinusZero", 0.0, -0.0, true},
                      AmountCase{"NanThenZero", NaN, 0.0, true},
                      AmountCase{"ZeroThenNan", 0.0, NaN, true},
                      AmountCase{"InfinityThenInfinity", INF, INF, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Entry price, 2 decimals: every move within a cent is held, though only one that changes the
// cent is broadcast.
TEST(ServerField, AUsdFieldHoldsEveryMoveWithinACent) {
    Recorder<currency::Currency<currency::USD>> recorder;
    auto field = recorder.make(currency::Currency<currency::USD>(2500.004));
    for (const double entry : {2500.001, 2500.0049, 2500.003}) {
        field.set(currency::Currency<currency::USD>(entry));
        EXPECT_EQ(field.get().value, entry);
    }
    EXPECT_TRUE(recorder.calls.empty());
    field.set(currency::Currency<currency::USD>(2500.009));
    EXPECT_EQ(field.get().value, 2500.009);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(static_cast<std::string>(recorder.seen[0]), "2500.01");
}

// A field given its own text runs its callbacks when that text changes, not its value's.
TEST(ServerField, AFieldWithItsOwnTextRunsTheCallbacksWhenThatTextChanges) {
    Recorder<AssetAmount> recorder;
    auto field = recorder.make(AssetAmount(0.1234));
    std::uint8_t decimals = 2;
    field.text = [&decimals](const AssetAmount& amount) {
        return currency::fixed_text(amount.value, decimals);
    };
    field.set(AssetAmount(0.1236));
    EXPECT_TRUE(recorder.calls.empty()) << "0.12 both";
    decimals = 4;
    field.set(AssetAmount(0.1236));
    EXPECT_TRUE(recorder.calls.empty()) << "the value held already";
    field.set(AssetAmount(0.1299));
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"change", "broadcast"}));
    EXPECT_EQ(field.get().value, 0.1299);
}

TEST(ServerField, AnAmountFieldKeepsItsOwnDecimalsAndUnit) {
    ServerField<AssetAmount> field(AssetAmount(0.0, "APS", 2));
    field.set(AssetAmount(1.239));
    AssetAmount held = field.get();
    EXPECT_EQ(held.value, 1.239);
    EXPECT_EQ(held.decimals, 2);
    EXPECT_EQ(held.unit, "APS");
    EXPECT_EQ(static_cast<std::string>(held), "1.24");
}

TEST(ServerField, ACallbackMaySetTheSameFieldAgain) {
    std::vector<int> broadcasts;
    ServerField<int> field(0);
    field.on_change = [&field](const ServerField<int>* self) {
        if (self->get() == 1) field.set(2);
    };
    field.broadcaster = [&broadcasts](const ServerField<int>* self) {
        broadcasts.push_back(self->get());
    };
    field.set(1);
    // The inner set broadcasts first; the outer broadcast reads the value then current.
    EXPECT_EQ(broadcasts, (std::vector<int>{2, 2}));
    EXPECT_EQ(field.get(), 2);
}

TEST(ServerField, TheFieldsMutexIsFreeWhileCallbacksRun) {
    ServerField<int> field(0);
    bool free_in_callback = false;
    field.on_change = [&](const ServerField<int>*) {
        free_in_callback = std::async(std::launch::async, [&] {
                               bool locked = field.mutex.try_lock();
                               if (locked) field.mutex.unlock();
                               return locked;
                           }).get();
    };
    field.set(1);
    EXPECT_TRUE(free_in_callback);
}

TEST(ServerField, ASetByTimeWritesOnlyWhatIsLaterThanTheLastSet) {
    Recorder<double> recorder;
    ServerField<double> field = recorder.make(1.0);
    const auto last = field.get_last_set();
    EXPECT_FALSE(field.set_if_set_before(2.0, last));
    EXPECT_FALSE(field.set_if_set_before(2.0, last - 1ms));
    EXPECT_EQ(field.get(), 1.0);
    EXPECT_EQ(field.get_last_set(), last);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(field.set_if_set_before(2.0, last + 1ms));
    EXPECT_EQ(field.get(), 2.0);
    EXPECT_GT(field.get_last_set(), last);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"change", "broadcast"}));
    // The same value is written (stamped) without a callback.
    const auto stamped = field.get_last_set();
    EXPECT_TRUE(field.set_if_set_before(2.0, stamped + 1h));
    EXPECT_GE(field.get_last_set(), stamped);
    EXPECT_EQ(recorder.calls.size(), 2u);
}

// Each step writes the field one way, at venue times (v) and question times (q) counted in
// milliseconds from a moment of the field clock before any of them; the value written is the
// step's number.
enum class Write { push, answer, answer_at_venue, set };

struct WriteStep {
    Write write;
    int venue_ms = 0;
    int asked_ms = 0;
    bool written = true;
};

struct OrderingCase {
    const char* name;
    std::vector<WriteStep> steps;
};

void PrintTo(const OrderingCase& value, std::ostream* os) { *os << value.name; }

class FieldOrdering : public ::testing::TestWithParam<OrderingCase> {};

// A push is weighed against the venue time of the value held, an answer against what was set
// after its question went out by the adapter's clock, and against the venue time held too when
// it states one.
TEST_P(FieldOrdering, KeepsTheNewestByEachClock) {
    ServerField<double> field(NaN);
    const auto start = std::chrono::system_clock::now();
    // Venue times stand far from the field clock: only venue times are weighed against them.
    const auto venue_start = start - 24h;
    double expected = NaN;
    int number = 0;
    for (const WriteStep& step : GetParam().steps) {
        ++number;
        const auto venue = venue_start + std::chrono::milliseconds(step.venue_ms);
        const auto asked = start + std::chrono::milliseconds(step.asked_ms);
        bool written = true;
        switch (step.write) {
            case Write::push:
                written = field.set_pushed(number, venue);
                break;
            case Write::answer:
                written = field.set_if_set_before(number, asked);
                break;
            case Write::answer_at_venue:
                written =
                    field.set_answer(number, asked, venue, [](const auto& write) { write(); });
                break;
            case Write::set:
                field.set(number);
                break;
        }
        EXPECT_EQ(written, step.written) << "step " << number;
        if (written) expected = number;
        EXPECT_EQ(field.get(), expected) << "step " << number;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FieldOrdering,
    ::testing::Values(
        // Two trades 5 ms apart, each arriving after its venue time.
        OrderingCase{"ALaterPushReplacesAnEarlierOne",
                     {{Write::push, 0, 0, true}, {Write::push, 5, 0, true}}},
        OrderingCase{"AnEarlierPushArrivingLastIsDropped",
                     {{Write::push, 5, 0, true}, {Write::push, 0, 0, false}}},
        OrderingCase{"OfOneVenueTimeTheLaterArrivalStands",
                     {{Write::push, 5, 0, true}, {Write::push, 5, 0, true}}},
        // A fall returns the field to its default: the first push after the rise is taken,
        // whatever venue time the value before the fall had.
        OrderingCase{"ASetLeavesNoVenueTimeBehind",
                     {{Write::push, 50, 0, true}, {Write::set}, {Write::push, 0, 0, true}}},
        OrderingCase{"AnAnswerAskedBeforeAPushIsDropped",
                     {{Write::push, 0, 0, true}, {Write::answer, 0, -1000, false}}},
        OrderingCase{"AnAnswerAskedAfterAPushIsTaken",
                     {{Write::push, 0, 0, true}, {Write::answer, 0, 1000, true}}},
        OrderingCase{"AnAnswerAskedBeforeASetIsDropped",
                     {{Write::set}, {Write::answer, 0, -1000, false}}},
        // Two questions whose answers cross: the later question's answer stands, whichever
        // arrives last.
        OrderingCase{"TheLaterQuestionsAnswerArrivingLastIsTaken",
                     {{Write::answer, 0, 1000, true}, {Write::answer, 0, 2000, true}}},
        OrderingCase{"TheEarlierQuestionsAnswerArrivingLastIsDropped",
                     {{Write::answer, 0, 2000, true}, {Write::answer, 0, 1000, false}}},
        // An answer without a venue time keeps the venue time it follows.
        OrderingCase{"APushOlderThanOneBeforeAnAnswerIsStillDropped",
                     {{Write::push, 5, 0, true},
                      {Write::answer, 0, 1000, true},
                      {Write::push, 0, 0, false},
                      {Write::push, 6, 0, true}}},
        OrderingCase{"AnAnswerOfAnEarlierVenueTimeIsDropped",
                     {{Write::push, 5, 0, true}, {Write::answer_at_venue, 4, 1000, false}}},
        OrderingCase{"AnAnswerOfALaterVenueTimeIsTaken",
                     {{Write::push, 5, 0, true},
                      {Write::answer_at_venue, 6, 1000, true},
                      {Write::push, 5, 0, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerField, AnAnswerIsWrittenOnlyWhereItsCheckLetsItWrite) {
    Recorder<double> recorder;
    ServerField<double> field = recorder.make(1.0);
    const auto later = std::chrono::system_clock::now() + 1h;
    EXPECT_FALSE(field.set_answer(2.0, later, std::nullopt, [](const auto&) {}));
    EXPECT_EQ(field.get(), 1.0);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(field.set_answer(2.0, later, std::nullopt, [](const auto& write) { write(); }));
    EXPECT_EQ(field.get(), 2.0);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"change", "broadcast"}));
}

TEST(ServerMapField, EveryReleaseStampsTheTimeOfTheWrite) {
    AmountMapField field;
    const auto before = std::chrono::system_clock::now();
    EXPECT_LT(field.last_set, before);
    { auto guard = field.acquire(); }
    EXPECT_GE(field.last_set, before);
}

TEST(ServerMapField, DumpShowsNothingUntilValidThenThePairsInKeyOrder) {
    AmountMapField field;
    {
        auto guard = field.acquire();
        (*guard)["BTC"] = AssetAmount(0.5);
    }
    EXPECT_EQ(field.dump(), "");
    {
        std::lock_guard lock(field.mutex);
        field.valid = true;
        field.values.clear();
    }
    EXPECT_EQ(field.dump(), "[]");
    {
        auto guard = field.acquire();
        (*guard)["ETH"] = AssetAmount(2);
        (*guard)["BTC"] = AssetAmount(0.5);
        (*guard)["XRP"] = AssetAmount();
    }
    EXPECT_EQ(field.dump(), R"([["BTC","0.50000000"],["ETH","2.00000000"],["XRP","nan"]])");
}

TEST(ServerMapField, EveryReleaseRunsTheCallbacksUnderTheStillHeldLock) {
    std::vector<std::string> calls;
    bool held_during_broadcast = false;
    AmountMapField field;
    field.on_change = [&](const AmountMapField*) { calls.push_back("change"); };
    field.broadcaster = [&](const AmountMapField* self, const AmountMapField::Map& values) {
        calls.push_back("broadcast " + std::to_string(values.size()));
        // The recursive lock lets the broadcaster dump on the same thread, not another thread.
        held_during_broadcast = !std::async(std::launch::async, [&] {
                                     bool locked = self->mutex.try_lock();
                                     if (locked) self->mutex.unlock();
                                     return locked;
                                 }).get();
        calls.push_back("dump " + self->dump());
    };
    { auto untouched = field.acquire(); }
    EXPECT_EQ(calls, (std::vector<std::string>{"change", "broadcast 0", "dump "}));
    EXPECT_TRUE(held_during_broadcast);
}

TEST(ServerMapField, AThrowingBroadcasterDoesNotEscapeTheRelease) {
    AmountMapField field;
    field.broadcaster = [](const AmountMapField*, const AmountMapField::Map&) {
        throw std::runtime_error("broadcast failed");
    };
    EXPECT_NO_THROW({ auto guard = field.acquire(); });
    // The lock was released all the same.
    EXPECT_TRUE(field.mutex.try_lock());
    field.mutex.unlock();
}

}  // namespace
}  // namespace tavro::adapters
