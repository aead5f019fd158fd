#pragma once

#include <simdjson.h>

#include "adapters/venue_frame.hpp"

namespace tavro::adapters::okx {

// A venue frame with its "data" member: the dispatcher opens "data" as an array for the channel
// handlers; the opening fails silently when it is not one, and the failure surfaces where a
// handler reads it. Its top-level keys are kept: the dispatcher tells a frame's kind by them.
class Frame : public VenueFrame {
public:
    explicit Frame(std::string_view text) : VenueFrame(text, Keys::recorded) {}

    simdjson::simdjson_result<simdjson::ondemand::array> data;
};

// A value reached inside a Frame, or the error met while reaching it.
struct Value {
    simdjson::simdjson_result<simdjson::ondemand::value> result;
};

}  // namespace tavro::adapters::okx
