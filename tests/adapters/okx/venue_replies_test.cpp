#include "adapters/okx/venue_replies.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tavro::adapters::okx {
namespace {

TEST(ReplyNumbers, NameTheMemberAndTheTextTheyRefuse) {
    const auto element = nlohmann::json::parse(
        R"({"fee":"-0.5","fillSz":"-1","rate":"1e307","ts":"9223372036855","lever":"3.5"})");
    EXPECT_EQ(number_member(element, "fee"), -0.5);
    struct Case {
        const char* key;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"fillSz", [&] { number_member(element, "fillSz", Sign::not_negative); }},
        {"rate", [&] { percent_member(element, "rate"); }},
        {"ts", [&] { time_member(element, "ts"); }},
        {"lever", [&] { integer_member(element, "lever"); }},
    };
    for (const Case& c : cases) {
        try {
            c.read();
            ADD_FAILURE() << c.key << " was taken";
        } catch (const RefusedNumber& refused) {
            EXPECT_NE(std::string(refused.what()).find(std::string("<") + c.key + ">"),
                      std::string::npos)
                << refused.what();
        }
    }
    // A member that is missing or no text is the JSON library's type error, as before.
    EXPECT_THROW(number_member(element, "absent"), nlohmann::json::type_error);
}

}  // namespace
}  // namespace tavro::adapters::okx
