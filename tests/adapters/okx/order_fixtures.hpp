#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tavro::adapters::okx::order_testing {

// `text` with every occurrence of `from` replaced by `to`; throws when there is none, so that a
// fixture that changes shape fails loudly instead of testing nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// An order object as the venue's order queries return it: a live limit buy of 2 at 2500.5 of
// ETH-USD-SWAP, venue id "601" and client id "A1", with `members` replacing or adding to its
// members (a null member removes it).
std::string order_object(const nlohmann::json& members);

// A reply of the venue's REST API: {"code":CODE,"msg":"","data":DATA}, `data` being JSON text.
std::string reply_of(const std::string& code, const std::string& data);

}  // namespace tavro::adapters::okx::order_testing
