#pragma once

#include <cstdint>
#include <string>

// The request bodies of the two account commands and the reading of the set-leverage reply.
namespace tavro::adapters::okx {

// {"instId":...,"lever":"10.000000","mgnMode":"cross"}
std::string set_leverage_body(const std::string& ticker, double leverage);
// {"autoCxl":true,"instId":...,"instIdCode":7,"mgnMode":"cross"}
std::string close_position_body(const std::string& ticker, std::uint32_t instrument_code);

struct LeverageReply {
    bool accepted = false;
    // The leverage the venue set, decimals kept (accepted only).
    double leverage = 0;
    // "<msg> (Error #<code>)" (refused only).
    std::string refusal;
};

// Throws simdjson's error for a reply that is not an object, lacks "code", "msg", "data" or
// "lever", has an empty "data" or a "lever" that is not a quoted number above zero.
LeverageReply read_set_leverage_reply(const std::string& reply);

}  // namespace tavro::adapters::okx
