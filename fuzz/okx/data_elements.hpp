#pragma once

#include <string_view>

#include "adapters/okx/okx_json.hpp"

namespace tavro::fuzz::okx {

// Opens `text` and hands each element of its top-level "data" array to `read`, as the channel
// handlers receive them; a text that cannot be opened, or has no such array, gives none. A
// frame's values can be read once, so each reader opens the text anew.
template <typename Read>
void for_each_data_element(std::string_view text, Read&& read) {
    adapters::okx::Frame frame(text);
    if (frame.error != simdjson::SUCCESS) return;
    simdjson::ondemand::array elements;
    if (frame.document.find_field_unordered("data").get_array().get(elements)) return;
    for (auto element : elements) {
        simdjson::ondemand::value value;
        if (element.get(value)) return;
        read(value);
    }
}

}  // namespace tavro::fuzz::okx
