#include "support/fixture_reader.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tavro::test {
namespace {

TEST(FixtureReader, ReturnsTheMessageWithoutTheSourceLinesOrTheFinalLineBreak) {
    const std::string one_line = read_fixture("okx", "books5.json");
    EXPECT_EQ(one_line.front(), '{');
    EXPECT_EQ(one_line.back(), '}');
    EXPECT_EQ(one_line.find('\n'), std::string::npos);

    const std::string several_lines = read_fixture("okx", "orders_push_filled.json");
    EXPECT_EQ(several_lines.front(), '{');
    EXPECT_EQ(several_lines.back(), '}');
    EXPECT_NE(several_lines.find("\n  "), std::string::npos);
    EXPECT_EQ(several_lines.find("# source"), std::string::npos);
}

TEST(FixtureReader, AMissingFixtureIsAnErrorNamingTheFile) {
    try {
        read_fixture("okx", "no_such_message.json");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("adapters/okx/fixtures/no_such_message.json"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace tavro::test
