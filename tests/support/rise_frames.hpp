#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/ipn_test_client.hpp"

namespace tavro::test {

// What a robot that reads the adapter's fields of `topics` at its rise to operative finds unset:
// of the frames `client` heard from the adapter's last fall from operative
// (`Broadcast_ExchangeOperative` 0) to the rise after it (`Broadcast_ExchangeOperative` 1), the
// last of each topic, when it carries no number ("nan"). Waits for the rise's flag; nothing when
// it never comes.
std::optional<std::vector<std::string>> unset_at_rise(IpnTestClient& client,
                                                      const std::vector<std::uint16_t>& topics);

}  // namespace tavro::test
