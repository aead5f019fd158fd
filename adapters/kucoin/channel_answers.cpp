#include "adapters/kucoin/channel_answers.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_frame.hpp"
#include "adapters/venue_members.hpp"

namespace tavro::adapters::kucoin {

namespace {

using simdjson::ondemand::object;

bool text_is(object& members, std::string_view key, std::string_view expected) {
    const auto text = string_member(members, key);
    return text && *text == expected;
}

// "pingInterval" 18000.0 is a fraction to the parser, whatever its value.
std::optional<std::chrono::seconds> ping_interval_of(object& members) {
    simdjson::ondemand::number number;
    if (members.find_field_unordered("pingInterval").get_number().get(number)) {
        return std::nullopt;
    }
    if (number.get_number_type() != simdjson::ondemand::number_type::signed_integer) {
        return std::nullopt;
    }
    const std::int64_t milliseconds = number.get_int64();
    if (milliseconds < 1000 || milliseconds > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return std::chrono::seconds(milliseconds / 1000);
}

Welcome welcome_of(object& members) {
    Welcome welcome;
    welcome.ping_interval = ping_interval_of(members);
    welcome.session_id = string_copy(members, "sessionId");
    return welcome;
}

// A subscription's "result": true, or the text "true".
bool taken(simdjson::ondemand::value& result) {
    bool flag = false;
    if (!result.get_bool().get(flag)) return flag;
    std::string_view text;
    return !result.get_string().get(text) && text == "true";
}

// "message", or "Unspecified" without a non-empty one.
std::string refusal_reason(object& members) {
    std::string reason = string_copy(members, "message").value_or("");
    return reason.empty() ? "Unspecified" : reason;
}

std::string error_reason(object& members) {
    const auto code = read_code(members);
    if (!code || code->success) return "";
    const auto message = string_member(members, "msg");
    if (!message) return "";
    return std::string(*message) + " (Error #" + code->text + ")";
}

}  // namespace

PushFrame read_push_frame(std::string_view text, bool private_connection) {
    VenueFrame frame(text);
    PushFrame read;
    auto members = frame_members(frame);
    if (!members) return read;
    if (text_is(*members, "message", "welcome")) {
        read.kind = PushKind::welcome;
        read.welcome = welcome_of(*members);
    } else if (private_connection && text_is(*members, "id", "private-channel-auth")) {
        read.kind = PushKind::login_reply;
        bool result = false;
        read.login_succeeded =
            !members->find_field_unordered("result").get_bool().get(result) && result;
        if (!read.login_succeeded) read.reason = refusal_reason(*members);
    } else if (text_is(*members, "op", "pong")) {
        read.kind = PushKind::pong;
    } else if (simdjson::ondemand::value result;
               !members->find_field_unordered("result").get(result)) {
        read.kind = PushKind::subscription;
        read.subscribed = taken(result);
        read.subscription_id = string_copy(*members, "id");
        if (!read.subscribed) read.reason = refusal_reason(*members);
    }
    return read;
}

TradingFrame read_trading_frame(std::string_view text) {
    VenueFrame frame(text);
    TradingFrame read;
    auto members = frame_members(frame);
    if (!members) return read;
    if (text_is(*members, "data", "welcome")) {
        read.kind = TradingKind::welcome;
        read.ping_interval = ping_interval_of(*members);
    } else if (text_is(*members, "op", "pong")) {
        read.kind = TradingKind::pong;
    } else if (auto reply = read_trading_reply(*members)) {
        read.kind = TradingKind::reply;
        read.reply = std::move(*reply);
    } else if (auto reason = error_reason(*members); !reason.empty()) {
        read.kind = TradingKind::error;
        read.reason = std::move(reason);
    }
    return read;
}

}  // namespace tavro::adapters::kucoin
