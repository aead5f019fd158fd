#pragma once

#include <string>

#include "okx_fixture.hpp"

namespace tavro::adapters::okx::order_testing {

// The venue message kept in fixtures/<name>, without its "# source:" line.
inline std::string fixture(const std::string& name) { return test::okx_fixture(name); }

// `text` with every occurrence of `from` replaced by `to`; throws when there is none, so that a
// fixture that changes shape fails loudly instead of testing nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace tavro::adapters::okx::order_testing
