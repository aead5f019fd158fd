#pragma once

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace tavro::adapters::okx {

// One venue text opened for on-demand reading: a padded copy of the text, indexed by the parser
// and checked to be one well-formed JSON value before anything reads it, since the parser only
// stays on its feet over a well-formed text. The dispatcher opens "data" as an array for the
// channel handlers; the opening fails silently when it is not one, and the failure surfaces where
// a handler reads it.
//
// The copy and the parser are those of the calling thread, reused from frame to frame; a frame
// opened while another of the same thread is still open gets its own.
class Frame {
public:
    explicit Frame(std::string_view text);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // The text as received.
    std::string_view text() const;
    // Throws the error that kept the text from being opened, if any.
    void require_opened() const;

    // SUCCESS once the document is ready; otherwise the parser's error (an empty text, one that
    // is not UTF-8, an unclosed string, ...), or TAPE_ERROR for a text that is not one
    // well-formed JSON value. Nothing may be read from a frame that was not opened.
    simdjson::error_code error = simdjson::SUCCESS;
    simdjson::ondemand::document document;
    simdjson::simdjson_result<simdjson::ondemand::array> data;

    struct Workspace;

private:
    Workspace* workspace;
    std::unique_ptr<Workspace> own_workspace;
    std::size_t size;
};

// A value reached inside a Frame, or the error met while reaching it.
struct Value {
    simdjson::simdjson_result<simdjson::ondemand::value> result;
};

}  // namespace tavro::adapters::okx
