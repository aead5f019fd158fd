#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/order_parse.hpp"
#include "app/console.hpp"
#include "journal/journal.hpp"

namespace tavro::adapters {

namespace {

std::int64_t top_level_integer(okx::Frame& frame, std::string_view key) {
    std::string_view text = frame.document.find_field_unordered(key).get_string().value();
    return integer_in_string(text);
}

std::string top_level_text(okx::Frame& frame, std::string_view key) {
    std::string_view text = frame.document.find_field_unordered(key).get_string().value();
    return std::string(text);
}

}  // namespace

// The answer to a placement: the outcome is written into the registry's order, which the worker
// then reports.
void OkxServer::handle_order_reply(okx::Frame& frame) {
    const std::int64_t code = top_level_integer(frame, "code");
    std::optional<simdjson::ondemand::object> first;
    for (auto element : frame.document.find_field_unordered("data").get_array()) {
        first = element.get_object().value();
        break;
    }
    if (!first) {
        // A refusal of the whole request names no order: it is recorded, and the order meets the
        // acknowledgement limit.
        auto message = frame.document.find_field_unordered("msg");
        std::string_view text;
        if (message.get_string().get(text)) text = {};
        const std::string record = "Exchange answered an order request without its order" +
                                   journal::decorate_entity("code", std::to_string(code)) +
                                   journal::decorate_entity("msg", std::string(text));
        console::log(record);
        notify_journal_error(record);
        return;
    }
    const std::string client_order_id = okx::read_text(*first, "clOrdId");
    const bool refused = code > 0;
    const std::string detail = okx::read_text(*first, refused ? "sMsg" : "ordId");
    if (client_order_id.empty()) return;

    std::lock_guard lock(orders_mutex);
    const auto order = get_order(InternalOrderID(client_order_id), false);
    if (!order) return;
    if (refused) {
        // A refusal arriving after the order was finished (rejected at the acknowledgement
        // limit, say) would report it a second time.
        if (order->processing_state == OrderProcessingState::finished) return;
        order->status = OrderStatus::rejected;
        order->rejection_reason = OrderRejectionReason::refused;
        order->processing_state = OrderProcessingState::rejected;
        if (!detail.empty()) order->note = detail;
        order->moving_price.value = std::numeric_limits<double>::quiet_NaN();
    } else if (order->processing_state != OrderProcessingState::sent &&
               take_back_order(*order, ExternalOrderID(detail))) {
        // A late acceptance of an order rejected for want of it: the venue holds the order.
        return;
    } else {
        order->external_order_id.value = detail;
        if (order->processing_state == OrderProcessingState::sent) {
            order->processing_state = OrderProcessingState::accepted;
        }
    }
    order->update_time = now();
    order->changed = true;
    wake_worker();
}

// Each element answers the move whose uid text it echoes as "reqId", once: an answer to a move
// concluded already, by a check of its order once the answer was taken as lost, is not sent.
void OkxServer::handle_amend_order_reply(okx::Frame& frame) {
    for (auto element : frame.document.find_field_unordered("data").get_array()) {
        simdjson::ondemand::object item = element.get_object();
        const std::string venue_order_id = okx::read_text(item, "ordId");
        const std::string client_order_id = okx::read_text(item, "clOrdId");
        const std::string request_id = okx::read_text(item, "reqId");
        std::optional<std::string> refusal;
        if (okx::read_integer(item, "sCode") > 0) refusal = okx::read_text(item, "sMsg");
        // Held from the look-up to the conclusion, so that no check concludes the move between
        // the amendment's report and the move's.
        std::lock_guard lock(moving_requests_mutex);
        const auto pending = moving_request_awaiting_answer(
            request_id, refusal ? "refused: " + *refusal : std::string("succeeded"));
        if (!pending) continue;
        if (refusal) {
            notify_order_amend_failed(client_order_id, venue_order_id, request_id, *refusal);
            report_order_moving_failed(pending, *refusal);
        } else {
            notify_order_amend_succeed(client_order_id, venue_order_id, request_id);
            report_order_moving_succeed(pending);
        }
    }
}

void OkxServer::handle_cancel_order_reply(okx::Frame& frame) {
    uid request;
    request.set_string_value(top_level_text(frame, "id"));
    const std::int64_t code = top_level_integer(frame, "code");
    if (code < 0 || code > 2) {
        notify_order_cancellation_request_rejected(request, top_level_text(frame, "msg"));
        return;
    }
    for (auto element : frame.document.find_field_unordered("data").get_array()) {
        simdjson::ondemand::object item = element.get_object();
        if (okx::read_integer(item, "sCode") == 0) {
            const std::string venue_order_id = okx::read_text(item, "ordId");
            const std::string client_order_id = okx::read_text(item, "clOrdId");
            notify_order_cancellation_request_accepted(request, InternalOrderID(client_order_id),
                                                       ExternalOrderID(venue_order_id));
        } else {
            notify_order_cancellation_request_rejected(request, okx::read_text(item, "sMsg"));
        }
    }
    // Order work: the worker's next cycle comes now rather than after its pause.
    wake_worker();
}

}  // namespace tavro::adapters
