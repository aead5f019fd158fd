#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_catalogue.hpp"

// The connection events: the handshake, the ready announcement and the greeting's parts.
namespace tavro::ipn::ev {

#define TAVRO_IPN_DEFINE_EVENT(name, code, direction, kind, construction) \
    class name final : public TopicEvent<code, kind> {                    \
    public:                                                               \
        using TopicEvent::TopicEvent;                                     \
    };

TAVRO_IPN_CONNECTION_EVENTS(TAVRO_IPN_DEFINE_EVENT)

#undef TAVRO_IPN_DEFINE_EVENT

// Five items: the sender's application kind in decimal, its instance id, its version text, a user
// name and a password. Built from a raw event, the typed members are filled from the items; an
// item the payload lacks reads as the empty text.
class IPN_Handshake final : public TopicEvent<1, StringVectorEvent> {
public:
    IPN_Handshake() = default;
    explicit IPN_Handshake(const std::vector<std::string>& items);
    // Throws the standard "stoi" errors when the kind item is missing or not a number.
    explicit IPN_Handshake(const std::shared_ptr<RawEvent>& raw);

    int application = 0;
    std::string instance_id;
    std::string version;
    std::string username;
    std::string password;
};

}  // namespace tavro::ipn::ev
