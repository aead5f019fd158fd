#include "foundation/commons.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "foundation/currency.hpp"
#include "foundation/paths.hpp"

namespace {

using tavro::currency::ASSET;
using tavro::currency::Currency;

TEST(Commons, ConfigurationRootComesFromThePaths) {
    EXPECT_EQ(tavro::commons::PATH, tavro::paths::configuration_root());
    const std::string suffix = "/etc/tavro-ng/";
    ASSERT_GE(tavro::commons::PATH.size(), suffix.size());
    EXPECT_EQ(tavro::commons::PATH.substr(tavro::commons::PATH.size() - suffix.size()), suffix);
}

TEST(Commons, ExecReturnsStandardOutputWhole) {
    EXPECT_EQ(tavro::commons::exec("true"), "");
    EXPECT_EQ(tavro::commons::exec("printf 'a\\nb\\n'; echo not-captured >&2"), "a\nb\n");
    const std::string long_line(1000, 'x');
    EXPECT_EQ(tavro::commons::exec("printf '%s\\n' " + long_line + "; printf tail"),
              long_line + "\ntail");
    // The exit status is not an error.
    EXPECT_EQ(tavro::commons::exec("echo partial; exit 3"), "partial\n");
}

TEST(Commons, RandomStringUsesTheAlphabetAndPerThreadGenerators) {
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::set<char> seen;
    for (int i = 0; i < 200; ++i) {
        const auto text = tavro::commons::random_string(16);
        ASSERT_EQ(text.size(), 16u);
        ASSERT_EQ(text.find_first_not_of(alphabet), std::string::npos) << text;
        seen.insert(text.begin(), text.end());
    }
    EXPECT_EQ(seen.size(), alphabet.size()) << "every character can be drawn";
    EXPECT_EQ(tavro::commons::random_string(0), "");

    std::string first, second;
    std::thread a([&] { first = tavro::commons::random_string(32); });
    std::thread b([&] { second = tavro::commons::random_string(32); });
    a.join();
    b.join();
    EXPECT_NE(first, second) << "identically seeded generators repeat each other";
}

TEST(Commons, Uppercase) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"eth-usdt", "ETH-USDT"},
        {"", ""},
        {"Mixed 123 _x_", "MIXED 123 _X_"},
        {"zürich", "ZüRICH"},
        {std::string("\xe0\xff", 2), std::string("\xe0\xff", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(tavro::commons::uppercase(c.text), c.expected) << c.text;
}

TEST(Commons, Base64Encode) {
    struct Case {
        std::string data;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00", 1), "AA=="},
        {std::string("\xff\xfe", 2), "//4="},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (const auto& c : cases) EXPECT_EQ(tavro::commons::base64_encode(c.data), c.expected);
}

TEST(Commons, ToStringWithPrecision) {
    struct Case {
        double value;
        int precision;
        bool strip;
        const char* expected;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {1.5, 8, false, "1.50000000"},
        {1.5, 8, true, "1.5"},
        {100, 8, true, "100"},
        {0, 8, true, "0"},
        {-0.000000001, 8, true, "-0"},
        {0.123456789, 8, false, "0.12345679"},
        {42000.1, 8, true, "42000.1"},
        {-3.25, 2, false, "-3.25"},
        {infinity, 8, false, "Infinity"},
        {-infinity, 8, true, "Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), 8, false, "nan"},
        {1.5, -1, false, "1.50000000"},
        {1234567.0, 0, false, "1234567"},
        {1200.0, 0, true, "1200"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tavro::commons::to_string_with_precision(Currency<ASSET>(c.value), c.precision,
                                                           c.strip),
                  c.expected)
            << c.value << " " << c.precision << " " << c.strip;
    }
    // A negative precision takes the amount's own decimals.
    const Currency<ASSET> two_decimals(7.126, "APS", 2);
    EXPECT_EQ(tavro::commons::to_string_with_precision(two_decimals, -1, false), "7.13");
}

}  // namespace
