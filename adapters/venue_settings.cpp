#include "adapters/venue_settings.hpp"

#include <nlohmann/json.hpp>

#include "foundation/exception.hpp"

namespace tavro::adapters {

std::string registry_text(const JsonRegistry& registry, const std::string& key,
                          const std::string& fallback) {
    try {
        return registry.get_string(key, fallback);
    } catch (const nlohmann::json::type_error& e) {
        throw tavro::exception("The registry's \"" + key + "\" is no text: " + e.what(),
                               "tavro::adapters::registry_text()");
    }
}

ApiCredentials read_api_credentials(const JsonRegistry& registry) {
    return {registry_text(registry, "api_key", ""), registry_text(registry, "api_secret", ""),
            registry_text(registry, "api_passphrase", "")};
}

void apply_address_override(const JsonRegistry& registry, const std::string& key,
                            std::string& address) {
    const std::string value = registry_text(registry, key, "");
    if (!value.empty()) address = value;
}

}  // namespace tavro::adapters
