#include "adapters/selected_instrument.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "foundation/instrument.hpp"

namespace tavro::adapters::testing {
namespace {

std::shared_ptr<Instrument> instrument_numbered(int number) {
    return std::make_shared<Instrument>("I" + std::to_string(number) + ":linear",
                                        "I" + std::to_string(number), number * 0.5, 1,
                                        ContractType::linear, "USDT");
}

// A connection thread selects instruments while the worker reads the selection (as OKX's private
// connection does while its worker prices the position): every reader sees a whole instrument,
// which lives as long as the reader holds it. Run under ThreadSanitizer too, which reports any
// hand-over without order.
TEST(SelectedInstrument, IsHandedBetweenThreadsWhole) {
    SelectedInstrument selected;
    selected.store(instrument_numbered(1));
    std::atomic<bool> done = false;
    std::thread selector([&] {
        for (int number = 2; number < 5000; ++number) selected.store(instrument_numbered(number));
        done = true;
    });
    int reads = 0;
    while (!done || reads == 0) {
        const std::shared_ptr<Instrument> current = selected.load();
        ASSERT_TRUE(current);
        const int number = std::stoi(current->ticker.substr(1));
        ASSERT_EQ(current->tick_size, number * 0.5);
        ASSERT_EQ(current->id, current->ticker + ":linear");
        ++reads;
    }
    selector.join();
    EXPECT_EQ(selected.load()->ticker, "I4999");
}

// An answer's write runs only while the instrument asked about, by its id, is the one selected.
TEST(SelectedInstrument, RunsAnAnswersWriteOnlyForTheInstrumentSelected) {
    SelectedInstrument selected;
    int writes = 0;
    const auto write = [&writes] { ++writes; };
    selected.while_selected(instrument_numbered(1), write);
    EXPECT_EQ(writes, 0) << "none is selected";
    selected.store(instrument_numbered(1));
    selected.while_selected(nullptr, write);
    selected.while_selected(instrument_numbered(2), write);
    EXPECT_EQ(writes, 0);
    // Another object of the same instrument, as a new instrument list holds.
    selected.while_selected(instrument_numbered(1), write);
    EXPECT_EQ(writes, 1);
}

}  // namespace
}  // namespace tavro::adapters::testing
