#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "adapters/okx/fill_record.hpp"
#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/order_parse.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

const std::string SUCCESS_CODE = "0";

}  // namespace

// Keeps `active_orders` equal to the venue's open orders in the current instrument. Only a
// complete answer ("code" "0") is acted on: an error or rate-limit answer reports nothing gone.
void OkxServer::fetch_orders() {
    const auto current = instrument.load();
    if (!current) {
        next_orders_fetch = now();
        return;
    }
    const OrderListQuestion question = note_order_list_question();
    apply_pending_orders_reply(
        http_get("/api/v5/trade/orders-pending", {{"instId", current->ticker}}), question);
}

void OkxServer::apply_pending_orders_reply(const std::string& text,
                                           const OrderListQuestion& question) {
    okx::Frame reply(text);
    reply.require_opened();
    simdjson::ondemand::object top;
    if (reply.document.get_object().get(top)) return;
    std::string_view code;
    if (top.find_field_unordered("code").get_string().get(code) || code != SUCCESS_CODE) return;
    auto data_field = top.find_field_unordered("data");
    if (data_field.error() == simdjson::NO_SUCH_FIELD) return;
    simdjson::ondemand::array data = data_field.get_array();

    std::set<std::string> seen;
    // The reports read the records under orders_mutex, which comes before active_orders_mutex.
    std::lock_guard orders_lock(orders_mutex);
    std::lock_guard lock(active_orders_mutex);
    for (auto element : data) {
        simdjson::ondemand::object item = element.get_object();
        const std::string venue_order_id = okx::read_text(item, "ordId");
        // Read whole first: a record the venue could not have meant leaves no trace.
        const okx::OrderFields fields = okx::read_order_object(item);
        seen.insert(venue_order_id);
        // An order of the registry that was never answered, or was rejected for want of an
        // answer, is held by the venue after all.
        if (fields.client_order_id && !fields.client_order_id->empty()) {
            const InternalOrderID client_order_id(*fields.client_order_id);
            if (const auto placed = get_order(client_order_id, false)) {
                take_back_order(*placed, ExternalOrderID(venue_order_id));
            }
            // Listed as it stood before it ended: its record waits for the next answer.
            if (ended_since(question, client_order_id)) continue;
        }
        const auto record = get_active_order_by_id(ExternalOrderID(venue_order_id), true);
        decode_order_fields(fields, *record);
        // The venue's price of the order concludes a move of it whose answer was lost.
        if (fields.price) conclude_lost_moves(*record, question);
        report_order_update(record);
    }
    for (auto it = active_orders.begin(); it != active_orders.end();) {
        if (seen.count((*it)->external_order_id.value) == 0) {
            notify_order_gone(*it);
            it = active_orders.erase(it);
        } else {
            ++it;
        }
    }
}

// Hands the account's recent fills in the current instrument to the core, which reports each
// fill once.
void OkxServer::fetch_trades_list() {
    static const std::string CONTEXT = "tavro::adapters::OkxServer::fetch_trades_list()";
    try {
        const auto current = instrument.load();
        if (!current) return;
        apply_fills_reply(http_get("/api/v5/trade/fills", {{"instId", current->ticker}}));
    } catch (tavro::exception& e) {
        e.stacktrace.push_back(CONTEXT);
        throw;
    } catch (const std::runtime_error& e) {
        throw tavro::exception(e.what(), CONTEXT);
    }
}

void OkxServer::apply_fills_reply(const std::string& text) {
    nlohmann::json reply = nlohmann::json::parse(text);
    if (!reply.is_object() || !reply.contains("data")) return;
    const auto code = reply.find("code");
    if (code == reply.end() || *code != SUCCESS_CODE) return;
    const Letter current_letter = letter.get();
    for (auto& item : reply["data"]) notify_order_trade(okx::fill_record(item, current_letter));
}

}  // namespace tavro::adapters
