// Any text on the trading connection read as its handler reads the replies to "uta.order",
// "uta.amend" and "uta.cancel", and the uid of a moving or cancellation reply made from its "id":
// only tavro::exception escapes, and a successful placement or cancellation carries the ids its
// handler needs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/kucoin/channel_answers.hpp"
#include "adapters/venue_members.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro::adapters::kucoin;
    const std::string_view text = tavro::fuzz::text_of(data, size);
    tavro::fuzz::only_throws<tavro::exception>([&] {
        const TradingFrame frame = read_trading_frame(text);
        if (frame.kind != TradingKind::reply) return;
        const TradingReply& reply = frame.reply;
        tavro::fuzz::require(reply.success || reply.venue_order_id.empty(),
                             "a refusal carries a venue order id");
        if (reply.request != TradingRequest::order) tavro::adapters::request_uid_of(reply.id);
    });
    return 0;
}
