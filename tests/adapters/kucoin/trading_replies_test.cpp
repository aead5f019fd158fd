#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/kucoin/channel_answers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::kucoin {
namespace {

struct ReplyCase {
    std::string frame;
    TradingRequest request;
    bool success;
    std::string id, message, venue_order_id, client_order_id;
};

TEST(TradingReplyTest, RepliesToTheThreeRequestsAreRead) {
    const std::vector<ReplyCase> cases{
        {R"({"id":"A1","op":"uta.order","code":"200000","data":{"orderId":"2341","clientOid":"A1"}})",
         TradingRequest::order, true, "A1", "", "2341", ""},
        {R"({"code":"429000","id":"A1","op":"uta.order","msg":"Too many requests"})",
         TradingRequest::order, false, "A1", "Too many requests", "", ""},
        {R"({"id":"8dE5qF2a","op":"uta.amend","code":"200000","data":{}})", TradingRequest::amend,
         true, "8dE5qF2a", "", "", ""},
        {R"({"id":"8dE5qF2a","op":"uta.cancel","code":"200000","data":{"orderId":"9","clientOid":""}})",
         TradingRequest::cancel, true, "8dE5qF2a", "", "9", ""},
        {R"({"id":"8dE5qF2a","op":"uta.cancel","code":"400100","msg":"gone"})",
         TradingRequest::cancel, false, "8dE5qF2a", "gone", "", ""},
    };
    for (const ReplyCase& item : cases) {
        SCOPED_TRACE(item.frame);
        const TradingFrame frame = read_trading_frame(item.frame);
        ASSERT_EQ(frame.kind, TradingKind::reply);
        EXPECT_EQ(frame.reply.request, item.request);
        EXPECT_EQ(frame.reply.success, item.success);
        EXPECT_EQ(frame.reply.id, item.id);
        EXPECT_EQ(frame.reply.message, item.message);
        EXPECT_EQ(frame.reply.venue_order_id, item.venue_order_id);
        EXPECT_EQ(frame.reply.client_order_id, item.client_order_id);
    }
}

// Each fails the frame, which ends the trading connection.
TEST(TradingReplyTest, RepliesMissingWhatTheyNeedFail) {
    for (
        const char* frame : {
            R"({"op":"uta.order","code":"200000","msg":""})",
            R"({"id":"A1","op":"uta.order","code":200000,"data":{"orderId":"1"}})",
            R"({"id":"A1","op":"uta.order","code":"200000"})",
            R"({"id":"8dE5qF2a","op":"uta.cancel","code":"200000","data":{"orderId":"9","clientOid":null}})",
        }) {
        EXPECT_THROW(read_trading_frame(frame), tavro::exception) << frame;
    }
}

}  // namespace
}  // namespace tavro::adapters::kucoin
