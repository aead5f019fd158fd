#include "app/banner.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/version.hpp"

namespace {

struct BannerCase {
    const char* name;
    std::string address;
    std::string device;
    // Empty: the banner has no address line.
    std::string address_line;
};

void PrintTo(const BannerCase& value, std::ostream* os) { *os << value.name; }

class BannerTest : public ::testing::TestWithParam<BannerCase> {};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

TEST_P(BannerTest, FramesVersionAndAddressLine) {
    tavro::InstanceConfiguration configuration;
    configuration.address = GetParam().address;
    configuration.device = GetParam().device;
    std::ostringstream out;
    tavro::app::write_banner(out, configuration);

    const std::string frame(50, '*');
    std::vector<std::string> expected{frame, "* DA-ZAVORIZ version " + tavro::version::as_string() +
                                                 "-" + tavro::version::commit() + "       *"};
    if (!GetParam().address_line.empty()) expected.push_back(GetParam().address_line);
    expected.push_back(frame);
    EXPECT_EQ(lines_of(out.str()), expected);
    EXPECT_EQ(out.str().back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    AddressAndDevice, BannerTest,
    ::testing::Values(BannerCase{"NoAddress", "", "node-1", ""},
                      BannerCase{"PaddedToFiftyColumns", "10.0.0.7", "node-1",
                                 "* 10.0.0.7" + std::string(32, ' ') + "node-1 *"},
                      BannerCase{"NoDevice", "10.0.0.7", "",
                                 "* 10.0.0.7" + std::string(38, ' ') + " *"},
                      BannerCase{"ExactlyFilling", std::string(40, 'a'), "dev-01",
                                 "* " + std::string(40, 'a') + "dev-01 *"},
                      BannerCase{"TooLongHasNoGap", std::string(44, 'a'), "device-long",
                                 "* " + std::string(44, 'a') + "device-long *"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
