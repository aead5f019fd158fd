#include "app/processor/processor_check.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using tavro::app::describe_missing_features;

// A processor of the extensions of the SSE family only.
bool has_sse_only(const char* name) { return std::strncmp(name, "sse", 3) == 0; }

std::string missing(const char* const* required, std::size_t size = 2048) {
    char message[2048];
    const std::size_t length = describe_missing_features(required, &has_sse_only, message, size);
    EXPECT_EQ(length, std::strlen(message));
    return std::string(message, length);
}

TEST(ProcessorCheck, NamesEveryExtensionTheProcessorLacksInTheBuildsOrder) {
    const char* const required[] = {"sse4.2", "avx2", "popcnt", "avx512f", nullptr};
    const std::string message = missing(required);
    EXPECT_EQ(message.rfind("Cannot start: this processor lacks avx2, popcnt, avx512f, which the "
                            "program was compiled to use (TAVRO_TARGET_ARCH=",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("scripts/build-release.sh"), std::string::npos);
    EXPECT_EQ(message.back(), '\n');
}

TEST(ProcessorCheck, SaysNothingOfAProcessorThatHasEverything) {
    const char* const required[] = {"sse3", "sse4.1", "sse4.2", nullptr};
    EXPECT_EQ(missing(required), "");
    const char* const none[] = {nullptr};
    EXPECT_EQ(missing(none), "");
}

TEST(ProcessorCheck, CutsTheMessageToTheRoomGiven) {
    const char* const required[] = {"avx2", nullptr};
    EXPECT_EQ(missing(required, 14), "Cannot start:");
}

TEST(ProcessorCheck, StopsTheProgramWithTheMessageAndExitCodeOne) {
    const char* const required[] = {"avx512f", nullptr};
    EXPECT_EXIT(tavro::app::stop_unless_processor_has(required, &has_sse_only),
                ::testing::ExitedWithCode(1), "lacks avx512f, which the program was compiled");
    const char* const present[] = {"sse2", nullptr};
    tavro::app::stop_unless_processor_has(present, &has_sse_only);
}

TEST(ProcessorCheck, KnowsTheProcessorItRunsOn) {
    // Every x86-64 processor that runs these tests has SSE3; no processor has a made-up one.
    EXPECT_TRUE(tavro::app::processor_has("sse3"));
    EXPECT_FALSE(tavro::app::processor_has("no-such-extension"));
    // The program started: the processor has every extension this build uses.
    for (const char* const* feature = tavro::app::target_features; *feature != nullptr; ++feature) {
        EXPECT_TRUE(tavro::app::processor_has(*feature)) << *feature;
    }
}

}  // namespace
