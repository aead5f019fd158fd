#pragma once

#include <string>
#include <string_view>

// The event catalogue written down: one line of meaning per event class, and the Markdown table
// of every topic that docs/ipn.md carries between its two topic-table markers.
namespace tavro::ipn {

// The line that opens the table in the document and the line that closes it.
inline constexpr std::string_view TOPIC_TABLE_BEGIN =
    "<!-- topic table: generated, do not edit -->";
inline constexpr std::string_view TOPIC_TABLE_END = "<!-- end of topic table -->";

// What an event class of the catalogue means, by its qualified name; empty for a name the
// catalogue does not hold.
std::string_view event_meaning(std::string_view name);

// Every topic of the catalogue, one row each in catalogue order: wire topic, signed code, class,
// direction, payload and meaning. Throws tavro::exception naming a class without a meaning.
std::string topic_table();

// The document with the text between its two markers replaced by `topic_table()`. Throws
// tavro::exception when a marker is missing.
std::string with_topic_table(const std::string& document);

// The text between the document's two markers, without them; empty when a marker is missing.
std::string topic_table_of(const std::string& document);

}  // namespace tavro::ipn
