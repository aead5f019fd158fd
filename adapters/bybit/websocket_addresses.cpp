#include "adapters/bybit/websocket_addresses.hpp"

namespace tavro::adapters::bybit {

namespace {

// Where the path of `address` begins: the first "/" after its "scheme://" and authority.
std::string::size_type path_start(const std::string& address) {
    const auto scheme_end = address.find("://");
    const auto authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    return address.find('/', authority);
}

}  // namespace

std::string with_websocket_base(const std::string& base, const std::string& address) {
    const auto base_path = path_start(base);
    const std::string origin = base_path == std::string::npos ? base : base.substr(0, base_path);
    const auto path = path_start(address);
    return path == std::string::npos ? origin : origin + address.substr(path);
}

}  // namespace tavro::adapters::bybit
