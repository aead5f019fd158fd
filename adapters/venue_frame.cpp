#include "adapters/venue_frame.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "adapters/json_structure.hpp"

namespace tavro::adapters {

struct VenueFrame::Workspace {
    simdjson::ondemand::parser parser;
    // The text followed by the parser's zero padding.
    std::string buffer;
    // The keys of the top-level object, pointing into the buffer.
    std::vector<std::string_view> top_level_keys;
    bool in_use = false;
};

namespace {

thread_local VenueFrame::Workspace this_thread_workspace;

}  // namespace

VenueFrame::VenueFrame(std::string_view text, Keys keys) : size(text.size()) {
    if (this_thread_workspace.in_use) {
        own_workspace = std::make_unique<Workspace>();
        workspace = own_workspace.get();
    } else {
        workspace = &this_thread_workspace;
    }
    workspace->in_use = true;
    workspace->top_level_keys.clear();
    std::string& buffer = workspace->buffer;
    buffer.resize(size + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer.data(), text.data(), size);
    std::memset(buffer.data() + size, 0, simdjson::SIMDJSON_PADDING);
    error = workspace->parser.iterate(buffer.data(), size, buffer.size()).get(document);
    std::vector<std::string_view>* const kept_keys =
        keys == Keys::recorded ? &workspace->top_level_keys : nullptr;
    if (error == simdjson::SUCCESS &&
        !is_well_formed(std::string_view(buffer.data(), size), kept_keys)) {
        error = simdjson::TAPE_ERROR;
    }
}

VenueFrame::~VenueFrame() { workspace->in_use = false; }

std::string_view VenueFrame::text() const {
    return std::string_view(workspace->buffer.data(), size);
}

const std::vector<std::string_view>& VenueFrame::top_level_keys() const {
    return workspace->top_level_keys;
}

bool VenueFrame::has_top_level_key(std::string_view key) const {
    return std::ranges::find(workspace->top_level_keys, key) != workspace->top_level_keys.end();
}

void VenueFrame::require_opened() const {
    if (error != simdjson::SUCCESS) throw simdjson::simdjson_error(error);
}

}  // namespace tavro::adapters
