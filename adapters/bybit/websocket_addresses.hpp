#pragma once

#include <string>

namespace tavro::adapters::bybit {

// `address` with its scheme, host and port taken from `base` and its path kept: the
// "EG_websocket_api" override of the channels' addresses. Only the scheme, host and port of `base`
// are used; a path of its own is ignored.
std::string with_websocket_base(const std::string& base, const std::string& address);

}  // namespace tavro::adapters::bybit
