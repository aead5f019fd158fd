#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/currency.hpp"

// IPN events: the wire-level raw event with its "@" frame, the abstract event and the payload
// kinds from which every event class derives.
namespace tavro::ipn {

// Separator between the topic and the payload of an IPN frame.
inline constexpr char TOPIC_SEPARATOR = '\x1C';
// Separator between the items of a string-list payload.
inline constexpr char ITEM_SEPARATOR = '\x1F';

// One event as it travels: a 16-bit wire topic and a payload text. Shared between threads through
// a shared pointer and never changed once built.
struct RawEvent {
    RawEvent() = default;
    RawEvent(std::uint16_t topic, std::string payload);
    // Parses one frame: "@", the topic in decimal, 0x1C, the payload. Throws tavro::exception for a
    // missing "@" or separator, and the standard "stoi" errors for a topic that is not a number.
    explicit RawEvent(const std::string& frame);

    // The frame: "@", the topic as an unsigned decimal, 0x1C, the payload.
    std::string dump() const;

    std::uint16_t topic = 0;
    std::string payload;
};

// The items joined by 0x1F, an empty item written as one blank, no items as the empty text.
std::string join_items(const std::vector<std::string>& items);
// Splits `payload` on 0x1F and appends the items to `items`; a lone blank reads as an empty item.
void split_items(std::string_view payload, std::vector<std::string>& items);

// The abstract event. Events are used as concrete objects and never destroyed through this base.
class Event {
public:
    Event() = default;
    // The raw event is not looked at here: each payload kind parses it in its own constructor.
    explicit Event(const std::shared_ptr<RawEvent>& raw);

    // The event class's fixed topic code; the wire topic is the same 16 bits unsigned.
    virtual std::int16_t get_topic() const = 0;
    virtual std::string payload() const = 0;
    // Fills the event from the raw event's payload; the raw event's topic is not looked at.
    virtual void parse(const std::shared_ptr<RawEvent>& raw) = 0;

    // A new raw event with this event's wire topic and payload.
    std::shared_ptr<RawEvent> raw_event() const;

protected:
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;
    ~Event() = default;
};

// "1" is true; every other payload is false.
class BooleanEvent : public Event {
public:
    BooleanEvent() = default;
    explicit BooleanEvent(bool value);
    explicit BooleanEvent(const std::shared_ptr<RawEvent>& raw);

    std::string payload() const override;
    void parse(const std::shared_ptr<RawEvent>& raw) override;

    bool value = false;
};

// Signed 32-bit decimal, read with std::stoi.
class IntegerEvent : public Event {
public:
    IntegerEvent() = default;
    explicit IntegerEvent(std::int32_t value);
    explicit IntegerEvent(const std::shared_ptr<RawEvent>& raw);

    std::string payload() const override;
    void parse(const std::shared_ptr<RawEvent>& raw) override;

    std::int32_t value = 0;
};

// Written with printf "%f", read with std::stod.
class DoubleEvent : public Event {
public:
    DoubleEvent() = default;
    explicit DoubleEvent(double value);
    explicit DoubleEvent(const std::shared_ptr<RawEvent>& raw);

    std::string payload() const override;
    void parse(const std::shared_ptr<RawEvent>& raw) override;

    double value = 0.0;
};

// The payload text unchanged.
class StringEvent : public Event {
public:
    StringEvent() = default;
    explicit StringEvent(std::string value);
    explicit StringEvent(const std::shared_ptr<RawEvent>& raw);

    std::string payload() const override;
    void parse(const std::shared_ptr<RawEvent>& raw) override;

    std::string value;
};

// Items joined by 0x1F (see join_items and split_items); parsing appends to `items`.
class StringVectorEvent : public Event {
public:
    StringVectorEvent() = default;
    explicit StringVectorEvent(const std::vector<std::string>& items);
    explicit StringVectorEvent(const std::shared_ptr<RawEvent>& raw);

    std::string payload() const override;
    void parse(const std::shared_ptr<RawEvent>& raw) override;

    std::vector<std::string> items;
};

// No value: the empty payload.
class VoidEvent : public Event {
public:
    VoidEvent() = default;
    explicit VoidEvent(const std::shared_ptr<RawEvent>& raw);

    std::string payload() const override;
    void parse(const std::shared_ptr<RawEvent>& raw) override;
};

// An amount in its text form (fixed notation with its decimals, no unit), read with std::stod
// into the value; decimals, scale and unit stay as constructed.
template <typename Tag>
class CurrencyEvent : public Event {
public:
    CurrencyEvent() = default;
    explicit CurrencyEvent(const currency::Currency<Tag>& value) : value(value) {}
    explicit CurrencyEvent(const std::shared_ptr<RawEvent>& raw) : Event(raw) {
        CurrencyEvent::parse(raw);
    }

    std::string payload() const override { return value.as_string(false); }
    void parse(const std::shared_ptr<RawEvent>& raw) override {
        value.value = std::stod(raw->payload);
    }

    currency::Currency<Tag> value;
};

// The concrete event classes: a payload kind and the topic code. `topic` is the wire topic that
// frames, raw events and subscriptions use; `code` is the signed form that get_topic returns.
template <std::int16_t Code, typename Kind>
class TopicEvent : public Kind {
public:
    static constexpr std::int16_t code = Code;
    static constexpr std::uint16_t topic = static_cast<std::uint16_t>(Code);

    using Kind::Kind;

    std::int16_t get_topic() const override { return Code; }
};

}  // namespace tavro::ipn
