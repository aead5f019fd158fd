/*
 * Copies a venue message into a zero-padded buffer and starts the on-demand parser on it. Frames
 * on one thread reuse one workspace. An error met here is kept until require_opened throws it.
 */
#include "adapters/okx/okx_json.hpp"

#include <cstring>
#include <string>

#include "adapters/okx/json_structure.hpp"

namespace tavro::adapters::okx {

struct Frame::Workspace {
    simdjson::ondemand::parser parser;
    // The text followed by the parser's zero padding.
    std::string buffer;
    bool in_use = false;
};

namespace {

thread_local Frame::Workspace this_thread_workspace;

}  // namespace

Frame::Frame(std::string_view text) : size(text.size()) {
    // A second frame alive on the same thread gets its own workspace, because sharing would
    // overwrite the text the first is still reading.
    if (this_thread_workspace.in_use) {
        own_workspace = std::make_unique<Workspace>();
        workspace = own_workspace.get();
    } else {
        workspace = &this_thread_workspace;
    }
    workspace->in_use = true;
    std::string& buffer = workspace->buffer;
    buffer.resize(size + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer.data(), text.data(), size);
    std::memset(buffer.data() + size, 0, simdjson::SIMDJSON_PADDING);
    error = workspace->parser.iterate(buffer.data(), size, buffer.size()).get(document);
    // The parser reads lazily, so without this check a malformed tail could surface halfway
    // through handling.
    if (error == simdjson::SUCCESS && !is_well_formed(text)) error = simdjson::TAPE_ERROR;
}

Frame::~Frame() { workspace->in_use = false; }

std::string_view Frame::text() const { return std::string_view(workspace->buffer.data(), size); }

void Frame::require_opened() const {
    if (error != simdjson::SUCCESS) throw simdjson::simdjson_error(error);
}

}  // namespace tavro::adapters::okx
