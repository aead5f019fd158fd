#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "foundation/uid.hpp"

namespace tavro {

enum class JournalRecordType : std::int32_t { message = 0, warning = 1, error = 2, verbose = 3 };

// The journal stores and compares only the numeric values of topics and alarms.
enum class JournalRecordTopic : std::int32_t {};
enum class Alarm : std::int32_t {};

using JournalTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// One journal entry. Records made by the journal's own operations keep `id` 0: the table assigns
// the row id when the record is stored.
struct JournalRecord {
    std::uint64_t id = 0;
    JournalRecordType type = JournalRecordType::message;
    uid routine_id;
    JournalRecordTopic topic{};
    JournalTime timestamp{};
    std::string instance_id;
    std::string context;
    std::string message;
    Alarm alarm{};
};

}  // namespace tavro
