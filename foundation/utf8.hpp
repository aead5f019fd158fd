#pragma once

#include <string_view>

namespace tavro {

// True when `text` is well-formed UTF-8: no stray continuation byte, no truncated sequence, no
// overlong form, no surrogate and nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace tavro
