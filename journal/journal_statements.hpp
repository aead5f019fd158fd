#pragma once

#include <cstdint>
#include <string>

// The SQL texts of the journal store, each naming the table "journal_v5".
namespace tavro::journal_statements {

std::string create_table();
// Named parameters :timestamp, :type, :topic, :routine_id, :context, :message, :instance_id.
std::string insert();
// Named parameters :timestamp_from and :timestamp_till, both ends included.
std::string remove();
// `condition` comes from journal::construct_retriever_query.
std::string count(const std::string& condition);
std::string page(const std::string& condition, std::int32_t offset, std::int32_t count);
// Named parameter :routine_id.
std::string retag(std::int32_t topic);

}  // namespace tavro::journal_statements
