/*
 * Fills the handshake's typed members from its items by position.
 */
#include "ipn/events_connection.hpp"

#include <cstddef>

namespace tavro::ipn::ev {

namespace {

std::string item_or_empty(const std::vector<std::string>& items, std::size_t index) {
    return index < items.size() ? items[index] : std::string();
}

}  // namespace

IPN_Handshake::IPN_Handshake(const std::vector<std::string>& items) : TopicEvent(items) {}

// The base is built first, so `items` is ready when the members read it; the text "2" as item 0
// gives `application` 2.
IPN_Handshake::IPN_Handshake(const std::shared_ptr<RawEvent>& raw)
    : TopicEvent(raw),
      application(std::stoi(item_or_empty(items, 0))),
      instance_id(item_or_empty(items, 1)),
      version(item_or_empty(items, 2)),
      username(item_or_empty(items, 3)),
      password(item_or_empty(items, 4)) {}

}  // namespace tavro::ipn::ev
