#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Message-bus events: the "#" frame with its raw form, and the bus events of the IPN.
namespace tavro::messaging {

// A bus topic: a signed 32-bit code.
using mt = std::int32_t;

// Stands for every topic in subscriptions and type sets.
inline constexpr mt ALL_TOPICS = 0xFFFF;

namespace mtg {
inline const std::set<mt> user_connected{41, 42};
}  // namespace mtg

// The wire-level bus event of one "#" frame: "#", the topic in signed decimal, 0x1C, the source,
// 0x1C, the payload, 0x1C, and a fourth text relayed unchanged (it may itself hold 0x1C).
struct raw_event {
    raw_event() = default;
    raw_event(mt topic, std::string source, std::string payload, std::string extra = {});
    // Parses `frame`; `origin` is the id of the connection it came in on. Throws tavro::exception
    // for a missing "#" or fewer than three separators, and the standard "stoi" errors for a
    // topic that is not a number.
    raw_event(const std::string& frame, std::string origin);

    std::string dump() const;

    mt topic = 0;
    std::string source;
    std::string payload;
    std::string extra;
    // Not part of the frame.
    std::string origin;
};

// The abstract bus event.
class event {
public:
    event() = default;
    // Takes the raw event's source as the sender; each kind then parses the payload.
    explicit event(const std::shared_ptr<raw_event>& raw);

    virtual mt topic() const = 0;
    virtual std::string payload() const = 0;
    virtual std::string source() const = 0;
    virtual void parse(const std::shared_ptr<raw_event>& raw) = 0;

    // A raw event of this event's topic and payload with the sender as its source and an empty
    // fourth text.
    std::shared_ptr<raw_event> make_raw_event() const;

    // Who sent the event: the raw event's source, or the adapter's own instance id for an event
    // it sends.
    std::string sender;

protected:
    event(const event&) = default;
    event& operator=(const event&) = default;
    ~event() = default;
};

// Items joined by 0x1F exactly as the IPN's string-list payload.
class string_vector_event : public event {
public:
    string_vector_event() = default;
    explicit string_vector_event(const std::shared_ptr<raw_event>& raw);

    std::string payload() const override;
    std::string source() const override;
    void parse(const std::shared_ptr<raw_event>& raw) override;

    std::vector<std::string> items;
};

// No value: the empty payload.
class void_event : public event {
public:
    void_event() = default;
    explicit void_event(const std::shared_ptr<raw_event>& raw);

    std::string payload() const override;
    std::string source() const override;
    void parse(const std::shared_ptr<raw_event>& raw) override;
};

// Items: instance id, version, device name, OS name, comment and, optionally, the unit id.
class ev_ipn_handshake final : public string_vector_event {
public:
    static constexpr mt TOPIC = 1;

    // The sender's own handshake with all six items; the instance id is also the sender.
    ev_ipn_handshake(const std::string& instance_id, const std::string& version,
                     const std::string& device, const std::string& os, const std::string& comment,
                     int unit_id);
    // Fills the named members from the items; an item the payload lacks reads as the empty text.
    // The unit id is read (std::stoi) only when there are exactly six items.
    explicit ev_ipn_handshake(const std::shared_ptr<raw_event>& raw);

    mt topic() const override { return TOPIC; }

    std::string instance_id;
    std::string version;
    std::string device;
    std::string os;
    std::string comment;
    int unit_id = 0;
};

class ev_ipn_ready final : public void_event {
public:
    static constexpr mt TOPIC = 2;

    explicit ev_ipn_ready(const std::string& sender);
    explicit ev_ipn_ready(const std::shared_ptr<raw_event>& raw);

    mt topic() const override { return TOPIC; }
};

}  // namespace tavro::messaging
