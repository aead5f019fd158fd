#include "ipn/orderbook_payload.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

#include "ipn/orderbook_codec.hpp"

namespace tavro::ipn::adapters {

namespace {

using Level = OrderbookPayloadWriter::Level;

constexpr std::size_t MAX_LEVELS = Broadcast_Orderbook::MAX_LEVELS;
constexpr std::size_t INITIAL_BYTES = 2048;

// Equal bits write equal text; +0 and -0 do not.
bool same_number(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The level written as `level` stands in the map as `entry`.
template <typename Entry>
bool is_written(const Level& level, const Entry& entry) {
    return same_number(level.key, entry.first) &&
           same_number(level.line.price, entry.second.price) &&
           same_number(level.line.size, entry.second.size) &&
           level.line.count == entry.second.count;
}

// Where a level's size and count start in the text of its side, and where it ends.
std::size_t size_at(const Level& level) { return level.start + level.price_length + 1u; }
std::size_t count_at(const Level& level) { return size_at(level) + level.size_length + 1u; }
std::size_t end_of(const Level& level) { return count_at(level) + level.count_length; }

char* copy(char* out, const char* from, std::size_t length) {
    std::memcpy(out, from, length);
    return out + length;
}

// The same for a field of a level written before: most are short enough for one move of a
// fixed size, which the slack of both texts allows; a move, as the field may stand in the text
// being written, close behind.
char* copy_field(char* out, const char* from, std::size_t length) {
    constexpr std::size_t SHORT = OrderbookPayloadWriter::Text::SLACK;
    if (length > SHORT) return copy(out, from, length);
    std::memmove(out, from, SHORT);
    return out + length;
}

}  // namespace

void OrderbookPayloadWriter::Text::grow(std::size_t more) {
    const std::size_t grown = std::max({capacity * 2, length + more + SLACK, INITIAL_BYTES});
    auto larger = std::make_unique_for_overwrite<char[]>(grown);
    if (length > 0) std::memcpy(larger.get(), bytes.get(), length);
    bytes = std::move(larger);
    capacity = grown;
}

OrderbookPayloadWriter::OrderbookPayloadWriter() = default;

OrderbookPayloadWriter::~OrderbookPayloadWriter() = default;

bool OrderbookPayloadWriter::update(const Orderbook& book) {
    const bool asks_rewritten = update_side(book.asks, asks);
    return update_side(book.bids, bids) || asks_rewritten;
}

bool OrderbookPayloadWriter::is_payload(std::string_view payload, std::string_view time) const {
    const std::string_view ask_text = asks.text().view();
    const std::string_view bid_text = bids.text().view();
    if (payload.size() != ask_text.size() + bid_text.size() + 2 + time.size()) return false;
    const std::size_t bids_start = ask_text.size() + 1;
    const std::size_t time_start = bids_start + bid_text.size() + 1;
    return payload.substr(time_start) == time && payload.substr(0, ask_text.size()) == ask_text &&
           payload[ask_text.size()] == Broadcast_Orderbook::SIDE_SEPARATOR &&
           payload.substr(bids_start, bid_text.size()) == bid_text &&
           payload[time_start - 1] == Broadcast_Orderbook::SIDE_SEPARATOR;
}

void OrderbookPayloadWriter::append_payload(std::string& out, std::string_view time) const {
    out.reserve(out.size() + asks.text().size() + bids.text().size() + 2 + time.size());
    out.append(asks.text().view());
    out += Broadcast_Orderbook::SIDE_SEPARATOR;
    out.append(bids.text().view());
    out += Broadcast_Orderbook::SIDE_SEPARATOR;
    out.append(time);
}

// Writes the side again when the first MAX_LEVELS levels of the map are not the levels written:
// those that are, up to the first that is not, in one copy; from there each run of levels that
// stand as written, one after the other, in one copy; every other level field by field, a field
// copied from the level written at the same key when its number is the same, and written anew
// otherwise.
template <typename Map>
bool OrderbookPayloadWriter::update_side(const Map& map, Side& side) {
    const Level* const old = side.levels[side.written].items.data();
    const std::size_t old_count = side.levels[side.written].count;
    auto level = map.begin();
    std::size_t unchanged = 0;
    while (unchanged < old_count && level != map.end() && is_written(old[unchanged], *level)) {
        ++unchanged;
        ++level;
    }
    if (unchanged == old_count && (level == map.end() || unchanged == MAX_LEVELS)) return false;

    const std::size_t rewritten = 1 - side.written;
    const char* const old_text = side.texts[side.written].data();
    Text& text = side.texts[rewritten];
    Level* const levels = side.levels[rewritten].items.data();
    std::size_t count = unchanged;
    std::copy(old, old + unchanged, levels);
    text.clear();
    if (unchanged > 0) {
        const std::size_t length = end_of(old[unchanged - 1]);
        text.grow_to(copy(text.room(length), old_text, length));
    }

    const auto before = map.key_comp();
    std::size_t candidate = unchanged;
    for (; level != map.end() && count < MAX_LEVELS; ++level) {
        while (candidate < old_count && before(old[candidate].key, level->first)) ++candidate;
        const Level* same_key = candidate < old_count && !before(level->first, old[candidate].key)
                                    ? &old[candidate]
                                    : nullptr;
        const std::size_t separator = count == 0 ? 0 : 1;
        const std::size_t start = text.size() + separator;

        if (same_key != nullptr && is_written(*same_key, *level)) {
            const std::size_t first = candidate;
            levels[count] = old[candidate];
            levels[count++].start = static_cast<std::uint32_t>(start);
            for (auto after = std::next(level);
                 count < MAX_LEVELS && after != map.end() && candidate + 1 < old_count &&
                 is_written(old[candidate + 1], *after);
                 ++after) {
                level = after;
                ++candidate;
                levels[count] = old[candidate];
                levels[count++].start =
                    static_cast<std::uint32_t>(start + old[candidate].start - old[first].start);
            }
            const std::size_t length = end_of(old[candidate]) - old[first].start;
            char* out = text.room(separator + length);
            if (separator != 0) *out++ = Broadcast_Orderbook::LEVEL_SEPARATOR;
            text.grow_to(copy(out, old_text + old[first].start, length));
            ++candidate;
            continue;
        }

        const Orderbook::line& line = level->second;
        // Of a snapshot every level carries the same time: the level before has it written.
        const Level* previous = count == 0 ? nullptr : &levels[count - 1];
        char* out = text.room(separator + Broadcast_Orderbook::MAX_LEVEL_BYTES);
        if (separator != 0) *out++ = Broadcast_Orderbook::LEVEL_SEPARATOR;
        char* const price_start = out;
        if (same_key != nullptr && same_number(same_key->line.price, line.price)) {
            out = copy_field(out, old_text + same_key->start, same_key->price_length);
        } else {
            out = write_fixed(out, line.price);
        }
        const auto price_length = static_cast<std::uint16_t>(out - price_start);
        *out++ = Broadcast_Orderbook::FIELD_SEPARATOR;
        char* const size_start = out;
        if (same_key != nullptr && same_number(same_key->line.size, line.size)) {
            out = copy_field(out, old_text + size_at(*same_key), same_key->size_length);
        } else {
            out = write_fixed(out, line.size);
        }
        const auto size_length = static_cast<std::uint16_t>(out - size_start);
        *out++ = Broadcast_Orderbook::FIELD_SEPARATOR;
        char* const count_start = out;
        if (previous != nullptr && previous->line.count == line.count) {
            out = copy_field(out, text.data() + count_at(*previous), previous->count_length);
        } else if (same_key != nullptr && same_key->line.count == line.count) {
            out = copy_field(out, old_text + count_at(*same_key), same_key->count_length);
        } else {
            out = write_unsigned(out, line.count);
        }
        Level& written = levels[count++];
        written.key = level->first;
        written.line = line;
        written.start = static_cast<std::uint32_t>(start);
        written.price_length = price_length;
        written.size_length = size_length;
        written.count_length = static_cast<std::uint16_t>(out - count_start);
        text.grow_to(out);
    }
    side.levels[rewritten].count = count;
    side.written = rewritten;
    return true;
}

}  // namespace tavro::ipn::adapters
