#include "adapters/bybit/trade_replies.hpp"

#include <limits>
#include <stdexcept>

#include "adapters/bybit/venue_reply.hpp"
#include "adapters/venue_frame.hpp"
#include "adapters/venue_members.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::bybit {

namespace {

using simdjson::ondemand::object;

// A JSON integer of either sign; a float, a string or any other value is none.
std::optional<std::int64_t> integer_member(object& members, std::string_view key) {
    simdjson::ondemand::number number;
    if (members.find_field_unordered(key).get_number().get(number)) return std::nullopt;
    switch (number.get_number_type()) {
        case simdjson::ondemand::number_type::signed_integer:
            return number.get_int64();
        case simdjson::ondemand::number_type::unsigned_integer:
            return std::numeric_limits<std::int64_t>::max();
        default:
            return std::nullopt;
    }
}

[[noreturn]] void missing(const char* field, const char* request) {
    throw tavro::exception(std::string("There is no field \"") + field +
                               "\" in exchange's response to " + request + " request",
                           "");
}

const std::string& required(const std::optional<std::string>& value, const char* field,
                            const char* request) {
    if (!value) missing(field, request);
    return *value;
}

TradeAnswer auth_answer(const TradeReply& reply) {
    constexpr char REQUEST[] = "auth";
    if (!reply.code) missing("retCode", REQUEST);
    if (*reply.code == 0) return {.kind = TradeAnswerKind::auth_succeeded};
    return {.kind = TradeAnswerKind::auth_failed,
            .message = required(reply.message, "retMsg", REQUEST)};
}

TradeAnswer placement_answer(const TradeReply& reply) {
    constexpr char REQUEST[] = "order placement";
    if (!reply.code) missing("retCode", REQUEST);
    if (*reply.code == 0) {
        return {.kind = TradeAnswerKind::placement_succeeded,
                .client_order_id = InternalOrderID(reply.client_order_id.value_or("")),
                .venue_order_id = ExternalOrderID(reply.venue_order_id.value_or(""))};
    }
    const std::string& message = required(reply.message, "retMsg", REQUEST);
    return {.kind = TradeAnswerKind::placement_refused,
            .message = message,
            .request_id = reply.request_id.value_or("")};
}

TradeAnswer amendment_answer(const TradeReply& reply) {
    constexpr char REQUEST[] = "order amendment";
    if (!reply.code || *reply.code == 0) return {};
    const std::string& request_id = required(reply.request_id, "reqId", REQUEST);
    TradeAnswer answer{.kind = TradeAnswerKind::amendment_refused,
                       .request_id = request_id,
                       .request = request_uid_of(request_id)};
    answer.message = required(reply.message, "retMsg", REQUEST);
    return answer;
}

TradeAnswer cancellation_answer(const TradeReply& reply) {
    constexpr char REQUEST[] = "order cancellation";
    if (!reply.code) return {};
    const std::string& request_id = required(reply.request_id, "reqId", REQUEST);
    TradeAnswer answer{.request_id = request_id, .request = request_uid_of(request_id)};
    if (*reply.code != 0) {
        answer.kind = TradeAnswerKind::cancellation_rejected;
        answer.message = required(reply.message, "retMsg", REQUEST);
        return answer;
    }
    answer.kind = TradeAnswerKind::cancellation_accepted;
    answer.venue_order_id = ExternalOrderID(required(reply.venue_order_id, "orderId", REQUEST));
    answer.client_order_id =
        InternalOrderID(required(reply.client_order_id, "orderLinkId", REQUEST));
    return answer;
}

}  // namespace

TradeReply read_trade_reply(std::string_view text) {
    VenueFrame frame(text);
    auto opened = frame_members(frame);
    TradeReply reply;
    if (!opened) return reply;
    object& members = *opened;
    reply.op = string_copy(members, "op").value_or("");
    reply.code = integer_member(members, "retCode");
    reply.message = string_copy(members, "retMsg");
    reply.request_id = string_copy(members, "reqId");
    object data;
    if (!members.find_field_unordered("data").get_object().get(data)) {
        reply.venue_order_id = string_copy(data, "orderId");
        reply.client_order_id = string_copy(data, "orderLinkId");
    }
    return reply;
}

TradeAnswer answer_of(const TradeReply& reply) {
    if (reply.op == "pong") return {};
    if (reply.op == "auth") return auth_answer(reply);
    if (reply.op == "order.create") return placement_answer(reply);
    if (reply.op == "order.amend") return amendment_answer(reply);
    if (reply.op == "order.cancel") return cancellation_answer(reply);
    return {.kind = TradeAnswerKind::unknown};
}

}  // namespace tavro::adapters::bybit
