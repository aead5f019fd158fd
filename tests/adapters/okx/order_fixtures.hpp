#pragma once

#include <string>

namespace tavro::adapters::okx::order_testing {

// `text` with every occurrence of `from` replaced by `to`; throws when there is none, so that a
// fixture that changes shape fails loudly instead of testing nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace tavro::adapters::okx::order_testing
