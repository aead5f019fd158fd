#include "foundation/utf8.hpp"

#include <cstddef>

namespace tavro {

bool is_valid_utf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t index = 0;
    while (index < size) {
        const unsigned char lead = bytes[index];
        if (lead < 0x80) {
            ++index;
            continue;
        }
        std::size_t length = 0;
        // The range of the second byte narrows for the leads that could start an overlong form,
        // a surrogate or a code point above U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (size - index < length) return false;
        if (bytes[index + 1] < low || bytes[index + 1] > high) return false;
        for (std::size_t next = 2; next < length; ++next) {
            if ((bytes[index + next] & 0xC0) != 0x80) return false;
        }
        index += length;
    }
    return true;
}

}  // namespace tavro
