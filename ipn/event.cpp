/*
 * Converts events between typed values, payload text and the framed text that travels on the wire.
 * Outgoing, raw_event asks the concrete class for its topic and payload, and dump frames the
 * result. Incoming, the frame constructor cuts the topic from the payload, and the payload kinds
 * then read their value from that text in parse. The numeric kinds let the errors of std::stoi and
 * std::stod reach the caller.
 */
#include "ipn/event.hpp"

#include <charconv>
#include <cstdio>
#include <utility>

#include "foundation/exception.hpp"

namespace tavro::ipn {

RawEvent::RawEvent(std::uint16_t topic, std::string payload)
    : topic(topic), payload(std::move(payload)) {}

RawEvent::RawEvent(const std::string& frame) {
    if (frame.empty() || frame.front() != '@') {
        throw tavro::exception("Invalid message prefix\r" + frame,
                               "tavro::ipn::RawEvent::constructor");
    }
    // The first separator ends the topic; later ones stay in the payload untouched. Both -17992
    // and 47544 in front of it give topic 47544.
    const auto separator = frame.find(TOPIC_SEPARATOR);
    if (separator == std::string::npos) {
        throw tavro::exception("Empty message topic\r" + frame,
                               "tavro::ipn::RawEvent::constructor");
    }
    // Signed and unsigned texts of one topic name the same 16 bits.
    topic = static_cast<std::uint16_t>(std::stoi(frame.substr(1, separator - 1)));
    payload.assign(frame, separator + 1);
}

std::string RawEvent::dump() const {
    // A 16-bit topic has at most five digits, so to_chars cannot run out of room and its error
    // code is not checked.
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, topic).ptr;
    std::string frame;
    frame.reserve(2 + static_cast<std::size_t>(end - digits) + payload.size());
    frame += '@';
    frame.append(digits, end);
    frame += TOPIC_SEPARATOR;
    frame += payload;
    return frame;
}

std::string join_items(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) text += ITEM_SEPARATOR;
        // The blank keeps one empty item distinct from no items: without it both lists would
        // become the empty text, which split_items reads as no items.
        text += items[index].empty() ? std::string_view(" ") : std::string_view(items[index]);
    }
    return text;
}

void split_items(std::string_view payload, std::vector<std::string>& items) {
    // Text ending in a separator yields no extra item: "a" followed by 0x1F gives just "a",
    // because the remainder is empty and the loop stops.
    while (!payload.empty()) {
        const auto separator = payload.find(ITEM_SEPARATOR);
        const auto item = payload.substr(0, separator);
        payload = separator == std::string_view::npos ? std::string_view()
                                                      : payload.substr(separator + 1);
        items.emplace_back(item == " " ? std::string_view() : item);
    }
}

Event::Event(const std::shared_ptr<RawEvent>&) {}

std::shared_ptr<RawEvent> Event::raw_event() const {
    return std::make_shared<RawEvent>(static_cast<std::uint16_t>(get_topic()), payload());
}

BooleanEvent::BooleanEvent(bool value) : value(value) {}

BooleanEvent::BooleanEvent(const std::shared_ptr<RawEvent>& raw) : Event(raw) {
    // The qualified call binds to this class's parse without virtual dispatch, which during
    // construction could not reach a further derived override anyway. The other payload kinds do
    // the same.
    BooleanEvent::parse(raw);
}

std::string BooleanEvent::payload() const { return value ? "1" : "0"; }

void BooleanEvent::parse(const std::shared_ptr<RawEvent>& raw) { value = raw->payload == "1"; }

IntegerEvent::IntegerEvent(std::int32_t value) : value(value) {}

IntegerEvent::IntegerEvent(const std::shared_ptr<RawEvent>& raw) : Event(raw) {
    IntegerEvent::parse(raw);
}

std::string IntegerEvent::payload() const { return std::to_string(value); }

void IntegerEvent::parse(const std::shared_ptr<RawEvent>& raw) { value = std::stoi(raw->payload); }

DoubleEvent::DoubleEvent(double value) : value(value) {}

DoubleEvent::DoubleEvent(const std::shared_ptr<RawEvent>& raw) : Event(raw) {
    DoubleEvent::parse(raw);
}

std::string DoubleEvent::payload() const {
    // The widest double in "%f" has 309 integer digits.
    char text[400];
    // Sign, 309 digits, point and six decimals make at most 317 characters, so the text is not
    // truncated and length is its true size.
    const int length = std::snprintf(text, sizeof text, "%f", value);
    return std::string(text, static_cast<std::size_t>(length));
}

void DoubleEvent::parse(const std::shared_ptr<RawEvent>& raw) { value = std::stod(raw->payload); }

StringEvent::StringEvent(std::string value) : value(std::move(value)) {}

StringEvent::StringEvent(const std::shared_ptr<RawEvent>& raw) : Event(raw) {
    StringEvent::parse(raw);
}

std::string StringEvent::payload() const { return value; }

void StringEvent::parse(const std::shared_ptr<RawEvent>& raw) { value = raw->payload; }

StringVectorEvent::StringVectorEvent(const std::vector<std::string>& items) : items(items) {}

StringVectorEvent::StringVectorEvent(const std::shared_ptr<RawEvent>& raw) : Event(raw) {
    StringVectorEvent::parse(raw);
}

std::string StringVectorEvent::payload() const { return join_items(items); }

void StringVectorEvent::parse(const std::shared_ptr<RawEvent>& raw) {
    split_items(raw->payload, items);
}

VoidEvent::VoidEvent(const std::shared_ptr<RawEvent>& raw) : Event(raw) {}

std::string VoidEvent::payload() const { return {}; }

void VoidEvent::parse(const std::shared_ptr<RawEvent>&) {}

}  // namespace tavro::ipn
