#include "ipn/bus_events.hpp"

#include <cstddef>
#include <utility>

#include "foundation/exception.hpp"
#include "ipn/event.hpp"

namespace tavro::messaging {

namespace {

constexpr char FIELD_SEPARATOR = '\x1C';

[[noreturn]] void throw_malformed(const std::string& message, const std::string& frame) {
    throw tavro::exception(message + "\r" + frame, "tavro::messaging::raw_event::constructor");
}

std::string item_or_empty(const std::vector<std::string>& items, std::size_t index) {
    return index < items.size() ? items[index] : std::string();
}

}  // namespace

raw_event::raw_event(mt topic, std::string source, std::string payload, std::string extra)
    : topic(topic),
      source(std::move(source)),
      payload(std::move(payload)),
      extra(std::move(extra)) {}

raw_event::raw_event(const std::string& frame, std::string origin) : origin(std::move(origin)) {
    if (frame.empty() || frame.front() != '#') throw_malformed("Invalid message prefix", frame);

    const auto topic_end = frame.find(FIELD_SEPARATOR);
    if (topic_end == std::string::npos) throw_malformed("Invalid message format", frame);
    topic = std::stoi(frame.substr(1, topic_end - 1));

    const auto source_end = frame.find(FIELD_SEPARATOR, topic_end + 1);
    if (source_end == std::string::npos) throw_malformed("Invalid message format", frame);
    source.assign(frame, topic_end + 1, source_end - topic_end - 1);

    const auto payload_end = frame.find(FIELD_SEPARATOR, source_end + 1);
    if (payload_end == std::string::npos) throw_malformed("Invalid message format", frame);
    payload.assign(frame, source_end + 1, payload_end - source_end - 1);

    extra.assign(frame, payload_end + 1);
}

std::string raw_event::dump() const {
    const auto topic_text = std::to_string(topic);
    std::string frame;
    frame.reserve(4 + topic_text.size() + source.size() + payload.size() + extra.size());
    frame += '#';
    frame += topic_text;
    frame += FIELD_SEPARATOR;
    frame += source;
    frame += FIELD_SEPARATOR;
    frame += payload;
    frame += FIELD_SEPARATOR;
    frame += extra;
    return frame;
}

event::event(const std::shared_ptr<raw_event>& raw) : sender(raw->source) {}

std::shared_ptr<raw_event> event::make_raw_event() const {
    return std::make_shared<raw_event>(topic(), sender, payload());
}

string_vector_event::string_vector_event(const std::shared_ptr<raw_event>& raw) : event(raw) {
    string_vector_event::parse(raw);
}

std::string string_vector_event::payload() const { return ipn::join_items(items); }

std::string string_vector_event::source() const { return {}; }

void string_vector_event::parse(const std::shared_ptr<raw_event>& raw) {
    ipn::split_items(raw->payload, items);
}

void_event::void_event(const std::shared_ptr<raw_event>& raw) : event(raw) {}

std::string void_event::payload() const { return {}; }

std::string void_event::source() const { return {}; }

void void_event::parse(const std::shared_ptr<raw_event>&) {}

ev_ipn_handshake::ev_ipn_handshake(const std::string& instance_id, const std::string& version,
                                   const std::string& device, const std::string& os,
                                   const std::string& comment, int unit_id)
    : instance_id(instance_id),
      version(version),
      device(device),
      os(os),
      comment(comment),
      unit_id(unit_id) {
    sender = instance_id;
    items = {instance_id, version, device, os, comment, std::to_string(unit_id)};
}

ev_ipn_handshake::ev_ipn_handshake(const std::shared_ptr<raw_event>& raw)
    : string_vector_event(raw),
      instance_id(item_or_empty(items, 0)),
      version(item_or_empty(items, 1)),
      device(item_or_empty(items, 2)),
      os(item_or_empty(items, 3)),
      comment(item_or_empty(items, 4)),
      unit_id(items.size() == 6 ? std::stoi(items[5]) : 0) {}

ev_ipn_ready::ev_ipn_ready(const std::string& sender) { this->sender = sender; }

ev_ipn_ready::ev_ipn_ready(const std::shared_ptr<raw_event>& raw) : void_event(raw) {}

}  // namespace tavro::messaging
