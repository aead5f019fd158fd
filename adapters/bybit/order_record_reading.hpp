#pragma once

#include <simdjson.h>

#include "adapters/bybit/order_records.hpp"

namespace tavro::adapters::bybit {

// The members of one order record, as the "order" push and the order queries carry it.
OrderRecord read_order_record(simdjson::ondemand::object& members);

}  // namespace tavro::adapters::bybit
