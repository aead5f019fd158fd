#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/instrument.hpp"

// The venue's instruments-info reply of one category turned into instruments.
namespace tavro::adapters::bybit {

// The three categories the adapter loads, in the order it loads them.
enum class Category { linear, inverse, spot };

// "linear", "inverse" or "spot": the category's text in the request and in the instrument ids.
std::string category_text(Category category);

struct InstrumentList {
    std::vector<std::shared_ptr<Instrument>> instruments;
    // One line per element left out for a size that is not a positive number: the symbol and the
    // field's text.
    std::vector<std::string> left_out;
};

// Reads the elements of "result"."list". An element is used when its "symbol",
// "priceFilter"."tickSize", its lot size ("lotSizeFilter"."qtyStep", for spot
// "lotSizeFilter"."basePrecision") and its currency are JSON strings, and for linear and inverse
// also "contractType"; any other element is skipped. The currency is "settleCoin", for spot
// "quoteCoin" when "settleCoin" is no string, in capitals. Throws tavro::exception (context
// "tavro::adapters::bybit::read_instruments()") when the reply's envelope fails.
InstrumentList read_instruments(std::string_view reply, Category category);

}  // namespace tavro::adapters::bybit
