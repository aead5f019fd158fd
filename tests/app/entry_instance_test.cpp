#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "entry_fixture.hpp"

namespace tavro::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const MACHINE = R"({"address":"10.0.0.7","device":"node-1","os":"Debian"})";
const char* const ERROR_TITLE = "\n \x1b[41;97m ERROR \x1b[0m ";

struct RegistryCase {
    const char* name;
    // Nothing: the instance has no folder.
    std::optional<std::string> registry;
    std::string detail;

    friend void PrintTo(const RegistryCase& c, std::ostream* out) { *out << c.name; }
};

class InstanceRegistryTest : public EntryFixture,
                             public ::testing::WithParamInterface<RegistryCase> {};

// Every fault of the registry ends the start before the firewall step, naming the file.
TEST_P(InstanceRegistryTest, RefusesToStartNamingTheRegistry) {
    write_machine_configuration(MACHINE);
    if (GetParam().registry) write_instance_registry("alpha", *GetParam().registry);
    const auto outcome = run(PRODUCT_PROGRAM, {"--run", "alpha"});
    const auto path = configuration_root() + "alpha/configuration.json";
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output, HasSubstr(banner("10.0.0.7", "node-1") + ERROR_TITLE));
    const auto message = unwrapped(outcome.output);
    EXPECT_THAT(message, HasSubstr("Error while parsing the instance's configuration file \"" +
                                   path + "\""));
    EXPECT_THAT(message, HasSubstr(GetParam().detail));
    EXPECT_THAT(outcome.output, Not(HasSubstr("Creating iptables rule")));
    EXPECT_EQ(sudo_calls(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InstanceRegistryTest,
    ::testing::Values(
        RegistryCase{"MissingFile", std::nullopt, "Can't read file \""},
        RegistryCase{"NotJson", "{\"port\": 4464,", "parse error"},
        RegistryCase{"NoPort", R"({"exchange": 1})", "The IPN \"port\" is missing"},
        RegistryCase{"NotAnObject", "[4464]", "The IPN \"port\" is missing"},
        RegistryCase{"PortTooLarge", R"({"port": 70000, "exchange": 1})",
                     "The IPN \"port\" 70000 is not an integer from 1 to 65535"},
        RegistryCase{"PortBeyondInt", R"({"port": 4294971760, "exchange": 1})",
                     "The IPN \"port\" 4294971760 is not"},
        RegistryCase{"PortZero", R"({"port": 0, "exchange": 1})", "The IPN \"port\" 0 is not"},
        RegistryCase{"PortNegative", R"({"port": -4464, "exchange": 1})",
                     "The IPN \"port\" -4464 is not"},
        RegistryCase{"PortText", R"({"port": "4464", "exchange": 1})",
                     "The IPN \"port\" \"4464\" is not"},
        RegistryCase{"PortFraction", R"({"port": 4464.5, "exchange": 1})",
                     "The IPN \"port\" 4464.5 is not"},
        RegistryCase{"CommentNotText", R"({"port": 4464, "comment": 5, "exchange": 1})",
                     "type must be string, but is number"},
        RegistryCase{"ExchangeNotNumber", R"({"port": 4464, "exchange": "okx"})",
                     "type must be number, but is string"},
        RegistryCase{"LogNotNumber", R"({"port": 4464, "exchange": 2, "log": "all"})",
                     "type must be number, but is string"}),
    [](const auto& info) { return std::string(info.param.name); });

class InstanceIdTest : public EntryFixture, public ::testing::WithParamInterface<std::string> {};

// An id that does not name one folder of the configuration root reads no file at all; the empty
// id would otherwise read the machine-wide configuration as the instance's.
TEST_P(InstanceIdTest, RefusesIdsOutsideTheConfigurationRoot) {
    write_machine_configuration(R"({"address":"10.0.0.7","port":4464,"exchange":1})");
    write("etc/configuration.json", R"({"port":4464,"exchange":1})");
    const auto outcome = run(TEST_VENUE, {"--run", GetParam()});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output, HasSubstr("Invalid instance id \"" + GetParam() + "\""));
    EXPECT_EQ(sudo_calls(), "");
}

INSTANTIATE_TEST_SUITE_P(Ids, InstanceIdTest, ::testing::Values("", ".", "..", "../tavro-ng"));

struct NoAdapterCase {
    const char* name;
    std::string program;
    std::string exchange_entry;
    std::string message;

    friend void PrintTo(const NoAdapterCase& c, std::ostream* out) { *out << c.name; }
};

class NoAdapterTest : public EntryFixture, public ::testing::WithParamInterface<NoAdapterCase> {};

TEST_P(NoAdapterTest, OpensTheFirewallAndExitsWithOne) {
    write_machine_configuration(MACHINE);
    write_instance_registry(
        "alpha", R"({"port": 4464, "comment": "desk 2")" + GetParam().exchange_entry + "}");
    const auto outcome = run(GetParam().program, {"--run", "alpha"});
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output, HasSubstr("Creating iptables rule for port 4464"));
    EXPECT_THAT(unwrapped(outcome.output), HasSubstr(GetParam().message));
    EXPECT_THAT(outcome.output, Not(HasSubstr("Starting adapter server")));
    EXPECT_EQ(sudo_calls(), "iptables -A INPUT -p tcp --dport 4464 -j ACCEPT\n");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, NoAdapterTest,
    ::testing::Values(NoAdapterCase{"CodeTwo", PRODUCT_PROGRAM, R"(, "exchange": 2)",
                                    "No exchange adapter serves the \"exchange\" code 2"},
                      NoAdapterCase{"UnknownCode", PRODUCT_PROGRAM, R"(, "exchange": 7)",
                                    "No exchange adapter serves the \"exchange\" code 7"},
                      NoAdapterCase{"NoCode", PRODUCT_PROGRAM, "",
                                    "The instance's configuration has no \"exchange\""},
                      NoAdapterCase{"CodeTwoBesideATestVenue", TEST_VENUE, R"(, "exchange": 2)",
                                    "No exchange adapter serves the \"exchange\" code 2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::test
