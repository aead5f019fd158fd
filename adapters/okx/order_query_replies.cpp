#include "adapters/okx/order_query_replies.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "adapters/okx/fill_record.hpp"
#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/order_parse.hpp"

namespace tavro::adapters::okx {

namespace {

double figure_or_unset(const std::optional<double>& value) {
    return value ? *value : std::numeric_limits<double>::quiet_NaN();
}

// A fill read whole; nothing for one that breaks a rule, which tells nothing of its order.
std::optional<statistics::Trade> read_fill(nlohmann::json& item, Letter letter) {
    try {
        return fill_record(item, letter);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::optional<QueriedOrder> read_queried_order(simdjson::ondemand::object& object) {
    const OrderFields fields = read_order_object(object);
    const std::optional<OrderStatus> status = fields.status;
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
    if (*status == OrderStatus::cancelled) {
        CancellationCause cause = read_cancellation_cause(object);
        record.cancellation_reason = cause.reason;
        record.note = std::move(cause.note);
    }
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

FillPage read_fill_page(std::string_view text, Letter letter) {
    FillPage page;
    nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
    if (!reply.is_object()) return page;
    const auto code = reply.find("code");
    if (code == reply.end() || !code->is_string()) return page;
    page.code = code->get<std::string>();
    // A refusal's list, if any, is not the venue's answer.
    if (!page.answered()) return page;
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_array()) {
        // An answer without its list is no answer.
        page.code.clear();
        return page;
    }
    for (nlohmann::json& item : *data) {
        ++page.elements;
        page.last_bill_id.clear();
        if (!item.is_object()) continue;
        const auto bill = item.find("billId");
        if (bill != item.end() && bill->is_string()) page.last_bill_id = bill->get<std::string>();
        if (auto trade = read_fill(item, letter)) page.trades.push_back(std::move(*trade));
    }
    return page;
}

}  // namespace tavro::adapters::okx
