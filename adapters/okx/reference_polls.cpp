#include <nlohmann/json.hpp>

#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

void OkxServer::fetch_instruments_list() {}

void OkxServer::fetch_user_data() {}

void OkxServer::fetch_server_time() {}

void OkxServer::fetch_leverage() {}

void OkxServer::fetch_order_quantity_limits() {}

void OkxServer::fetch_fee_rates() {}

std::string OkxServer::describe_venue_reply(const std::string& reply) {
    const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return "unreadable reply";
    if (parsed.empty()) return "transport failure";
    const auto text = [&parsed](const char* key) {
        const auto member = parsed.find(key);
        if (member == parsed.end()) return std::string();
        return member->is_string() ? member->get<std::string>() : member->dump();
    };
    return "code " + text("code") + ": " + text("msg");
}

}  // namespace tavro::adapters
