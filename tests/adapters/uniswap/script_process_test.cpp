#include "adapters/uniswap/script_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "foundation/exception.hpp"
#include "uniswap_harness.hpp"

namespace tavro::test {
namespace {

using adapters::uniswap::run_program;

TEST(RunProgram, ReadsTheWholeOutputOfManyWrites) {
    const auto run = run_program(
        {"node", "-e", "for (let i = 0; i < 256; ++i) process.stdout.write('x'.repeat(4096))"},
        [] { return false; });
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.output, std::string(256 * 4096, 'x'));
}

TEST(RunProgram, EndsAProgramWhenAsked) {
    std::atomic<int> asked{0};
    // The program never ends by itself.
    const auto run = run_program(
        {"node", "-e", "setInterval(() => {}, 1000)"}, [&] { return ++asked > 3; },
        std::chrono::milliseconds(1));
    EXPECT_FALSE(run.finished);
}

TEST(RunProgram, AProgramThatCannotStartIsAnError) {
    try {
        run_program({"no-such-program-anywhere"}, [] { return false; });
        FAIL() << "started";
    } catch (const tavro::exception& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot start \"no-such-program-anywhere\": No such file or directory");
    }
}

TEST(RunProgram, TooMuchOutputEndsTheProgram) {
    EXPECT_THROW(
        run_program(
            {"node", "-e", "const b = 'y'.repeat(1 << 20); for (;;) require('fs').writeSync(1, b)"},
            [] { return false; }),
        tavro::exception);
}

}  // namespace
}  // namespace tavro::test
