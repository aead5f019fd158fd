#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_fixture.hpp"
#include "foundation/version.hpp"

namespace tavro::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string OPTION_TABLE =
    "Allowed Options:\n"
    "  -h [ --help ]         Show help (this message, actually)\n"
    "  -b [ --build ]        Show current build number and exit\n"
    "  -c [ --commit ]       Show current GIT commit SHA and exit\n"
    "  --run arg             Run Tavro++ Bot instance with given <id>\n";

struct InformationCase {
    const char* name;
    std::vector<std::string> arguments;
    bool with_commit;

    friend void PrintTo(const InformationCase& c, std::ostream* out) { *out << c.name; }
};

class InformationalOptionTest : public EntryFixture,
                                public ::testing::WithParamInterface<InformationCase> {};

// No machine-wide configuration exists: these options answer before the deployment test.
TEST_P(InformationalOptionTest, PrintsOnlyTheBuildIdentificationAndExitsWithZero) {
    const auto outcome = run(PRODUCT_PROGRAM, GetParam().arguments);
    const auto build = version::as_string();
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.output,
              GetParam().with_commit ? build + "-" + version::commit() + "\n" : build + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    BuildAndCommit, InformationalOptionTest,
    ::testing::Values(InformationCase{"LongBuild", {"--build"}, false},
                      InformationCase{"ShortBuild", {"-b"}, false},
                      InformationCase{"LongCommit", {"--commit"}, true},
                      InformationCase{"ShortCommit", {"-c"}, true},
                      InformationCase{"BuildWinsOverCommit", {"-c", "-b"}, false},
                      InformationCase{"BuildBeforeInstanceStart", {"-b", "--run", "alpha"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

class OptionTableTest : public EntryFixture,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(OptionTableTest, DeployedMachineWithoutRunShowsBannerAndOptionTable) {
    write_machine_configuration(R"({"address":"10.0.0.7","device":"node-1","os":"Debian"})");
    const auto outcome = run(PRODUCT_PROGRAM, GetParam());
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.output, banner("10.0.0.7", "node-1") + OPTION_TABLE + "\n");
    EXPECT_EQ(sudo_calls(), "");
}

INSTANTIATE_TEST_SUITE_P(NoRun, OptionTableTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"-h"},
                                           // A bare word is no option: "--run" is needed.
                                           std::vector<std::string>{"run", "alpha"}));

struct RejectedCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;

    friend void PrintTo(const RejectedCase& c, std::ostream* out) { *out << c.name; }
};

class RejectedCommandLineTest : public EntryFixture,
                                public ::testing::WithParamInterface<RejectedCase> {};

// The banner comes before the machine-wide configuration is read, so it has no address line.
TEST_P(RejectedCommandLineTest, ShowsBannerAndLibraryErrorAndExitsWithOne) {
    write_machine_configuration(R"({"address":"10.0.0.7","device":"node-1"})");
    const auto outcome = run(PRODUCT_PROGRAM, GetParam().arguments);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_THAT(outcome.output, StartsWith(banner("", "") + "\n \x1b[41;97m ERROR \x1b[0m "));
    EXPECT_THAT(outcome.output, HasSubstr(GetParam().message));
    EXPECT_EQ(sudo_calls(), "");
}

INSTANTIATE_TEST_SUITE_P(
    LibraryErrors, RejectedCommandLineTest,
    ::testing::Values(RejectedCase{"UnknownOption", {"--bogus"}, "unrecognised option '--bogus'"},
                      RejectedCase{
                          "MissingValue", {"--run"}, "the required argument for option '--run' is"},
                      RejectedCase{"RepeatedValue",
                                   {"--run", "alpha", "--run=beta"},
                                   "option '--run' cannot be specified more than once"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::test
