/*
 * Turns an observable map into the text its broadcaster can send, and finishes each edit of it:
 * when a guard from acquire() lets go, release() stamps the time and runs the callbacks.
 */
#include "adapters/server_field.hpp"

#include <exception>
#include <nlohmann/json.hpp>

#include "app/console.hpp"

namespace tavro::adapters {

template <typename K, typename V>
std::string ServerMapField<K, V>::dump() const {
    // The mutex is recursive, so a broadcaster run by release() may call this while its own thread
    // still holds the guard.
    std::lock_guard lock(mutex);
    if (!valid) return "";
    if (values.empty()) return "[]";
    nlohmann::json pairs = nlohmann::json::array();
    for (const auto& [key, amount] : values) {
        pairs.push_back(nlohmann::json::array({key, static_cast<std::string>(amount)}));
    }
    return pairs.dump();
}

template <typename K, typename V>
void ServerMapField<K, V>::release() noexcept {
    last_set = std::chrono::system_clock::now();
    // An exception from on_change skips the broadcaster too, and must stop here: leaving a
    // noexcept function ends the process.
    try {
        if (on_change) on_change(this);
        if (broadcaster) broadcaster(this, values);
    } catch (const tavro::exception& e) {
        tavro::exception report(e);
        report.stacktrace.push_back("tavro::adapters::ServerMapField::release()");
        console::exception(report, "");
    } catch (const std::exception& e) {
        console::exception(tavro::exception(e.what(), "tavro::adapters::ServerMapField::release()"),
                           "");
    }
}

template class ServerMapField<std::string, currency::Currency<currency::ASSET>>;

}  // namespace tavro::adapters
