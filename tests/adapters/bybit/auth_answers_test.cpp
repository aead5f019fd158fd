#include "adapters/bybit/auth_answers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::bybit {
namespace {

using test::read_fixture;

struct AnswerCase {
    std::string name;
    std::function<ChannelAnswer(std::string_view)> read;
    std::string text;
    std::string op;
    bool accepted;
    std::string reason;
};

void PrintTo(const AnswerCase& value, std::ostream* os) { *os << value.name; }

class ChannelAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ChannelAnswerTest, ReadsTheOperationAndTheVerdict) {
    const AnswerCase& c = GetParam();
    const ChannelAnswer answer = c.read(c.text);
    EXPECT_EQ(answer.op, c.op);
    EXPECT_EQ(answer.accepted, c.accepted);
    EXPECT_EQ(answer.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ChannelAnswerTest,
    ::testing::Values(AnswerCase{"PrivateAccepted", read_private_answer,
                                 read_fixture("bybit", "auth_private.json"), "auth", true, ""},
                      AnswerCase{
                          "PrivateRefused", read_private_answer,
                          R"({"success":false,"ret_msg":"Request not authorized","op":"auth"})",
                          "auth", false, "Request not authorized"},
                      AnswerCase{"PrivatePong", read_private_answer,
                                 read_fixture("bybit", "pong_private.json"), "pong", false, ""},
                      AnswerCase{"PrivateOpNoText", read_private_answer,
                                 R"({"op":5,"topic":"order"})", "", false, ""},
                      AnswerCase{"TradeAccepted", read_trade_answer,
                                 read_fixture("bybit", "auth_trade.json"), "auth", true, ""},
                      AnswerCase{"TradeRefused", read_trade_answer,
                                 R"({"retCode":10004,"retMsg":"Invalid sign","op":"auth"})", "auth",
                                 false, "Invalid sign"},
                      AnswerCase{"TradeArray", read_trade_answer, "[1,2]", "", false, ""}),
    [](const auto& info) { return info.param.name; });

TEST(ChannelAnswerTest, AnAuthAnswerWithoutItsMembersIsAnError) {
    const std::vector<
        std::tuple<std::function<ChannelAnswer(std::string_view)>, std::string, std::string>>
        cases{
            {read_private_answer, R"({"op":"auth"})", "There is no field <success>"},
            {read_private_answer, R"({"op":"auth","success":"true"})",
             "There is no field <success>"},
            {read_private_answer, R"({"op":"auth","success":false})",
             "There is no field <ret_msg>"},
            {read_trade_answer, R"({"op":"auth","retMsg":"x"})", "There is no field \"retCode\""},
            {read_trade_answer, R"({"op":"auth","retCode":"0"})", "There is no field \"retCode\""},
            {read_trade_answer, R"({"op":"auth","retCode":1})", "There is no field \"retMsg\""},
            {read_trade_answer, "{not json", "parse"}};
    for (const auto& [read, text, message] : cases) {
        try {
            read(text);
            ADD_FAILURE() << text << " accepted";
        } catch (const tavro::exception& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << text << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace tavro::adapters::bybit
