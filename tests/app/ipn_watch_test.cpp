// ipn-watch, the IPN client of the local runs, as a user starts it: a command line it cannot read
// is refused with its usage and exit code 2 before anything connects, and a connection it cannot
// open is reported with its reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "entry_fixture.hpp"
#include "support/ipn_test_client.hpp"

namespace tavro::test {
namespace {

const std::string IPN_WATCH = IPN_WATCH_PROGRAM;

struct WatchRun {
    std::optional<int> exit_code;
    std::string errors;
};

WatchRun run_ipn_watch(const std::vector<std::string>& arguments) {
    ChildProcess child(IPN_WATCH, arguments, {});
    const auto exit_code = child.wait_for_exit(CHILD_TIME_LIMIT);
    return {exit_code, child.errors()};
}

TEST(IpnWatch, RefusesACommandLineItCannotReadWithItsUsage) {
    const struct {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{}, "PORT is missing"},
        {{"70000"}, "PORT must be a whole number from 1 to 65535, not \"70000\""},
        {{"abc"}, "PORT must be a whole number from 1 to 65535, not \"abc\""},
        {{"0"}, "PORT must be a whole number from 1 to 65535, not \"0\""},
        {{"4464x"}, "PORT must be a whole number from 1 to 65535, not \"4464x\""},
        {{"-1"}, "PORT must be a whole number from 1 to 65535, not \"-1\""},
        {{"4464", "--sned", "Set_Leverage", "5"}, "unknown option \"--sned\""},
        {{"4464", "--send"}, "--send needs a TOPIC"},
        {{"4464", "--send", "Set_Leverige", "5"}, "no topic Set_Leverige"},
    };
    for (const auto& command : cases) {
        SCOPED_TRACE(::testing::PrintToString(command.arguments));
        const WatchRun run = run_ipn_watch(command.arguments);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.errors, "ipn-watch: " + std::string(command.reason) +
                                  "\nusage: ipn-watch PORT [--send TOPIC [ITEM...]]\n");
    }
}

TEST(IpnWatch, ARefusedConnectionIsReportedWithItsReasonAlone) {
    // Nothing listens on a free port.
    const std::string port = std::to_string(free_port());
    const WatchRun run = run_ipn_watch({port, "--send", "Set_Leverage", "5"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.errors,
              "ipn-watch: cannot connect to wss://localhost:" + port + "/: Connection refused\n");
}

}  // namespace
}  // namespace tavro::test
