#pragma once

#include <chrono>
#include <cstdint>

#include "foundation/currency.hpp"
#include "ipn/event.hpp"
#include "ipn/events_catalogue.hpp"

// The adapter's event classes: settings ("Set_"), outgoing state ("Broadcast_") and commands.
namespace tavro::ipn::adapters {

#define TAVRO_IPN_DEFINE_EVENT(name, code, direction, kind, construction) \
    class name final : public TopicEvent<code, kind> {                    \
    public:                                                               \
        using TopicEvent::TopicEvent;                                     \
    };

TAVRO_IPN_ADAPTER_EVENTS(TAVRO_IPN_DEFINE_EVENT)

#undef TAVRO_IPN_DEFINE_EVENT

// Items: the time in milliseconds since the epoch, the funding rate and the funding amount, both
// in fixed notation with their own decimals.
class Broadcast_Funding final : public TopicEvent<-5961, StringVectorEvent> {
public:
    using TopicEvent::TopicEvent;
    Broadcast_Funding(std::chrono::system_clock::time_point time,
                      const currency::Currency<currency::PERCENT>& rate,
                      const currency::Currency<currency::ASSET>& amount);
};

// A command whose payload the adapter does not read: only its topic exists.
struct CancelAllOrders {
    static constexpr std::int16_t code = 10064;
    static constexpr std::uint16_t topic = static_cast<std::uint16_t>(code);
};

// Registered by the adapter, never sent: only its topic exists.
struct Broadcast_OrderFilled {
    static constexpr std::int16_t code = -6518;
    static constexpr std::uint16_t topic = static_cast<std::uint16_t>(code);
};

}  // namespace tavro::ipn::adapters
