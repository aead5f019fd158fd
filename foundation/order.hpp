#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "foundation/currency.hpp"
#include "foundation/exception.hpp"

namespace tavro {

// The order's state on the venue.
enum class OrderStatus : std::int32_t { live = 0, filled = 1, cancelled = 2, rejected = 3 };

// The adapter's own progress with the order; never on the wire.
enum class OrderProcessingState : std::int32_t {
    none = 0,
    queued = 1,
    sending = 2,
    sent = 3,
    rejected = 4,
    accepted = 5,
    active = 6,
    filled = 7,
    cancelled = 8,
    finished = 9
};

enum class OrderType : std::int32_t { market = 1, limit = 2, post_only = 3, ioc = 4, fok = 5 };

enum class OrderSide : std::int32_t { buy = 1, sell = 2 };

enum class MarketRole : std::int32_t { maker = 1, taker = 2 };

enum class OrderCancellationReason : std::int32_t {
    none = 0,
    unspecified = 1,
    user_request = 2,
    participate_do_not_initiate = 3
};

enum class OrderRejectionReason : std::int32_t { none = 0, refused = 1, unavailable = 2 };

// "none", "unspecified", "user request", "participate do not initiate"; empty for other values.
std::string cancellation_reason_text(OrderCancellationReason reason);

// The order id given by the robot core, sent to the venue as the client order id.
class InternalOrderID {
public:
    InternalOrderID() = default;
    explicit InternalOrderID(std::string id) : value(std::move(id)) {}
    bool operator==(const InternalOrderID& other) const = default;

    std::string value;
};

// The order id given by the venue.
class ExternalOrderID {
public:
    ExternalOrderID() = default;
    explicit ExternalOrderID(std::string id) : value(std::move(id)) {}
    bool operator==(const ExternalOrderID& other) const = default;

    std::string value;
};

// A slot of the order's wire form as messages name it: "Slot 4 (price)".
std::string order_slot_label(std::size_t slot);

// A wire text that `Order::parse` could not read: the slot it was reading and that slot's JSON
// text, or no slot when the text is not an array.
class OrderParseError : public exception {
public:
    static constexpr std::size_t NO_SLOT = static_cast<std::size_t>(-1);

    OrderParseError(const std::string& message, std::size_t slot, std::string value);

    std::size_t slot;
    std::string value;
};

// One order as the robot core sends it and the adapter drives it. A plain record: it is shared
// through shared pointers and has no lock of its own; its owner guards it.
class Order {
public:
    using time_point = std::chrono::system_clock::time_point;

    Order();
    ~Order();

    // The wire form: a compact JSON array of 20 elements. Throws the JSON library's type error
    // when an id is not valid UTF-8.
    std::string dump() const;

    // Reads the wire form into this order; members without a slot are kept. Slots read before a
    // failure keep their new values. Throws OrderParseError with the caught text.
    void parse(const std::string& text);

    void mark_cancelled(const currency::Currency<currency::CONT>& filled,
                        const currency::Currency<currency::ASSET>& average, const MarketRole& role,
                        const currency::Currency<currency::ASSET>& fee_paid,
                        const currency::Currency<currency::ASSET>& profit,
                        const OrderCancellationReason& reason, const std::string& text);

    // Set by every change; the worker broadcasts the order and clears it.
    bool changed = true;
    currency::Currency<currency::ASSET> price;
    // Target price of the moving attempt in progress; NaN otherwise.
    currency::Currency<currency::ASSET> moving_price;
    OrderStatus status = OrderStatus::live;
    // Set by the sender, kept and echoed, never interpreted here.
    bool aux_flag1 = false;
    InternalOrderID internal_order_id;
    std::string instrument_id;
    OrderType type = OrderType{0};
    currency::Currency<currency::CONT> quantity;
    OrderSide side = OrderSide{0};
    bool reduce_only = false;
    OrderProcessingState processing_state = OrderProcessingState::none;
    time_point sent_time{};
    bool aux_flag2 = false;
    time_point creation_time{};
    time_point update_time{};
    bool chase_triggered = false;
    time_point accept_time{};
    // Reference price of the chase slip.
    currency::Currency<currency::ASSET> accept_price{0.0};
    ExternalOrderID external_order_id;
    currency::Currency<currency::CONT> filled_quantity;
    currency::Currency<currency::ASSET> average_price;
    currency::Currency<currency::ASSET> fee;
    currency::Currency<currency::ASSET> pnl;
    MarketRole market_role = MarketRole{0};
    OrderRejectionReason rejection_reason = OrderRejectionReason::none;
    OrderCancellationReason cancellation_reason = OrderCancellationReason::none;
    // Rejection or cancellation text.
    std::string note;
};

// Why a venue must not be sent the order as the core gave it: a side or type outside its
// enumeration, a quantity that is not a finite number above zero, or such a price on a type that
// carries one. Empty when nothing stands against it.
std::string unsendable_reason(const Order& order);

}  // namespace tavro
