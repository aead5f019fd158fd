#pragma once

#include <string>

#include "foundation/json_registry.hpp"

// What every venue reads from its instance registry: the API credentials and the "EG_" overrides
// of its addresses. Each of these keys holds a text or is absent; any other value is an error that
// names the key.
namespace tavro::adapters {

// The text under `key`, or `fallback` when the registry holds no such key (or is no object).
// Throws tavro::exception naming the key when the value is of another JSON type.
std::string registry_text(const JsonRegistry& registry, const std::string& key,
                          const std::string& fallback);

struct ApiCredentials {
    std::string key;
    std::string secret;
    std::string passphrase;
};

// "api_key", "api_secret" and "api_passphrase", each empty when absent. Read afresh where they
// are used, so that an edited registry takes effect at once.
ApiCredentials read_api_credentials(const JsonRegistry& registry);

// Replaces `address` with the text under `key` when there is a non-empty one.
void apply_address_override(const JsonRegistry& registry, const std::string& key,
                            std::string& address);

}  // namespace tavro::adapters
