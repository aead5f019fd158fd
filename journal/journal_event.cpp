/*
 * Flattens a journal record into the array text that IPN clients receive, where a field is known
 * by its position alone.
 */
#include "journal/journal_event.hpp"

#include <nlohmann/json.hpp>

namespace tavro {

journal::IPN_BroadcastJournalEvent::IPN_BroadcastJournalEvent(const JournalRecord& record) {
    // Cut to whole milliseconds: 1,234,567,890 ns goes out as "1234".
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(record.timestamp.time_since_epoch());
    // Records of the journal's own operations carry "0" as id here, since storing does not hand
    // the row id back.
    const nlohmann::json fields = nlohmann::json::array({
        "-1",
        std::to_string(record.id),
        std::to_string(static_cast<std::int32_t>(record.type)),
        std::to_string(static_cast<std::int32_t>(record.topic)),
        record.routine_id.text,
        std::to_string(milliseconds.count()),
        record.instance_id,
        record.context,
        record.message,
        std::to_string(static_cast<std::int32_t>(record.alarm)),
    });
    // A text that is not valid UTF-8 gets replacement characters instead of stopping the writer.
    value = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavro
