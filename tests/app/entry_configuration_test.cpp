#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "entry_fixture.hpp"

namespace tavro::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct MachineCase {
    const char* name;
    // Puts the machine-wide configuration in place; null leaves it missing.
    std::function<void(const EntryFixture&)> prepare;
    std::string title;
    std::string message;
    std::string detail;

    friend void PrintTo(const MachineCase& c, std::ostream* out) { *out << c.name; }
};

class MachineConfigurationTest : public EntryFixture,
                                 public ::testing::WithParamInterface<MachineCase> {};

TEST_P(MachineConfigurationTest, RefusesToStartWithBannerAndErrorBox) {
    write_instance_registry("alpha", R"({"port":4464,"exchange":2})");
    if (GetParam().prepare) GetParam().prepare(*this);
    const auto outcome = run(PRODUCT_PROGRAM, {"--run", "alpha"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output,
                StartsWith(banner("", "") + "\n \x1b[41;97m " + GetParam().title + " \x1b[0m "));
    EXPECT_THAT(unwrapped(outcome.output), HasSubstr(GetParam().message));
    EXPECT_THAT(unwrapped(outcome.output), HasSubstr(GetParam().detail));
    EXPECT_EQ(sudo_calls(), "");
}

const auto machine_text = [](std::string text) {
    return [text](const EntryFixture& fixture) { fixture.write_machine_configuration(text); };
};

INSTANTIATE_TEST_SUITE_P(
    DeploymentAndParsing, MachineConfigurationTest,
    ::testing::Values(
        MachineCase{"Missing", nullptr, "NOT DEPLOYED",
                    "TAVRO ROBOT bundle should be deployed on this machine before executing any "
                    "commands",
                    "\n  \x1b[0mRun \x1b[94mtr-configurator --deploy\x1b[0m command to deploy "
                    "TAVRO ROBOT on this machine"},
        MachineCase{"Unreadable",
                    [](const EntryFixture& fixture) {
                        std::filesystem::create_directories(fixture.root /
                                                            "etc/tavro-ng/configuration.json");
                    },
                    "ERROR", "Can't read main configuration file \"",
                    "etc/tavro-ng/configuration.json\""},
        MachineCase{"NotJson", machine_text("{\"address\": "), "ERROR",
                    "Error while parsing the main configuration file \"", "parse error"},
        MachineCase{"TextAfterTheValue", machine_text("{} {}"), "ERROR",
                    "Error while parsing the main configuration file \"", "parse error"},
        MachineCase{"Comment", machine_text("// deployed\n{}"), "ERROR",
                    "Error while parsing the main configuration file \"", "parse error"},
        MachineCase{"AddressNotText", machine_text(R"({"address": 17})"), "ERROR",
                    "Error while parsing the main configuration file \"",
                    "type must be string, but is number"}),
    [](const auto& info) { return std::string(info.param.name); });

class MachineDocumentTest : public EntryFixture,
                            public ::testing::WithParamInterface<std::string> {};

// A document without the keys, or one that is no object, leaves address and device empty.
TEST_P(MachineDocumentTest, WithoutAddressTheBannerHasNoAddressLine) {
    write_machine_configuration(GetParam());
    const auto outcome = run(PRODUCT_PROGRAM, {});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output, StartsWith(banner("", "") + "Allowed Options:\n"));
}

INSTANTIATE_TEST_SUITE_P(NoAddress, MachineDocumentTest,
                         ::testing::Values("{}", R"({"device":"node-1","os":"Debian"})", "[1, 2]",
                                           "\"text\""));

}  // namespace
}  // namespace tavro::test
