#include "adapters/okx/order_query_replies.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/order_parse.hpp"

namespace tavro::adapters::okx {

namespace {

// The highest cancellation source with a sentence of its own.
constexpr std::int64_t LAST_CANCELLATION_SOURCE = 39;

std::optional<OrderStatus> queried_status(std::string_view state) {
    if (state == "live" || state == "partially_filled") return OrderStatus::live;
    if (state == "filled") return OrderStatus::filled;
    if (state == "canceled" || state == "mmp_canceled") return OrderStatus::cancelled;
    return std::nullopt;
}

double figure_or_unset(const std::optional<double>& value) {
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

// The reason and the venue's sentence of a cancelled order, as its push gives them; an order
// object without a source leaves both to the core.
void read_queried_cancellation(simdjson::ondemand::object& object, VenueOrderRecord& record) {
    auto field = object.find_field_unordered("cancelSource");
    if (field.error() == simdjson::NO_SUCH_FIELD) return;
    const std::string_view text = field.get_string().value();
    if (text.empty()) return;
    const std::int64_t source = integer_in_string(text);
    const bool known = source >= 0 && source <= LAST_CANCELLATION_SOURCE;
    record.cancellation_reason = cancellation_reason_of(source);
    record.note = OkxServer::get_order_cancellation_reason(known ? static_cast<int>(source) : -1);
}

std::optional<QueriedOrder> read_queried_order(simdjson::ondemand::object& object) {
    const OrderFields fields = read_order_object(object);
    const std::optional<OrderStatus> status = queried_status(read_text(object, "state"));
    if (!status || !fields.venue_order_id || fields.venue_order_id->empty()) return std::nullopt;
    if (!fields.quantity || *fields.quantity <= 0) return std::nullopt;
    QueriedOrder order;
    order.client_order_id = fields.client_order_id.value_or("");
    VenueOrderRecord& record = order.record;
    record.external_order_id.value = *fields.venue_order_id;
    record.status = *status;
    record.price = figure_or_unset(fields.price);
    record.filled_quantity = figure_or_unset(fields.filled_quantity);
    record.average_price = figure_or_unset(fields.average_price);
    record.fee = figure_or_unset(fields.fee);
    record.pnl = figure_or_unset(fields.pnl);
    if (fields.market_role) record.market_role = *fields.market_role;
    if (*status == OrderStatus::cancelled) read_queried_cancellation(object, record);
    return order;
}

}  // namespace

OrderQueryReply read_order_query_reply(std::string_view text) {
    OrderQueryReply reply;
    Frame frame(text);
    if (frame.error != simdjson::SUCCESS) return reply;
    simdjson::ondemand::object top;
    if (frame.document.get_object().get(top)) return reply;
    std::string_view code;
    if (top.find_field_unordered("code").get_string().get(code)) return reply;
    reply.code = std::string(code);
    // A refusal's list, if any, is not the venue's answer.
    if (!reply.answered()) return reply;
    simdjson::ondemand::array data;
    if (top.find_field_unordered("data").get_array().get(data)) {
        // An answer without its list is no answer.
        reply.code.clear();
        return reply;
    }
    for (auto element : data) {
        if (element.error()) break;
        ++reply.elements;
        reply.last_venue_order_id.clear();
        simdjson::ondemand::object object;
        if (element.get_object().get(object)) continue;
        try {
            std::string_view id;
            if (!object.find_field_unordered("ordId").get_string().get(id)) {
                reply.last_venue_order_id = std::string(id);
            }
            if (auto order = read_queried_order(object)) reply.orders.push_back(std::move(*order));
        } catch (const simdjson::simdjson_error&) {
            // A malformed object tells nothing of its order.
        }
    }
    return reply;
}

}  // namespace tavro::adapters::okx
