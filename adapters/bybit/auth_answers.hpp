#pragma once

#include <string>
#include <string_view>

// The private and trade channels' frames, as far as the adapter reads them before it knows
// their kind: the operation they answer and, for "auth", the venue's verdict.
namespace tavro::adapters::bybit {

struct ChannelAnswer {
    // "op" and "topic"; the empty text when missing or no string.
    std::string op;
    std::string topic;
    // For "auth": whether the venue accepted it, and its text when it refused.
    bool accepted = false;
    std::string reason;
};

// A private channel frame: "auth" answers with "success" and "ret_msg". Throws tavro::exception
// (empty context) for a text that is not JSON, and for an "auth" answer without a boolean
// "success" ("There is no field <success> in exchange's response to auth request") or refusing
// without a string "ret_msg" ("There is no field <ret_msg> ...").
ChannelAnswer read_private_answer(std::string_view text);

// A trade channel frame: "auth" answers with "retCode" (0 accepts) and "retMsg". Throws
// tavro::exception (empty context) for a text that is not JSON, and for an "auth" answer
// without a numeric "retCode" ("There is no field \"retCode\" in exchange's response to auth
// request") or refusing without a string "retMsg" ("There is no field \"retMsg\" ...").
ChannelAnswer read_trade_answer(std::string_view text);

}  // namespace tavro::adapters::bybit
