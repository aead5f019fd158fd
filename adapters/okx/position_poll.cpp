#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/okx/position_record.hpp"

namespace tavro::adapters {

namespace {

// The reply without a leading UTF-8 byte-order mark and without the white space around it.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view MARK = "\xEF\xBB\xBF";
    constexpr std::string_view BLANKS = " \t\r\n";
    if (text.starts_with(MARK)) text.remove_prefix(MARK.size());
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

}  // namespace

bool OkxServer::position_poll_due(const time_point& now) const {
    return now >= position.get_last_set() + POLL_PAUSE &&
           now >= last_position_poll.load() + POLL_PAUSE;
}

void OkxServer::fetch_position() {
    const Question question = ask_about_selected();
    if (!question.instrument) return;
    apply_positions_reply(
        http_get("/api/v5/account/positions", {{"instId", question.instrument->ticker}}), question);
}

void OkxServer::apply_positions_reply(const std::string& reply, const Question& question) {
    const auto text = trimmed(reply);
    if (!text.starts_with('{') || !text.ends_with('}')) return;
    okx::Frame frame(text);
    frame.require_opened();
    auto& document = frame.document;
    // Only a complete answer counts: an error reply leaves the position as it was.
    std::string_view code;
    if (document.find_field_unordered("code").get_string().get(code) != simdjson::SUCCESS ||
        code != "0") {
        return;
    }
    simdjson::ondemand::value data;
    if (document.find_field_unordered("data").get(data) != simdjson::SUCCESS) return;
    // Of the records of the instrument asked about only the last is written: a second answer to
    // the same question would not be newer than the first. A record that breaks the reading
    // leaves those before it standing.
    const std::string& ticker = question.instrument->ticker;
    std::optional<okx::PositionRecord> latest;
    const auto write = [&] {
        if (latest) answer_position_record(*latest, question);
    };
    std::size_t open_positions = 0;
    try {
        open_positions =
            okx::read_position_records(data.get_array(), [&](const okx::PositionRecord& record) {
                if (record.instrument_id == ticker) latest = record;
            });
    } catch (...) {
        write();
        throw;
    }
    // The venue lists no record of an instrument it holds no position in.
    if (!latest) latest = okx::flat_position(ticker);
    write();
    opened_pos_qty.set_if_set_before(static_cast<double>(open_positions), question.asked);
}

}  // namespace tavro::adapters
