/*
 * Turns an order book payload's control-character separators into readable text for comparison in
 * tests.
 */
#include "support/offline_venue.hpp"

namespace tavro::test {

std::string shown_levels(const std::string& payload) {
    std::string shown;
    // Cuts the payload at its last \x1D; without one, rfind gives npos and the whole payload is
    // kept.
    for (const char c : payload.substr(0, payload.rfind('\x1D'))) {
        switch (c) {
            case '\x1F':
                shown += '|';
                break;
            case '\x1E':
                shown += ';';
                break;
            case '\x1D':
                shown += " || ";
                break;
            default:
                shown += c;
                break;
        }
    }
    return shown;
}

}  // namespace tavro::test
