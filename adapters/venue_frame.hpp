#pragma once

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tavro::adapters {

// One venue text opened for on-demand reading: a padded copy of the text, indexed by the parser
// and checked to be one well-formed JSON value before anything reads it, since the parser only
// stays on its feet over a well-formed text.
//
// The copy and the parser are those of the calling thread, reused from frame to frame; a frame
// opened while another of the same thread is still open gets its own.
class VenueFrame {
public:
    // Whether the structure check keeps the top-level object's keys for `top_level_keys`.
    enum class Keys { skipped, recorded };

    explicit VenueFrame(std::string_view text, Keys keys = Keys::skipped);
    ~VenueFrame();
    VenueFrame(const VenueFrame&) = delete;
    VenueFrame& operator=(const VenueFrame&) = delete;

    // The text as received.
    std::string_view text() const;
    // Throws the error that kept the text from being opened, if any.
    void require_opened() const;
    // The keys of the top-level object's members as the structure check met them: as written
    // between their quotes, in order, repeats kept; none when the top-level value is no object
    // or the frame was opened with its keys skipped. Only meaningful for a frame that was opened.
    const std::vector<std::string_view>& top_level_keys() const;
    // Whether `key`, as written, is among them: a lookup of a member that is absent would step
    // over every member's value first.
    bool has_top_level_key(std::string_view key) const;

    // SUCCESS once the document is ready; otherwise the parser's error (an empty text, one that
    // is not UTF-8, an unclosed string, ...), or TAPE_ERROR for a text that is not one
    // well-formed JSON value. Nothing may be read from a frame that was not opened.
    simdjson::error_code error = simdjson::SUCCESS;
    simdjson::ondemand::document document;

    struct Workspace;

private:
    Workspace* workspace;
    std::unique_ptr<Workspace> own_workspace;
    std::size_t size;
};

}  // namespace tavro::adapters
