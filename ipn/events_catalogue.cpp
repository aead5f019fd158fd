/*
 * Holds one constant table describing the events and answers lookups in it by wire topic. The two
 * event lists are expanded into rows by entry macros, and the remaining rows are spelled out by
 * hand. Codes and topics are read from the event classes themselves, so a row follows its class
 * when a code changes. IPN and message-bus events share the table and are told apart by their
 * frame field. The array is static, so the span and pointers handed out stay valid while the
 * program runs.
 */
#include "ipn/events_catalogue.hpp"

#include <algorithm>
#include <iterator>

#include "ipn/bus_events.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/events_connection.hpp"
#include "ipn/orderbook_codec.hpp"

namespace tavro::ipn {

namespace {

// The fallback is empty, so a payload kind used in the event lists without a specialization below
// still compiles but gets a blank label.
template <typename Kind>
constexpr std::string_view payload_label = {};
template <>
constexpr std::string_view payload_label<BooleanEvent> = "Boolean";
template <>
constexpr std::string_view payload_label<IntegerEvent> = "Integer";
template <>
constexpr std::string_view payload_label<DoubleEvent> = "Double";
template <>
constexpr std::string_view payload_label<StringEvent> = "String";
template <>
constexpr std::string_view payload_label<StringVectorEvent> = "String list";
template <>
constexpr std::string_view payload_label<VoidEvent> = "Void";
template <>
constexpr std::string_view payload_label<CurrencyEvent<currency::ASSET>> = "Currency ASSET";
template <>
constexpr std::string_view payload_label<CurrencyEvent<currency::USD>> = "Currency USD";
template <>
constexpr std::string_view payload_label<CurrencyEvent<currency::PERCENT>> = "Currency PERCENT";
template <>
constexpr std::string_view payload_label<CurrencyEvent<currency::RPS>> = "Currency RPS";

// The signed_code argument goes unused: the row takes code and topic from the class named in the
// first argument, which must therefore be declared in adapters. Set_Letter, for example, gives
// code -17992 and topic 47544.
#define TAVRO_IPN_ADAPTER_ENTRY(name, signed_code, direction, kind, construction) \
    {"tavro::ipn::adapters::" #name,                                              \
     adapters::name::code,                                                        \
     adapters::name::topic,                                                       \
     Direction::direction,                                                        \
     payload_label<kind>,                                                         \
     Construction::construction,                                                  \
     Frame::ipn},
// The same row layout for classes in the ev namespace; the namespace is part of both the name text
// and the constants, hence a second macro.
#define TAVRO_IPN_CONNECTION_ENTRY(name, signed_code, direction, kind, construction) \
    {"tavro::ipn::ev::" #name,                                                       \
     ev::name::code,                                                                 \
     ev::name::topic,                                                                \
     Direction::direction,                                                           \
     payload_label<kind>,                                                            \
     Construction::construction,                                                     \
     Frame::ipn},

// Row order is visible to callers of catalogue and decides which row find_event returns if two IPN
// rows ever share a topic.
const CatalogueEntry entries[] = {
    TAVRO_IPN_ADAPTER_EVENTS(TAVRO_IPN_ADAPTER_ENTRY)
        TAVRO_IPN_CONNECTION_EVENTS(TAVRO_IPN_CONNECTION_ENTRY){
            "tavro::ipn::adapters::Broadcast_Orderbook", adapters::Broadcast_Orderbook::code,
            adapters::Broadcast_Orderbook::topic, Direction::out, "Order book",
            Construction::object, Frame::ipn},
    {"tavro::ipn::adapters::Broadcast_Funding", adapters::Broadcast_Funding::code,
     adapters::Broadcast_Funding::topic, Direction::out, "String list", Construction::object,
     Frame::ipn},
    {"tavro::ipn::adapters::CancelAllOrders", adapters::CancelAllOrders::code,
     adapters::CancelAllOrders::topic, Direction::in, "not read", Construction::topic_only,
     Frame::ipn},
    {"tavro::ipn::adapters::Broadcast_OrderFilled", adapters::Broadcast_OrderFilled::code,
     adapters::Broadcast_OrderFilled::topic, Direction::out, "none", Construction::topic_only,
     Frame::ipn},
    {"tavro::ipn::ev::IPN_Handshake", ev::IPN_Handshake::code, ev::IPN_Handshake::topic,
     Direction::both, "String list", Construction::object, Frame::ipn},
    {"tavro::messaging::ev_ipn_handshake", messaging::ev_ipn_handshake::TOPIC,
     static_cast<std::uint16_t>(messaging::ev_ipn_handshake::TOPIC), Direction::both,
     "Bus string list", Construction::object, Frame::bus},
    {"tavro::messaging::ev_ipn_ready", messaging::ev_ipn_ready::TOPIC,
     static_cast<std::uint16_t>(messaging::ev_ipn_ready::TOPIC), Direction::out, "Bus void",
     Construction::object, Frame::bus},
};

#undef TAVRO_IPN_ADAPTER_ENTRY
#undef TAVRO_IPN_CONNECTION_ENTRY

}  // namespace

std::span<const CatalogueEntry> catalogue() { return entries; }

const CatalogueEntry* find_event(std::uint16_t topic) {
    // Bus rows are skipped, so a bus event's code gives null unless an IPN row has the same topic.
    // The argument is the unsigned form: code -5961 is found as 59575.
    const auto found = std::find_if(std::begin(entries), std::end(entries), [&](const auto& entry) {
        return entry.frame == Frame::ipn && entry.topic == topic;
    });
    return found == std::end(entries) ? nullptr : &*found;
}

}  // namespace tavro::ipn
